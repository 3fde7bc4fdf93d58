#pragma once

#include "display/PlotSeries.h"
#include "record/LineValues.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The values of the [[value]] tables over time, one series a table, taken
// from lines as they come: what a plot shows and saves. A point keeps only
// its time and value; the line it came from is found again by its time in
// the store of lines it was taken from.
// Whether two sets of [[value]] tables take the same values: a plot is made
// again only when they do not.
bool sameValueTables(const highlight::ValueTable &a, const highlight::ValueTable &b);

class ValuePlot {
public:
    explicit ValuePlot(highlight::ValueTable table, std::size_t capacity = PlotSeries::kDefaultCapacity);

    const highlight::ValueTable &table() const { return m_table; }
    std::size_t seriesCount() const { return m_series.size(); }
    const PlotSeries &series(std::size_t index) const { return m_series[index]; }
    // "temp (°C)", or the name alone without a unit.
    std::string label(std::size_t index) const;

    // The values of one line that completed at timeUs (microseconds since
    // 1970); how many it gave.
    std::size_t take(std::int64_t timeUs, std::string_view line);
    void clear();
    // Counts every point taken: a view redraws only when it moved.
    std::uint64_t generation() const { return m_generation; }

    // Every point, in time order: "time,name,value" and a row each, the
    // time in ISO 8601 with milliseconds and the UTC offset, as
    // glintwatch-cli --values writes it.
    std::string csv() const;

private:
    highlight::ValueTable m_table;
    std::vector<PlotSeries> m_series;
    std::vector<highlight::ValueMatch> m_found;
    std::uint64_t m_generation = 0;
};
