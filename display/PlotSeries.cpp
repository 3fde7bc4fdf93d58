#include "display/PlotSeries.h"

#include <algorithm>
#include <limits>

PlotSeries::PlotSeries(std::size_t capacity) : m_capacity(std::max(capacity, 2 * kBlock)) {}

void PlotSeries::append(std::int64_t timeUs, double value)
{
    if (!m_points.empty() && timeUs < m_points.back().timeUs)
        timeUs = m_points.back().timeUs;
    m_points.push_back({timeUs, value});
    if (m_points.size() % kBlock == 0) {
        // A block is whole: its summary from now on.
        const std::size_t first = m_points.size() - kBlock;
        Summary s{0, 0};
        double low = m_points[first].value;
        double high = low;
        for (std::size_t i = 1; i < kBlock; ++i) {
            const double v = m_points[first + i].value;
            if (v < low) {
                low = v;
                s.lowAt = static_cast<std::uint8_t>(i);
            }
            if (v > high) {
                high = v;
                s.highAt = static_cast<std::uint8_t>(i);
            }
        }
        m_blocks.push_back(s);
    }
    if (m_points.size() > m_capacity) {
        // The oldest block goes whole, so that blocks stay aligned.
        m_points.erase(m_points.begin(), m_points.begin() + static_cast<std::ptrdiff_t>(kBlock));
        m_blocks.pop_front();
        m_dropped += kBlock;
    }
}

void PlotSeries::clear()
{
    m_points.clear();
    m_blocks.clear();
}

std::size_t PlotSeries::lowerBound(std::int64_t timeUs) const
{
    const auto it = std::lower_bound(m_points.begin(), m_points.end(), timeUs,
                                     [](const Point &p, std::int64_t t) { return p.timeUs < t; });
    return static_cast<std::size_t>(it - m_points.begin());
}

const PlotSeries::Point *PlotSeries::nearest(std::int64_t timeUs) const
{
    if (m_points.empty())
        return nullptr;
    const std::size_t at = lowerBound(timeUs);
    if (at == m_points.size())
        return &m_points.back();
    if (at == 0)
        return &m_points.front();
    const Point &after = m_points[at];
    const Point &before = m_points[at - 1];
    return timeUs - before.timeUs <= after.timeUs - timeUs ? &before : &after;
}

void PlotSeries::summarise(std::size_t from, std::size_t to, double *low, double *high, std::size_t *lowAt,
                           std::size_t *highAt) const
{
    *low = std::numeric_limits<double>::infinity();
    *high = -std::numeric_limits<double>::infinity();
    const auto take = [&](double v, std::size_t at) {
        if (v < *low) {
            *low = v;
            *lowAt = at;
        }
        if (v > *high) {
            *high = v;
            *highAt = at;
        }
    };
    std::size_t i = from;
    // Points up to the next block's start, whole blocks, then the rest.
    const std::size_t headEnd = std::min(to, (from + kBlock - 1) / kBlock * kBlock);
    for (; i < headEnd; ++i)
        take(m_points[i].value, i);
    for (; i + kBlock <= to && i / kBlock < m_blocks.size(); i += kBlock) {
        const Summary &s = m_blocks[i / kBlock];
        take(m_points[i + s.lowAt].value, i + s.lowAt);
        take(m_points[i + s.highAt].value, i + s.highAt);
    }
    for (; i < to; ++i)
        take(m_points[i].value, i);
}

std::vector<PlotSeries::Point> PlotSeries::decimate(std::int64_t fromUs, std::int64_t toUs, int columns) const
{
    std::vector<Point> out;
    if (m_points.empty() || toUs <= fromUs || columns < 1)
        return out;
    const std::size_t first = lowerBound(fromUs);
    const std::size_t end = lowerBound(toUs);
    out.reserve(2 * static_cast<std::size_t>(columns) + 2);
    if (first > 0)
        out.push_back(m_points[first - 1]);
    const double width = static_cast<double>(toUs - fromUs) / columns;
    std::size_t at = first;
    for (int c = 0; c < columns && at < end; ++c) {
        const auto columnEnd = static_cast<std::int64_t>(static_cast<double>(fromUs) + width * (c + 1));
        std::size_t stop = at;
        if (c == columns - 1) {
            stop = end;
        } else {
            // Galloping from the column's start: a column's cost follows
            // the log of the points it holds, not of the whole series.
            std::size_t below = at;
            std::size_t step = 1;
            while (stop < end && m_points[stop].timeUs < columnEnd) {
                below = stop;
                stop = std::min(end, stop + step);
                step *= 2;
            }
            const auto from = m_points.begin() + static_cast<std::ptrdiff_t>(below);
            const auto to = m_points.begin() + static_cast<std::ptrdiff_t>(stop);
            stop = static_cast<std::size_t>(
                std::lower_bound(from, to, columnEnd, [](const Point &p, std::int64_t t) { return p.timeUs < t; })
                - m_points.begin());
        }
        if (stop == at)
            continue;
        double low = 0;
        double high = 0;
        std::size_t lowAt = at;
        std::size_t highAt = at;
        summarise(at, stop, &low, &high, &lowAt, &highAt);
        const std::size_t a = std::min(lowAt, highAt);
        const std::size_t b = std::max(lowAt, highAt);
        out.push_back(m_points[a]);
        if (b != a)
            out.push_back(m_points[b]);
        at = stop;
    }
    if (end < m_points.size())
        out.push_back(m_points[end]);
    return out;
}

bool PlotSeries::range(std::int64_t fromUs, std::int64_t toUs, double *low, double *high) const
{
    const std::size_t first = lowerBound(fromUs);
    const std::size_t end = lowerBound(toUs);
    if (first >= end)
        return false;
    std::size_t lowAt = 0;
    std::size_t highAt = 0;
    summarise(first, end, low, high, &lowAt, &highAt);
    return true;
}

std::size_t PlotSeries::bytes() const
{
    return m_points.size() * sizeof(Point) + m_blocks.size() * sizeof(Summary);
}
