/*
 * Collects the numbers that a value table finds in lines of text as timed points, one series for
 * each spec of the table, and writes them out as CSV. Points come from a whole line through take()
 * or one at a time through add(). Both move the generation, and so does clear(), so a view can
 * tell that something changed. A spec's index in the table is also its series' index, which
 * label() and csv() rely on to find names.
 */
#include "record/ValuePlot.h"

#include "display/LineFormat.h"

#include <algorithm>
#include <chrono>


// The four-iterator form of std::equal also compares the lengths, so a table with one spec more is
// different. Order counts too, since a spec's place decides its series.
bool sameValueTables(const highlight::ValueTable &a, const highlight::ValueTable &b)
{
    return std::equal(a.specs().begin(), a.specs().end(), b.specs().begin(), b.specs().end(),
                      [](const highlight::ValueSpec &x, const highlight::ValueSpec &y) {
                          return x.name == y.name && x.pattern == y.pattern && x.unit == y.unit && x.scale == y.scale
                                 && x.offset == y.offset;
                      });
}

ValuePlot::ValuePlot(highlight::ValueTable table, std::size_t capacity) : m_table(std::move(table))
{
    // The count comes from m_table because the parameter has been moved from by now.
    m_series.assign(m_table.specs().size(), PlotSeries(capacity));
}

std::string ValuePlot::label(std::size_t index) const
{
    const highlight::ValueSpec &spec = m_table.specs()[index];
    return spec.unit.empty() ? spec.name : spec.name + " (" + spec.unit + ")";
}

std::size_t ValuePlot::take(std::int64_t timeUs, std::string_view line)
{
    if (!m_table.anyApplies())
        return 0;
    m_table.extract(line, &m_found);
    // m.spec is the index of the spec that matched; one line may give points to several series,
    // all with the same time.
    for (const highlight::ValueMatch &m : m_found)
        m_series[m.spec].append(timeUs, m.value);
    m_generation += m_found.size();
    return m_found.size();
}

void ValuePlot::add(std::size_t series, std::int64_t timeUs, double value)
{
    m_series[series].append(timeUs, value);
    ++m_generation;
}

void ValuePlot::clear()
{
    for (PlotSeries &s : m_series)
        s.clear();
    // Clearing moves the generation on rather than back to 0, so that it never returns to a value
    // a view has already drawn.
    ++m_generation;
}

std::string ValuePlot::csv() const
{
    std::string out = "time,name,value\n";
    // Merged in time order; points of one time in the tables' order.
    std::vector<std::size_t> at(m_series.size(), 0);
    // Each round scans the series for the earliest point not yet written, which needs every series
    // to be in time order itself. The strict comparison leaves a tie with the lower index: times
    // 5, 9 in series 0 and 5, 7 in series 1 come out as 5 (0), 5 (1), 7 (1), 9 (0).
    for (;;) {
        std::size_t next = m_series.size();
        for (std::size_t s = 0; s < m_series.size(); ++s) {
            if (at[s] < m_series[s].size()
                && (next == m_series.size() || m_series[s].at(at[s]).timeUs < m_series[next].at(at[next]).timeUs))
                next = s;
        }
        if (next == m_series.size())
            break;
        const PlotSeries::Point &p = m_series[next].at(at[next]++);
        const LineTime time{std::chrono::system_clock::time_point(std::chrono::microseconds(p.timeUs)), {}, {}};
        out += formatTimestamp(TimestampForm::Iso, time);
        out += ',';
        highlight::appendCsvField(out, m_table.specs()[next].name);
        out += ',';
        out += highlight::valueText(p.value);
        out += '\n';
    }
    return out;
}
