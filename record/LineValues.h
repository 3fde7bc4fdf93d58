#pragma once

#include "display/LineFormat.h"
#include "display/Pattern.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Values in debug lines: numbers the firmware prints (temp=23.4,
// Count = 0x02) taken out of the lines by the [[value]] tables of the
// highlight rules file (docs/highlight-rules.md), so that they can be read as
// series over time: glintwatch-cli --values writes them, and a plot can take
// the same points. Plain data and const functions, as the rules are.
namespace highlight {

// One [[value]] table: a pattern whose first capture group (or the group
// named "value") is the number, and how that number becomes the value:
// number * scale + offset, in unit.
struct ValueSpec {
    std::string name;
    std::string pattern;
    std::string unit;
    double scale = 1.0;
    double offset = 0.0;

    // Set by the ValueTable: why the pattern is not used (RE2's reason, an
    // empty pattern, no capture group); empty when it applies.
    std::string error;
    // Where the table's pattern starts in its file (1-based); 0 for none.
    int line = 0;
    int column = 0;

    bool applies() const { return error.empty(); }
};

// The number a capture group holds: decimal (23, -4, 23.4, 1e3, +5) or hex
// with 0x or 0X (0x0A, -0x10). Nothing for any other text, surrounding
// spaces included.
std::optional<double> parseValueNumber(std::string_view text);

// One value found in a line: which spec (its index in the table) and the
// value after scale and offset.
struct ValueMatch {
    std::size_t spec = 0;
    double value = 0.0;

    friend bool operator==(const ValueMatch &, const ValueMatch &) = default;
};

// The specs, each pattern compiled. A spec gives at most one value a line:
// its first match, when the group holds a number.
class ValueTable {
public:
    ValueTable() = default;
    explicit ValueTable(std::vector<ValueSpec> specs);

    const std::vector<ValueSpec> &specs() const { return m_specs; }
    bool empty() const { return m_specs.empty(); }
    // Whether any spec applies (a table with none finds nothing, at no cost).
    bool anyApplies() const { return !m_set.empty(); }

    // The values in the line, in the specs' order, in *found (cleared first).
    // A line that no pattern matches costs one pass for all of them.
    void extract(std::string_view line, std::vector<ValueMatch> *found) const;
    std::vector<ValueMatch> extract(std::string_view line) const;

private:
    struct Compiled {
        Pattern pattern;
        int group = 1;
    };
    std::vector<ValueSpec> m_specs;
    std::vector<std::optional<Compiled>> m_compiled; // per spec; nothing for one with an error
    PatternSet m_set;                                // the specs that apply, together
    std::vector<std::size_t> m_setSpec;              // set index -> spec index
};

// The values of many lines at once, for a pass over a whole file: for each
// line the same values, in the same order, that ValueTable::extract finds in
// it alone, found faster: a line that holds none of the strings a pattern
// needs is passed over without trying the pattern (display/Pattern.h,
// PatternFilter). The patterns are compiled anew for the scanner: each
// thread that scans has a scanner of its own.
class ValueScanner {
public:
    struct Found {
        std::uint32_t line = 0; // the line's index among those scanned
        ValueMatch match;
    };

    explicit ValueScanner(const ValueTable &table);
    ~ValueScanner();
    ValueScanner(const ValueScanner &) = delete;
    ValueScanner &operator=(const ValueScanner &) = delete;

    // Lines held end to end in text: line i from begins[i] to begins[i + 1],
    // the last to the text's end (begins ascending, the first 0). Their
    // values in *found (cleared first), lines in order.
    void scan(std::string_view text, std::span<const std::uint32_t> begins, std::vector<Found> *found);

private:
    struct Applying {
        std::size_t spec = 0;
        int group = 1;
        double scale = 1.0;
        double offset = 0.0;
    };
    std::vector<Applying> m_applying;      // per pattern of the filter
    std::unique_ptr<PatternFilter> m_filter; // nothing when no spec applies
    std::vector<PatternFilter::Candidate> m_candidates;
};

// A point of a value's series: when its line completed, which value, the
// value, and the line it came from.
struct ValuePoint {
    LineTime time;
    std::size_t spec = 0;
    double value = 0.0;
    std::string line;
};

// The points of many lines, in the order they came: what a plot or a CSV
// export reads. take() adds the points of one line.
class ValueLog {
public:
    explicit ValueLog(ValueTable table) : m_table(std::move(table)) {}

    const ValueTable &table() const { return m_table; }
    // The points the line gave (0 when none).
    std::size_t take(const LineTime &time, std::string_view line);
    const std::vector<ValuePoint> &points() const { return m_points; }
    void clear() { m_points.clear(); }

private:
    ValueTable m_table;
    std::vector<ValuePoint> m_points;
    std::vector<ValueMatch> m_found;
};

// A value as glintwatch-cli writes it: the shortest decimal text that reads
// back as the same double (23.4, -16, 0.001, 1e+20); "nan" and "inf" never
// arise from a line's number.
std::string valueText(double value);

// A CSV field of a value's row: as it is, or quoted when it holds a comma, a
// quote or a line end.
void appendCsvField(std::string &out, std::string_view field);

} // namespace highlight
