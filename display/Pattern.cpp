#include "display/Pattern.h"

#include <re2/re2.h>

std::optional<Pattern> Pattern::compile(std::string_view text, Options options, std::string *error)
{
    RE2::Options o;
    // Lines are the firmware's bytes, not necessarily UTF-8: every byte is a
    // character of its own, and "." matches any of them.
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_case_sensitive(options.caseSensitive);
    o.set_literal(options.literal);
    o.set_log_errors(false);
    o.set_dot_nl(true);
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
