#pragma once

#include "display/Pattern.h"
#include "record/LineValues.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Highlight rules: an ordered list of patterns, each with the colours it gives
// a line (or the text it matches), kept in a TOML file of their own
// (docs/highlight-rules.md) and shared by the GUI's windows and
// glintwatch-cli. Colours are a view of a line only: the line's text never
// changes, so copies, saved files, logs, recordings and JSON stay plain.
//
// Everything here is plain data and const functions: a RuleSet is built once
// (from a file or from the editor) and then read from any thread; copies
// share the compiled patterns.
namespace highlight {

// A colour: one of the 16 terminal colours by name, or #rrggbb.
struct Colour {
    // 0..7 black, red, green, yellow, blue, magenta, cyan, white; 8..15 the
    // bright-* forms of the same; -1 for an RGB colour.
    int named = -1;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static Colour ansi(int index) { return Colour{index, 0, 0, 0}; }
    static Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Colour{-1, r, g, b}; }
    // "red", "bright-cyan", "#1e90ff" (names and hex digits in any case);
    // nothing for anything else.
    static std::optional<Colour> parse(std::string_view text);

    bool isNamed() const { return named >= 0; }
    // How the file writes it: the name in lower case, or #rrggbb.
    std::string text() const;
    // 0xRRGGBB: the colour itself, or for a name the value of the usual
    // terminal palette (for a window, which has no palette of its own).
    std::uint32_t toRgb() const;

    friend bool operator==(const Colour &, const Colour &) = default;
};

enum class Scope : std::uint8_t {
    Line,  // the whole line takes the colours
    Match, // only the text that the pattern matches
};

struct Rule {
    std::string name; // optional: what the editor and the counts call it
    std::string pattern;
    bool caseSensitive = true;
    std::optional<Colour> foreground;
    std::optional<Colour> background;
    bool bold = false;
    Scope scope = Scope::Line;
    // A desktop notification for a matching line (the GUI's).
    bool notify = false;
    // The journal's PRIORITY for a matching line (0 emerg .. 7 debug), in
    // place of a line's usual one.
    std::optional<int> journalPriority;

    // Set by the RuleSet: why the pattern is not used (RE2's reason, or that
    // it is empty); empty when the rule applies. A rule with an error is
    // kept, shown and saved, but matches nothing.
    std::string error;
    // Where the pattern's value starts in the file it was read from (1-based);
    // 0 for a rule that no file gave.
    int line = 0;
    int column = 0;

    bool applies() const { return error.empty(); }
    // The name, or the pattern when it has none.
    const std::string &label() const { return name.empty() ? pattern : name; }
};

// How a rule set shows one line. Offsets are byte offsets into the line as it
// was given (the firmware's bytes, before control pictures).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0; // past the last byte; begin < end
    std::optional<Colour> foreground;
    std::optional<Colour> background;
    bool bold = false;
    int rule = -1; // the first Match rule that covers the span

    friend bool operator==(const Span &, const Span &) = default;
};

struct LineLook {
    // The line's colours: those of the first Line rule that matches it
    // (lineRule, -1 when none does; then no colour and not bold).
    int lineRule = -1;
    std::optional<Colour> foreground;
    std::optional<Colour> background;
    bool bold = false;
    // The text that Match rules matched: ascending, never overlapping, never
    // empty. Where several matches cover the same text their colours stack:
    // for the foreground and for the background each, the first rule (in the
    // set's order) that covers the text and sets that colour decides; the
    // text is bold when any of them is. Within a span, its colours are shown
    // over the line's, and bold is added to the line's.
    std::vector<Span> spans;

    bool plain() const { return !foreground && !background && !bold && spans.empty(); }
};

// A problem in a rules file: where (1-based; 0 when unknown) and what.
struct RuleError {
    int line = 0;
    int column = 0;
    std::string message;

    // "12:5: message" (or the message alone when there is no place).
    std::string text() const;
};

// syslog's priority names, emerg (0) .. debug (7), as journal_priority takes them.
std::optional<int> journalPriorityNamed(std::string_view name);
std::string_view journalPriorityName(int priority);

struct ParseResult;

class RuleSet {
public:
    static constexpr int kFormat = 1; // the newest file format this reads

    RuleSet() = default;
    // The rules as given, each pattern compiled; a bad one gets its error.
    explicit RuleSet(std::vector<Rule> rules);
    // The rules and the [[value]] tables.
    RuleSet(std::vector<Rule> rules, std::vector<ValueSpec> values);

    // Reads a rules file's text. Any error but a bad pattern rejects the
    // whole file (ParseResult::errors, each with its line and column; the set
    // is then empty); a bad pattern marks its rule only.
    static ParseResult parse(std::string_view toml);
    // The file text that gives these rules again (errors and places aside).
    std::string toToml() const;

    const std::vector<Rule> &rules() const { return m_rules; }
    std::size_t size() const { return m_rules.size(); }
    bool empty() const { return m_rules.empty(); }
    // Whether any rule has a bad pattern.
    bool hasErrors() const;

    // The [[value]] tables, each pattern compiled; a bad one gets its error.
    const ValueTable &values() const { return m_values; }
    // The rules with a journal_priority: a line's priority is that of the
    // first of them (in the set's order) that matches it.
    bool anyJournalPriority() const { return m_anyJournalPriority; }
    std::optional<int> journalPriority(std::string_view line) const;

    // How the rules show a line. With no rule that applies it costs nothing;
    // otherwise one pass over the line tells which rules match, and only the
    // Match rules among them search again for their text.
    LineLook match(std::string_view line) const;
    void match(std::string_view line, LineLook *look) const; // reuses look's storage

    // Whether rule index matches anywhere in the line (false for a rule with
    // an error or an index out of range).
    bool matches(std::size_t index, std::string_view line) const;
    // Every rule that matches anywhere in the line, ascending, in *which.
    void matchingRules(std::string_view line, std::vector<int> *which) const;

private:
    std::vector<Rule> m_rules;
    std::vector<std::optional<Pattern>> m_patterns; // per rule; nothing for a rule with an error
    PatternSet m_set;                               // the rules that apply, together
    std::vector<int> m_setRule;                     // set index -> rule index
    bool m_anyMatchRule = false;
    bool m_anyJournalPriority = false;
    ValueTable m_values;
};

struct ParseResult {
    RuleSet rules;
    std::vector<RuleError> errors; // empty when the file was accepted

    bool ok() const { return errors.empty(); }
};

// Where the rules file is looked for: glintwatch/highlight-rules.toml under
// $XDG_CONFIG_HOME, else under $HOME/.config; on Windows under %APPDATA%.
// Empty when none of these is set.
std::filesystem::path defaultRulesPath();

// A rules file as read from disk. A missing file is no error: it gives no
// rules, so that every window looks as it does without highlighting.
struct LoadResult {
    bool exists = false;
    ParseResult parse;
};
// The largest rules file read: thousands of rules fit in far less.
inline constexpr std::size_t kMaxRulesFileSize = 1024 * 1024;
// Reads the rules at path. A name that is not a regular file (a folder, a
// FIFO, a device) or a file above kMaxRulesFileSize gives an error saying so
// and no rules; nothing under the name is ever waited on.
LoadResult loadRulesFile(const std::filesystem::path &path);
// Writes the rules to path (creating its folder), through a file beside it
// that replaces the old one only once complete. False with *error set when
// that fails.
bool saveRulesFile(const std::filesystem::path &path, const RuleSet &rules, std::string *error);

// --- Counting and searching over many lines (the history) ---------------

// Line index -> its text, for indices [0, count).
using LineAt = std::function<std::string_view(std::size_t index)>;

// For every rule, how many of the lines it matches (0 for a rule with an
// error). One pass over each line for all rules together.
std::vector<std::size_t> countMatchingLines(const RuleSet &rules, std::size_t count, const LineAt &lineAt);
// The same for one rule.
std::size_t countMatchingLines(const RuleSet &rules, std::size_t rule, std::size_t count, const LineAt &lineAt);
// The counts for after, over the same lines, reusing before's counts for
// every rule whose pattern and case option are unchanged (wherever it moved
// to): a change of colours counts nothing again, a changed pattern counts
// only its own rule.
std::vector<std::size_t> recountMatchingLines(const RuleSet &before, const std::vector<std::size_t> &beforeCounts,
                                              const RuleSet &after, std::size_t count, const LineAt &lineAt);

// The first line at or after start (up to count) that rule matches.
std::optional<std::size_t> nextMatch(const RuleSet &rules, std::size_t rule, std::size_t start, std::size_t count,
                                     const LineAt &lineAt);
// The last line before end that rule matches.
std::optional<std::size_t> previousMatch(const RuleSet &rules, std::size_t rule, std::size_t end,
                                         const LineAt &lineAt);

} // namespace highlight
