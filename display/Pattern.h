#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

// A pattern that a user typed (--until, a filter, a find, a highlight rule, a
// token table's banner), compiled by RE2: matching takes time linear in the
// text and never recurses, whatever the pattern and the line. Copies share
// the compiled program.
class Pattern {
public:
    struct Options {
        bool caseSensitive = true;
        // The text is matched as it is written, not as a regular expression.
        bool literal = false;
    };

    // The compiled pattern, or nothing with *error set to RE2's reason
    // ("missing ): (a(b").
    static std::optional<Pattern> compile(std::string_view text, Options options, std::string *error);
    static std::optional<Pattern> compile(std::string_view text, std::string *error)
    {
        return compile(text, Options{}, error);
    }

    // Whether the pattern matches anywhere in the line.
    bool search(std::string_view line) const;
    // The first match at or after from: its start and length; nothing when
    // there is none. An empty match counts.
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view line, std::size_t from = 0) const;

    // Capture groups: how many the pattern has, and the number of the one
    // named name ((?P<name>...)); 0 when there is none of that name.
    int groupCount() const;
    int groupNamed(const std::string &name) const;
    // The text of capture group `group` (1-based) of the first match in the
    // line; nothing when the pattern does not match or the group took no
    // part in the match.
    std::optional<std::string_view> capture(std::string_view line, int group) const;

    const std::string &text() const { return m_text; }
    const Options &options() const { return m_options; }

private:
    friend class PatternFilter;
    Pattern() = default;

    std::string m_text;
    Options m_options;
    std::shared_ptr<const re2::RE2> m_re;
    // Plain ASCII text matched as written: searched without the automaton
    // (lower-cased when the case does not matter). Its bytes fold only to
    // ASCII bytes, so the result is the automaton's.
    bool m_plainAscii = false;
    std::string m_needle;
    // For search alone: the expression without a leading ".*", which
    // matches somewhere exactly when the whole does, and lets the automaton
    // skip ahead to what follows it (".*Q": to a Q). Null when there is none.
    std::shared_ptr<const re2::RE2> m_searchRe;
};

// Several patterns searched together: one pass over a line tells which of
// them match anywhere in it (RE2::Set, one automaton for all), so a line that
// none matches costs about what one pattern costs. Each pattern keeps its own
// options. Copies share the compiled set.
class PatternSet {
public:
    PatternSet() = default;
    explicit PatternSet(const std::vector<Pattern> &patterns);

    std::size_t size() const { return m_patterns.size(); }
    bool empty() const { return m_patterns.empty(); }
    // The indices (into the patterns given) of those that match anywhere in
    // the line, ascending, in *which (cleared first). Whether any matched.
    bool matching(std::string_view line, std::vector<int> *which) const;

private:
    struct Compiled;
    std::vector<Pattern> m_patterns;
    std::shared_ptr<const Compiled> m_set;
};

// Patterns tried on many lines at once, for a pass over a whole file: the
// strings without which a pattern cannot match (RE2 works them out, as
// FilteredRE2) are looked for in all the lines together, and only the
// patterns whose strings a line holds are candidates for it; a pattern with
// no such string is a candidate for every line. The patterns are compiled
// anew for the filter alone: a thread that filters has a filter of its own
// and shares no compiled program with another.
class PatternFilter {
public:
    // One candidate: a line (its index) and a pattern (its index in the
    // patterns given).
    struct Candidate {
        std::uint32_t line = 0;
        std::uint32_t pattern = 0;
    };

    explicit PatternFilter(const std::vector<Pattern> &patterns);
    ~PatternFilter();
    PatternFilter(const PatternFilter &) = delete;
    PatternFilter &operator=(const PatternFilter &) = delete;

    std::size_t size() const { return m_patterns.size(); }
    // The filter's own copy of a pattern, to match with on its thread.
    const Pattern &pattern(std::size_t index) const { return m_patterns[index]; }
    // What pattern(index).capture(line, group) gives, found faster for a
    // pattern whose every match begins with the same text: the match is
    // tried only where that text is.
    std::optional<std::string_view> capture(std::size_t index, std::string_view line, int group) const;

    // Lines held end to end in text: line i from begins[i] to begins[i + 1],
    // the last to the text's end (begins ascending, the first 0). Every
    // pattern that may match a line is a candidate for it, and each pattern
    // that matches one is: in *found (cleared first), lines in order, a
    // line's patterns ascending.
    void candidates(std::string_view text, std::span<const std::uint32_t> begins, std::vector<Candidate> *found);

private:
    struct Compiled;
    std::vector<Pattern> m_patterns;
    std::unique_ptr<Compiled> m_compiled;
};
