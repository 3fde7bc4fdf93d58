#pragma once

#include "display/PlotSeries.h"
#include "record/LineValues.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // One value found elsewhere (a ValueReader's): series' next point.
    void add(std::size_t series, std::int64_t timeUs, double value);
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

// The values of a store's lines read for a plot otherwise than line by line
// on the plot's own thread: a recording's, decoded from its file by workers.
// The plot asks now and then for what was read since it last asked.
class ValueReader {
public:
    virtual ~ValueReader() = default;
    // Adds to plot the values of the lines read since the last call, lines
    // in order (as take() would, line by line); the number of the first
    // line not read yet (past the store's end when lines it shows later were
    // read already). With wait, waits until more lines are read, unless all
    // the store holds now are.
    virtual std::uint64_t read(ValuePlot &plot, bool wait) = 0;
};
// Makes the reader of a table's values from line `from` on.
using ValueReaderMaker = std::function<std::unique_ptr<ValueReader>(const highlight::ValueTable &table, std::uint64_t from)>;
