/*
 * Compiles highlight rules and applies them to lines, giving colours, spans, priorities and
 * counts. The RuleSet constructor builds one pattern per usable rule and a combined set of them
 * all; a query asks the set which rules match, then maps its answers back to rule indices. Single
 * patterns are used only to locate text or to test one rule. Scratch lists are thread_local, so
 * the const queries share no changing state between threads. The counting and searching functions
 * work on top of these queries, and loadRulesFile hands a file's text to RuleSet::parse.
 */
#include "record/HighlightRules.h"

#include "display/OwnFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unordered_map>

namespace highlight {

namespace {

// The position is the colour number, so this order must agree with kPalette. The names must stay
// in lower case, since parse() lowers only the text it is given.
constexpr std::array<const char *, 16> kNames = {
    "black",        "red",        "green",        "yellow",        "blue",        "magenta",        "cyan",        "white",
    "bright-black", "bright-red", "bright-green", "bright-yellow", "bright-blue", "bright-magenta", "bright-cyan", "bright-white",
};

// The usual terminal palette (xterm's), for a window that shows a named colour.
constexpr std::array<std::uint32_t, 16> kPalette = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char lower(char c)
{
    // ASCII only, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// What identifies a rule's matching, apart from its looks.
std::string matchKey(const Rule &rule)
{
    // The prefix has a fixed length, so two rules share a key only when both the case option and
    // the pattern are equal.
    return (rule.caseSensitive ? "c:" : "i:") + rule.pattern;
}

} // namespace

// --- Colour -----------------------------------------------------------------

std::optional<Colour> Colour::parse(std::string_view text)
{
    // "#1e90ff" gives the digits 1, 14, 9, 0, 15, 15 and so the bytes 30, 144, 255. One bad digit
    // rejects the whole text, and so does the short form #rgb.
    if (text.size() == 7 && text[0] == '#') {
        int v[6];
        for (int i = 0; i < 6; ++i) {
            v[i] = hexDigit(text[static_cast<std::size_t>(i) + 1]);
            if (v[i] < 0)
                return std::nullopt;
        }
        return rgb(static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                   static_cast<std::uint8_t>(v[4] * 16 + v[5]));
    }
    // The sizes are compared first, so std::equal never reads past the end of text.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const std::string_view name = kNames[i];
        if (name.size() == text.size()
            && std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) { return a == lower(b); }))
            return ansi(static_cast<int>(i));
    }
    return std::nullopt;
}

std::string Colour::text() const
{
    // ansi() does not check its index. One of 16 or more falls through to the RGB form, where its
    // zero components give #000000.
    if (isNamed() && named < 16)
        return kNames[static_cast<std::size_t>(named)];
    // A hash, six digits and the terminating zero fill the eight bytes exactly.
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", r, g, b);
    return out;
}

std::uint32_t Colour::toRgb() const
{
    if (isNamed() && named < 16)
        return kPalette[static_cast<std::size_t>(named)];
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

namespace {
constexpr std::array<std::string_view, 8> kPriorityNames = {"emerg",  "alert",  "crit", "err",
                                                            "warning", "notice", "info", "debug"};
} // namespace

// The index in the table is the priority, so "warning" gives 4. Unlike colour names, these must
// match in case.
std::optional<int> journalPriorityNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kPriorityNames.size(); ++i) {
        if (kPriorityNames[i] == name)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

std::string_view journalPriorityName(int priority)
{
    // A number out of range gives an empty view.
    return priority >= 0 && priority < 8 ? kPriorityNames[static_cast<std::size_t>(priority)] : std::string_view();
}

std::string RuleError::text() const
{
    if (line <= 0)
        return message;
    return std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

// --- RuleSet ----------------------------------------------------------------

RuleSet::RuleSet(std::vector<Rule> rules, std::vector<ValueSpec> values) : RuleSet(std::move(rules))
{
    // The other constructor has already set up everything about the rules; only the values are
    // left.
    m_values = ValueTable(std::move(values));
}

// m_patterns runs parallel to m_rules, with an empty slot for each bad rule, while the set holds
// only the usable ones. With rules 0 and 2 good and 1 bad, m_setRule is {0, 2}, so set index 1
// means rule 2.
RuleSet::RuleSet(std::vector<Rule> rules) : m_rules(std::move(rules))
{
    m_patterns.resize(m_rules.size());
    std::vector<Pattern> applying;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        Rule &rule = m_rules[i];
        // Rules taken from another set may carry the error of an earlier build.
        rule.error.clear();
        if (rule.pattern.empty()) {
            rule.error = "the pattern is empty";
            continue;
        }
        std::string error;
        Pattern::Options options;
        options.caseSensitive = rule.caseSensitive;
        m_patterns[i] = Pattern::compile(rule.pattern, options, &error);
        if (!m_patterns[i]) {
            // The error must not stay empty here: applies() would then take the rule for a usable
            // one, and code that relies on that would find no pattern.
            rule.error = error.empty() ? "bad pattern" : error;
            continue;
        }
        // The pattern and its rule index are added together; the mapping in matchingRules depends
        // on the two lists staying in step.
        applying.push_back(*m_patterns[i]);
        m_setRule.push_back(static_cast<int>(i));
        if (rule.scope == Scope::Match)
            m_anyMatchRule = true;
        if (rule.journalPriority)
            m_anyJournalPriority = true;
    }
    m_set = PatternSet(applying);
}

bool RuleSet::hasErrors() const
{
    return std::any_of(m_rules.begin(), m_rules.end(), [](const Rule &r) { return !r.applies(); });
}

std::optional<int> RuleSet::journalPriority(std::string_view line) const
{
    if (!m_anyJournalPriority)
        return std::nullopt;
    // Keeps its storage from call to call, one list per thread.
    thread_local std::vector<int> which;
    matchingRules(line, &which);
    // The indices ascend, so the first rule with a priority decides. Matching rules without one
    // are passed over.
    for (const int index : which) {
        if (const std::optional<int> &p = m_rules[static_cast<std::size_t>(index)].journalPriority)
            return p;
    }
    return std::nullopt;
}

bool RuleSet::matches(std::size_t index, std::string_view line) const
{
    // The order of the tests matters: the index is checked before the slot, and the slot before
    // the pattern in it is used.
    return index < m_patterns.size() && m_patterns[index] && m_patterns[index]->search(line);
}

void RuleSet::matchingRules(std::string_view line, std::vector<int> *which) const
{
    m_set.matching(line, which);
    // Rewrites set indices as rule indices in place. m_setRule ascends, so the order of the list
    // is kept.
    for (int &i : *which)
        i = m_setRule[static_cast<std::size_t>(i)];
}

LineLook RuleSet::match(std::string_view line) const
{
    LineLook look;
    match(line, &look);
    return look;
}

namespace {

// One non-empty match of a Match rule, as the half-open range [begin, end).
struct Found {
    std::size_t begin;
    std::size_t end;
    int rule;
};

// Each Found gives two of these, which lets one sweep along the line tell what covers each piece.
struct Edge {
    std::size_t at;
    int rule;
    int delta; // +1 a match begins, -1 it ends
};

} // namespace

void RuleSet::match(std::string_view line, LineLook *look) const
{
    // The caller may pass the look of a previous line, so all of it is reset before the early
    // returns. Clearing the spans keeps their storage.
    look->lineRule = -1;
    look->foreground.reset();
    look->background.reset();
    look->bold = false;
    look->spans.clear();
    if (m_set.empty())
        return;

    thread_local std::vector<int> which;
    thread_local std::vector<Found> found;
    matchingRules(line, &which);
    found.clear();
    for (int index : which) {
        const Rule &rule = m_rules[static_cast<std::size_t>(index)];
        if (rule.scope == Scope::Line) {
            // The first Line rule decides the whole look. A colour it leaves unset is not filled
            // in from a later Line rule.
            if (look->lineRule < 0) {
                look->lineRule = index;
                look->foreground = rule.foreground;
                look->background = rule.background;
                look->bold = rule.bold;
            }
            continue;
        }
        const Pattern &pattern = *m_patterns[static_cast<std::size_t>(index)];
        std::size_t from = 0;
        // Collects the rule's matches from left to right, each search starting where the last
        // match ended, so matches of one rule never overlap. An offset equal to the line's size is
        // still searched; stepping past it ends the loop.
        while (from <= line.size()) {
            const auto m = pattern.find(line, from);
            if (!m)
                break;
            // Without the step of one byte the same empty match would be found for ever.
            if (m->second == 0) {
                // An empty match colours nothing; the search goes on past it.
                from = m->first + 1;
                continue;
            }
            found.push_back({m->first, m->first + m->second, index});
            from = m->first + m->second;
        }
    }
    if (found.empty())
        return;

    // The matches cut the line into pieces; each piece covered by any of them
    // becomes a span with the colours of the rules that cover it.
    thread_local std::vector<Edge> edges;
    thread_local std::vector<int> active; // per rule: how many of its matches cover the piece
    edges.clear();
    for (const Found &f : found) {
        edges.push_back({f.begin, f.rule, +1});
        edges.push_back({f.end, f.rule, -1});
    }
    // The order among edges at one place does not matter, because the sweep applies all of them
    // before it looks at the counts. Matches [2, 6) of rule 0 and [4, 9) of rule 1 give edges at
    // 2, 4, 6 and 9, and so the pieces [2, 4) with rule 0, [4, 6) with both and [6, 9) with rule
    // 1.
    std::sort(edges.begin(), edges.end(), [](const Edge &a, const Edge &b) { return a.at < b.at; });
    // Indexed by rule index, so it needs a slot for every rule, also for those that did not match.
    active.assign(m_rules.size(), 0);
    // Only the rules with matches can be active; they are which's Match rules.
    std::size_t e = 0;
    // The sum of active, so that a gap between matches is seen without going through the rules.
    int covering = 0;
    while (e < edges.size()) {
        const std::size_t at = edges[e].at;
        for (; e < edges.size() && edges[e].at == at; ++e) {
            active[static_cast<std::size_t>(edges[e].rule)] += edges[e].delta;
            covering += edges[e].delta;
        }
        // Nothing covers the text from here to the next edge, or there is no next edge.
        if (covering == 0 || e == edges.size())
            continue;
        // All edges at this place are used up, so the next one lies further on and the span cannot
        // be empty.
        const std::size_t end = edges[e].at;
        Span span;
        span.begin = at;
        span.end = end;
        // which is in rule order, so for each colour the first covering rule that sets it wins,
        // and a later one can still supply the other colour. Line rules in the list have a count
        // of 0 and are skipped.
        for (int index : which) {
            if (active[static_cast<std::size_t>(index)] == 0)
                continue;
            const Rule &rule = m_rules[static_cast<std::size_t>(index)];
            if (span.rule < 0)
                span.rule = index;
            if (!span.foreground)
                span.foreground = rule.foreground;
            if (!span.background)
                span.background = rule.background;
            span.bold = span.bold || rule.bold;
        }
        // Joins neighbouring pieces that look the same and have the same first rule. The pattern
        // "a" on "aa" matches [0, 1) and [1, 2), which become one span [0, 2).
        if (!look->spans.empty()) {
            Span &last = look->spans.back();
            if (last.end == span.begin && last.foreground == span.foreground && last.background == span.background
                && last.bold == span.bold && last.rule == span.rule) {
                last.end = span.end;
                continue;
            }
        }
        look->spans.push_back(span);
    }
}

// --- Counting and searching -----------------------------------------------

std::vector<std::size_t> countMatchingLines(const RuleSet &rules, std::size_t count, const LineAt &lineAt)
{
    std::vector<std::size_t> counts(rules.size(), 0);
    std::vector<int> which;
    for (std::size_t i = 0; i < count; ++i) {
        // The view from lineAt is used only until the next call, so lineAt may reuse its buffer.
        rules.matchingRules(lineAt(i), &which);
        for (int index : which)
            ++counts[static_cast<std::size_t>(index)];
    }
    return counts;
}

std::size_t countMatchingLines(const RuleSet &rules, std::size_t rule, std::size_t count, const LineAt &lineAt)
{
    if (rule >= rules.size() || !rules.rules()[rule].applies())
        return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (rules.matches(rule, lineAt(i)))
            ++n;
    }
    return n;
}

std::vector<std::size_t> recountMatchingLines(const RuleSet &before, const std::vector<std::size_t> &beforeCounts,
                                              const RuleSet &after, std::size_t count, const LineAt &lineAt)
{
    // Rules with equal keys match the same lines, so it does not matter that emplace keeps the
    // first count of duplicates.
    std::unordered_map<std::string, std::size_t> known;
    // beforeCounts may be shorter than the set; a rule without a count there is simply counted
    // anew.
    for (std::size_t i = 0; i < before.size() && i < beforeCounts.size(); ++i) {
        if (before.rules()[i].applies())
            known.emplace(matchKey(before.rules()[i]), beforeCounts[i]);
    }
    std::vector<std::size_t> counts(after.size(), 0);
    std::vector<Rule> fresh;
    std::vector<std::size_t> freshIndex;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const Rule &rule = after.rules()[i];
        if (!rule.applies())
            continue;
        const auto it = known.find(matchKey(rule));
        if (it != known.end()) {
            counts[i] = it->second;
        } else {
            // fresh[k] is a copy of the rule at freshIndex[k] in after, which is how its count
            // finds its way back. If before had A and B with counts 5 and 2, and after has B, A
            // and C, only C is counted.
            fresh.push_back(rule);
            freshIndex.push_back(i);
        }
    }
    // No line is read when only colours, names or the order changed.
    if (fresh.empty())
        return counts;
    const std::vector<std::size_t> freshCounts = countMatchingLines(RuleSet(std::move(fresh)), count, lineAt);
    for (std::size_t k = 0; k < freshIndex.size(); ++k)
        counts[freshIndex[k]] = freshCounts[k];
    return counts;
}

std::optional<std::size_t> nextMatch(const RuleSet &rules, std::size_t rule, std::size_t start, std::size_t count,
                                     const LineAt &lineAt)
{
    if (rule >= rules.size() || !rules.rules()[rule].applies())
        return std::nullopt;
    // start itself is tested, so to move on from a match pass its index plus one. A start at or
    // past count finds nothing.
    for (std::size_t i = start; i < count; ++i) {
        if (rules.matches(rule, lineAt(i)))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> previousMatch(const RuleSet &rules, std::size_t rule, std::size_t end, const LineAt &lineAt)
{
    if (rule >= rules.size() || !rules.rules()[rule].applies())
        return std::nullopt;
    for (std::size_t i = end; i > 0; --i) {
        if (rules.matches(rule, lineAt(i - 1)))
            return i - 1;
    }
    return std::nullopt;
}

// --- Files ------------------------------------------------------------------

std::filesystem::path defaultRulesPath()
{
    const std::filesystem::path leaf = std::filesystem::path("glintwatch") / "highlight-rules.toml";
#ifdef _WIN32
    const wchar_t *appData = _wgetenv(L"APPDATA");
    // A variable that is set but empty counts as unset.
    if (appData != nullptr && *appData != L'\0')
        return std::filesystem::path(appData) / leaf;
    return {};
#else
    // A relative XDG_CONFIG_HOME is not to be used, as if it were unset.
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::filesystem::path(xdg) / leaf;
    const char *home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return std::filesystem::path(home) / ".config" / leaf;
    return {};
#endif
}

LoadResult loadRulesFile(const std::filesystem::path &path)
{
    LoadResult result;
    // Whatever stands under the name (a folder, a FIFO, /dev/zero, a file
    // grown huge) gives a message and never a wait, a throw or a flood.
    ownfile::ReadResult file = ownfile::readSmallFile(path, kMaxRulesFileSize);
    result.exists = file.exists();
    if (!file.ok()) {
        // A missing file returns with exists false and no errors, so callers can tell it from one
        // that is there but cannot be read.
        if (result.exists)
            result.parse.errors.push_back({0, 0, "cannot read " + path.string() + ": " + file.why});
        return result;
    }
    result.parse = RuleSet::parse(file.text);
    return result;
}

} // namespace highlight
