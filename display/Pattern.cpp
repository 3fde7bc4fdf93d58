#include "display/Pattern.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>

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
    return pattern;
}

bool Pattern::search(std::string_view line) const
{
    return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *m_re);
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
