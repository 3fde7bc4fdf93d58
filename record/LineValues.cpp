/*
 * Turns numbers printed in text lines into scaled values. ValueTable compiles the specs' patterns
 * and settles which group holds the number; extract then runs the combined set and captures only
 * from the patterns that matched. ValueScanner does the same work over many lines laid end to end,
 * with patterns it compiles again from the specs that apply. ValueLog keeps what extract finds as
 * timed points, and the closing functions write values and fields as CSV text.
 */
#include "record/LineValues.h"

#include <charconv>
#include <cmath>

namespace highlight {

std::optional<double> parseValueNumber(std::string_view text)
{
    bool negative = false;
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    double value = 0.0;
    // A bare "0x" is too short for this branch: the decimal one reads its 0, stops at the x and
    // refuses it.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        std::uint64_t hex = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), hex, 16);
        // Hex digits that need more than 64 bits give an error here, so they are no number rather
        // than a wrapped one.
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        value = static_cast<double>(hex);
    } else {
        // A sign of its own only: from_chars takes a '-' itself, "--5" is no number.
        if (digits.front() == '-' || digits.front() == '+')
            return std::nullopt;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                                  std::chars_format::general);
        // The end check refuses trailing text such as "23.4C"; the finite check is needed because
        // from_chars also reads "inf" and "nan".
        if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
            return std::nullopt;
    }
    return negative ? -value : value;
}

ValueTable::ValueTable(std::vector<ValueSpec> specs) : m_specs(std::move(specs))
{
    m_compiled.resize(m_specs.size());
    std::vector<Pattern> applying;
    for (std::size_t i = 0; i < m_specs.size(); ++i) {
        ValueSpec &spec = m_specs[i];
        // An error that came in with the spec is dropped, so that applies() speaks of this compile
        // alone.
        spec.error.clear();
        if (spec.pattern.empty()) {
            spec.error = "the pattern is empty";
            continue;
        }
        std::string error;
        std::optional<Pattern> pattern = Pattern::compile(spec.pattern, &error);
        if (!pattern) {
            spec.error = error.empty() ? "bad pattern" : error;
            continue;
        }
        int group = pattern->groupNamed("value");
        // Group 0 stands for no group named "value"; the first group then serves, if the pattern
        // has one.
        if (group == 0) {
            if (pattern->groupCount() == 0) {
                spec.error = "the pattern has no capture group for the value";
                continue;
            }
            group = 1;
        }
        // applying and m_setSpec must grow together, as the set's indexes follow applying. If spec
        // 1 of three is bad, m_setSpec is {0, 2}, and set index 1 leads to spec 2.
        applying.push_back(*pattern);
        m_compiled[i] = Compiled{*pattern, group};
        m_setSpec.push_back(i);
    }
    m_set = PatternSet(applying);
}

void ValueTable::extract(std::string_view line, std::vector<ValueMatch> *found) const
{
    found->clear();
    if (m_set.empty())
        return;
    thread_local std::vector<int> which;
    if (!m_set.matching(line, &which))
        return;
    for (const int index : which) {
        const std::size_t spec = m_setSpec[static_cast<std::size_t>(index)];
        // Only specs with a compiled pattern get into m_setSpec, so the optional holds one here.
        const Compiled &c = *m_compiled[spec];
        const std::optional<std::string_view> group = c.pattern.capture(line, c.group);
        if (!group)
            continue;
        const std::optional<double> number = parseValueNumber(*group);
        if (!number)
            continue;
        const ValueSpec &s = m_specs[spec];
        // With scale 0.1 and offset -40, a captured 650 becomes 25.
        found->push_back({spec, *number * s.scale + s.offset});
    }
}

std::vector<ValueMatch> ValueTable::extract(std::string_view line) const
{
    std::vector<ValueMatch> found;
    extract(line, &found);
    return found;
}

ValueScanner::ValueScanner(const ValueTable &table)
{
    std::vector<Pattern> patterns;
    for (std::size_t i = 0; i < table.specs().size(); ++i) {
        const ValueSpec &spec = table.specs()[i];
        if (!spec.applies())
            continue;
        std::optional<Pattern> pattern = Pattern::compile(spec.pattern, nullptr);
        if (!pattern)
            continue;
        int group = pattern->groupNamed("value");
        // A spec that applies has passed the table's group check, so group 1 exists.
        if (group == 0)
            group = 1;
        patterns.push_back(std::move(*pattern));
        // Candidates name a pattern by its place in the filter, so this entry must be added in
        // step with patterns.
        m_applying.push_back({i, group, spec.scale, spec.offset});
    }
    if (!patterns.empty())
        m_filter = std::make_unique<PatternFilter>(patterns);
}

ValueScanner::~ValueScanner() = default;

void ValueScanner::scan(std::string_view text, std::span<const std::uint32_t> begins, std::vector<Found> *found)
{
    found->clear();
    if (!m_filter)
        return;
    m_filter->candidates(text, begins, &m_candidates);
    for (const PatternFilter::Candidate &c : m_candidates) {
        const std::size_t begin = begins[c.line];
        const std::size_t end = c.line + 1 < begins.size() ? begins[c.line + 1] : text.size();
        const std::string_view line = text.substr(begin, end - begin);
        const Applying &a = m_applying[c.pattern];
        const std::optional<std::string_view> group = m_filter->capture(c.pattern, line, a.group);
        if (!group)
            continue;
        const std::optional<double> number = parseValueNumber(*group);
        if (!number)
            continue;
        found->push_back({c.line, {a.spec, *number * a.scale + a.offset}});
    }
}

std::size_t ValueLog::take(const LineTime &time, std::string_view line)
{
    m_table.extract(line, &m_found);
    for (const ValueMatch &m : m_found)
        m_points.push_back({time, m.spec, m.value, std::string(line)});
    return m_found.size();
}

std::string valueText(double value)
{
    // The shortest form of a double takes at most 24 characters, so 32 are enough.
    char out[32];
    const auto [end, error] = std::to_chars(out, out + sizeof out, value);
    if (error != std::errc())
        return "0";
    return std::string(out, end);
}

void appendCsvField(std::string &out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        // A quote inside the field is doubled: a"b is written as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace highlight
