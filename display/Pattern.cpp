#include "display/Pattern.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

RE2::Options reOptions(Pattern::Options options)
{
    RE2::Options o;
    // Lines are the firmware's bytes, not necessarily UTF-8: every byte is a
    // character of its own, and "." matches any of them.
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(options.caseSensitive);
    o.set_literal(options.literal);
    o.set_log_errors(false);
    o.set_dot_nl(true);
    return o;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<Pattern> Pattern::compile(std::string_view text, Options options, std::string *error)
{
    const RE2::Options o = reOptions(options);
    auto re = std::make_shared<const RE2>(re2::StringPiece(text.data(), text.size()), o);
    if (!re->ok()) {
        if (error != nullptr)
            *error = re->error();
        return std::nullopt;
    }
    Pattern pattern;
    pattern.m_text = std::string(text);
    pattern.m_options = options;
    pattern.m_re = std::move(re);
    pattern.m_plainAscii = options.literal && std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    // "." matches every byte: an unanchored search for ".*R" finds R wherever
    // R is. Not when the ".*" is itself repeated or made lazy (".*?R").
    if (!options.literal && text.size() > 2 && text.substr(0, 2) == ".*"
        && std::string_view("?*+{").find(text[2]) == std::string_view::npos) {
        const std::string_view rest = text.substr(2);
        auto searchRe = std::make_shared<const RE2>(re2::StringPiece(rest.data(), rest.size()), o);
        if (searchRe->ok())
            pattern.m_searchRe = std::move(searchRe);
    }
    if (pattern.m_plainAscii) {
        pattern.m_needle = pattern.m_text;
        if (!options.caseSensitive)
            std::transform(pattern.m_needle.begin(), pattern.m_needle.end(), pattern.m_needle.begin(), asciiLower);
    }
    return pattern;
}

bool Pattern::search(std::string_view line) const
{
    if (!m_plainAscii)
        return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), m_searchRe ? *m_searchRe : *m_re);
    const std::string_view needle = m_needle;
    if (m_options.caseSensitive)
        return line.find(needle) != std::string_view::npos;
    // The needle is lower case already.
    return std::search(line.begin(), line.end(), needle.begin(), needle.end(),
                       [](char c, char n) { return asciiLower(c) == n; })
        != line.end() || needle.empty();
}

std::optional<std::pair<std::size_t, std::size_t>> Pattern::find(std::string_view line, std::size_t from) const
{
    if (from > line.size())
        return std::nullopt;
    const re2::StringPiece text(line.data(), line.size());
    re2::StringPiece match;
    if (!m_re->Match(text, from, text.size(), RE2::UNANCHORED, &match, 1))
        return std::nullopt;
    return std::make_pair(static_cast<std::size_t>(match.data() - line.data()), match.size());
}

int Pattern::groupCount() const
{
    return m_re->NumberOfCapturingGroups();
}

int Pattern::groupNamed(const std::string &name) const
{
    const auto &groups = m_re->NamedCapturingGroups();
    const auto it = groups.find(name);
    return it == groups.end() ? 0 : it->second;
}

std::optional<std::string_view> Pattern::capture(std::string_view line, int group) const
{
    if (group < 1 || group > groupCount())
        return std::nullopt;
    const re2::StringPiece text(line.data(), line.size());
    // Only as many groups as asked for: RE2 takes the faster road with fewer.
    re2::StringPiece found[16];
    std::vector<re2::StringPiece> more;
    re2::StringPiece *groups = found;
    const int n = group + 1;
    if (n > 16) {
        more.resize(static_cast<std::size_t>(n));
        groups = more.data();
    }
    if (!m_re->Match(text, 0, text.size(), RE2::UNANCHORED, groups, n))
        return std::nullopt;
    const re2::StringPiece &g = groups[group];
    if (g.data() == nullptr)
        return std::nullopt;
    return std::string_view(g.data(), g.size());
}

struct PatternSet::Compiled {
    explicit Compiled(const RE2::Options &options) : set(options, RE2::UNANCHORED) {}
    RE2::Set set;
    // Whether the set compiled; when it did not (out of memory), every
    // pattern is searched on its own.
    bool ok = false;
};

PatternSet::PatternSet(const std::vector<Pattern> &patterns) : m_patterns(patterns)
{
    if (m_patterns.empty())
        return;
    // One set holds every pattern: its options are the common ones, each
    // pattern's own go into its text. Every pattern compiled alone already,
    // so each one is accepted here as well.
    auto compiled = std::make_shared<Compiled>(reOptions(Pattern::Options{}));
    bool added = true;
    for (const Pattern &p : m_patterns) {
        std::string text = p.options().literal ? RE2::QuoteMeta(p.text()) : p.text();
        if (!p.options().caseSensitive)
            text.insert(0, "(?i)");
        if (compiled->set.Add(text, nullptr) < 0) {
            added = false;
            break;
        }
    }
    compiled->ok = added && compiled->set.Compile();
    m_set = std::move(compiled);
}

bool PatternSet::matching(std::string_view line, std::vector<int> *which) const
{
    which->clear();
    if (m_patterns.empty())
        return false;
    if (m_set->ok) {
        RE2::Set::ErrorInfo info{RE2::Set::kNoError};
        const bool any = m_set->set.Match(re2::StringPiece(line.data(), line.size()), which, &info);
        if (info.kind == RE2::Set::kNoError) {
            std::sort(which->begin(), which->end());
            return any;
        }
        which->clear();
    }
    for (std::size_t i = 0; i < m_patterns.size(); ++i) {
        if (m_patterns[i].search(line))
            which->push_back(static_cast<int>(i));
    }
    return !which->empty();
}

namespace {

// The text with its ASCII letters in lower case, eight bytes at a time.
void lowerAscii(std::string_view text, std::string *out)
{
    out->resize(text.size());
    char *to = out->data();
    const char *from = text.data();
    std::size_t i = 0;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, from + i, 8);
        // A byte's top bit set where it is 'A' or above, and where it is
        // above 'Z', counted on its low seven bits; both only for ASCII.
        const std::uint64_t low = w & ~kHigh;
        const std::uint64_t fromA = low + kOnes * (0x80 - 'A');
        const std::uint64_t pastZ = low + kOnes * (0x80 - 'Z' - 1);
        const std::uint64_t upper = (fromA ^ pastZ) & ~w & kHigh;
        w |= upper >> 2;
        std::memcpy(to + i, &w, 8);
    }
    for (; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(from[i]);
        to[i] = static_cast<char>(static_cast<unsigned char>(ch - 'A') < 26 ? ch + ('a' - 'A') : ch);
    }
}

} // namespace

struct PatternFilter::Compiled {
    // Strings shorter than this are not looked for: a pattern that needs one
    // is a candidate for every line instead.
    static constexpr int kShortestString = 3;
    // The candidates of the sets of strings a line held, kept for the next
    // lines with the same set.
    static constexpr std::size_t kKeptSets = 64;

    re2::FilteredRE2 filter{kShortestString};
    std::vector<std::string> strings;
    // Per pattern: the text every match of it begins with (empty when
    // there is none to tell).
    std::vector<std::string> prefixes;
    // Every pattern has a prefix long enough to look for: the prefixes are
    // looked for instead of RE2's strings, in the text as it is.
    bool byPrefix = false;
    std::vector<std::uint32_t> ofId;      // the filter's id of a pattern -> its index
    std::vector<std::uint32_t> always;    // candidates for every line, ascending
    std::map<std::vector<int>, std::vector<std::uint32_t>> kept;

    // Kept between calls: a pass allocates nothing a line.
    std::string lower;
    std::vector<std::pair<std::uint32_t, int>> held; // a line, a string it holds
    std::vector<int> lineStrings;
    std::vector<int> ids;

    const std::vector<std::uint32_t> &candidatesOf(const std::vector<int> &held)
    {
        if (const auto it = kept.find(held); it != kept.end())
            return it->second;
        filter.AllPotentials(held, &ids);
        std::vector<std::uint32_t> result = always;
        for (const int id : ids)
            result.push_back(ofId[static_cast<std::size_t>(id)]);
        std::sort(result.begin(), result.end());
        result.erase(std::unique(result.begin(), result.end()), result.end());
        if (kept.size() >= kKeptSets)
            kept.clear();
        return kept.emplace(held, std::move(result)).first->second;
    }
};

PatternFilter::PatternFilter(const std::vector<Pattern> &patterns) : m_compiled(std::make_unique<Compiled>())
{
    Compiled &c = *m_compiled;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Pattern &p = patterns[i];
        std::optional<Pattern> own = Pattern::compile(p.text(), p.options(), nullptr);
        m_patterns.push_back(own ? std::move(*own) : p);
        int id = -1;
        if (c.filter.Add(re2::StringPiece(p.text().data(), p.text().size()), reOptions(p.options()), &id)
                == RE2::NoError
            && id >= 0) {
            if (c.ofId.size() <= static_cast<std::size_t>(id))
                c.ofId.resize(static_cast<std::size_t>(id) + 1);
            c.ofId[static_cast<std::size_t>(id)] = static_cast<std::uint32_t>(i);
        } else {
            // Not filtered: tried on every line.
            c.always.push_back(static_cast<std::uint32_t>(i));
        }
    }
    // Every match is at least the range's lowest string and at most its
    // highest: it begins with what the two have in common.
    for (const Pattern &p : m_patterns) {
        std::string low;
        std::string high;
        std::size_t common = 0;
        if (p.m_re->PossibleMatchRange(&low, &high, 64)) {
            while (common < low.size() && common < high.size() && low[common] == high[common])
                ++common;
        }
        c.prefixes.push_back(low.substr(0, common));
    }
    c.byPrefix = std::all_of(c.prefixes.begin(), c.prefixes.end(),
                             [](const std::string &prefix) { return prefix.size() >= std::size_t{Compiled::kShortestString}; });
    if (c.filter.NumRegexps() > 0) {
        c.filter.Compile(&c.strings);
        // Those that need no string at all.
        c.filter.AllPotentials({}, &c.ids);
        for (const int id : c.ids)
            c.always.push_back(c.ofId[static_cast<std::size_t>(id)]);
    }
    std::sort(c.always.begin(), c.always.end());
    c.always.erase(std::unique(c.always.begin(), c.always.end()), c.always.end());
}

PatternFilter::~PatternFilter() = default;

std::optional<std::string_view> PatternFilter::capture(std::size_t index, std::string_view line, int group) const
{
    const Pattern &pattern = m_patterns[index];
    const std::string &prefix = m_compiled->prefixes[index];
    if (prefix.empty())
        return pattern.capture(line, group);
    if (group < 1 || group > pattern.groupCount())
        return std::nullopt;
    // The first match begins at the first place of the prefix where one
    // begins: tried there, anchored, place after place.
    const re2::StringPiece text(line.data(), line.size());
    re2::StringPiece found[16];
    std::vector<re2::StringPiece> more;
    re2::StringPiece *groups = found;
    const int n = group + 1;
    if (n > 16) {
        more.resize(static_cast<std::size_t>(n));
        groups = more.data();
    }
    for (std::size_t at = line.find(prefix); at != std::string_view::npos; at = line.find(prefix, at + 1)) {
        if (!pattern.m_re->Match(text, at, text.size(), RE2::ANCHOR_START, groups, n))
            continue;
        const re2::StringPiece &g = groups[group];
        if (g.data() == nullptr)
            return std::nullopt;
        return std::string_view(g.data(), g.size());
    }
    return std::nullopt;
}

namespace {

// Where each of the needles is in the lines held end to end in haystack:
// (line, needle) once for each line that holds it, in *held (added to).
void findHeld(std::string_view haystack, std::span<const std::uint32_t> begins, const std::vector<std::string> &needles,
              std::vector<std::pair<std::uint32_t, int>> *held)
{
    const std::size_t lines = begins.size();
    for (std::size_t s = 0; s < needles.size(); ++s) {
        const std::string &needle = needles[s];
        std::size_t from = 0;
        std::uint32_t line = 0;
        while (from <= haystack.size()) {
            std::size_t at = std::string_view::npos;
#if defined(__GLIBC__)
            if (const void *p = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size()))
                at = static_cast<std::size_t>(static_cast<const char *>(p) - haystack.data());
#else
            at = haystack.find(needle, from);
#endif
            if (at == std::string_view::npos)
                break;
            // The line it is in: the next lines are looked at first, a far
            // one is searched for.
            if (line + 8 < lines && begins[line + 8] <= at)
                line = static_cast<std::uint32_t>(std::upper_bound(begins.begin(), begins.end(), at) - begins.begin() - 1);
            else
                while (line + 1 < lines && begins[line + 1] <= at)
                    ++line;
            held->emplace_back(line, static_cast<int>(s));
            // The line holds it: on at the next one.
            if (line + 1 >= lines)
                break;
            from = begins[line + 1];
        }
    }
}

} // namespace

void PatternFilter::candidates(std::string_view text, std::span<const std::uint32_t> begins,
                               std::vector<Candidate> *found)
{
    found->clear();
    Compiled &c = *m_compiled;
    const std::size_t lines = begins.size();
    if (lines == 0 || m_patterns.empty())
        return;
    c.held.clear();
    if (c.byPrefix) {
        // Every match of each pattern begins with its prefix: the lines
        // that hold a pattern's prefix are its candidates.
        findHeld(text, begins, c.prefixes, &c.held);
        std::sort(c.held.begin(), c.held.end());
        for (const auto &[line, pattern] : c.held)
            found->push_back({line, static_cast<std::uint32_t>(pattern)});
        return;
    }
    // Where each string is held. The strings are in lower case, as RE2
    // gives them: they are looked for in the text in lower case (ASCII
    // letters only, as RE2 folds them in Latin-1).
    if (!c.strings.empty()) {
        lowerAscii(text, &c.lower);
        findHeld(c.lower, begins, c.strings, &c.held);
        std::sort(c.held.begin(), c.held.end());
    }
    const auto add = [&](std::uint32_t line, const std::vector<std::uint32_t> &patterns) {
        for (const std::uint32_t p : patterns)
            found->push_back({line, p});
    };
    std::size_t h = 0;
    const auto lineHeld = [&](std::uint32_t line) {
        c.lineStrings.clear();
        while (h < c.held.size() && c.held[h].first == line)
            c.lineStrings.push_back(c.held[h++].second);
        add(line, c.candidatesOf(c.lineStrings));
    };
    if (c.always.empty()) {
        while (h < c.held.size())
            lineHeld(c.held[h].first);
        return;
    }
    for (std::uint32_t line = 0; line < lines; ++line) {
        if (h < c.held.size() && c.held[h].first == line)
            lineHeld(line);
        else
            add(line, c.always);
    }
}
