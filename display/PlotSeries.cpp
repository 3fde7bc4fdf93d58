/*
 * Points are packed into one deque while a second holds, for each full block, the offsets of its
 * lowest and highest value. Appending clamps times so that they never fall, which lets each time
 * query be a binary search over indices. Views and ranges turn their time span into an index span
 * that way, then read extremes from block summaries where whole blocks fit and from single points
 * at the edges. Eviction takes whole blocks from the front of both deques, so index / kBlock keeps
 * naming the right summary.
 */
#include "display/PlotSeries.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

// With at least two blocks of capacity, an eviction finds a full block to drop and still leaves
// the newest points.
PlotSeries::PlotSeries(std::size_t capacity) : m_capacity(std::max(capacity, 2 * kBlock)) {}

std::int64_t PlotSeries::timeAt(std::size_t index) const
{
    const unsigned char *raw = m_points[index].raw;
    std::uint64_t after = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // The stored bytes are low byte first, so on a little-endian machine they land in the low
        // 48 bits; the top two bytes stay zero.
        std::memcpy(&after, raw, 6);
    } else {
        for (int i = 5; i >= 0; --i)
            after = (after << 8) | raw[i];
    }
    return m_base + static_cast<std::int64_t>(after);
}

double PlotSeries::valueAt(std::size_t index) const
{
    double value = 0;
    std::memcpy(&value, m_points[index].raw + 6, sizeof value);
    return value;
}

void PlotSeries::append(std::int64_t timeUs, double value)
{
    // Also holds after clear(), so a reused series gets a new base. Eviction leaves the base
    // alone, since the remaining offsets count from it.
    if (m_points.empty())
        m_base = timeUs;
    if (!m_points.empty() && timeUs < timeAt(m_points.size() - 1))
        timeUs = timeAt(m_points.size() - 1);
    // A time farther after the first point's than 6 bytes hold is kept as
    // the farthest they hold.
    const std::int64_t after = std::clamp<std::int64_t>(timeUs - m_base, 0, kLongestSpanUs);
    Stored stored{};
    for (int i = 0; i < 6; ++i)
        stored.raw[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(after) >> (8 * i));
    std::memcpy(stored.raw + 6, &value, sizeof value);
    m_points.push_back(stored);
    if (m_points.size() % kBlock == 0) {
        // A block is whole: its summary from now on.
        const std::size_t first = m_points.size() - kBlock;
        // Ties keep the earliest offset, because the comparisons below are strict.
        Summary s{0, 0};
        double low = valueAt(first);
        double high = low;
        for (std::size_t i = 1; i < kBlock; ++i) {
            const double v = valueAt(first + i);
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

// Everything before from is earlier than timeUs and everything at or past to is not, so equal
// times give the first of them.
std::size_t PlotSeries::lowerBound(std::size_t from, std::size_t to, std::int64_t timeUs) const
{
    while (from < to) {
        const std::size_t mid = from + (to - from) / 2;
        if (timeAt(mid) < timeUs)
            from = mid + 1;
        else
            to = mid;
    }
    return from;
}

std::size_t PlotSeries::lowerBound(std::int64_t timeUs) const
{
    return lowerBound(0, m_points.size(), timeUs);
}

std::optional<PlotSeries::Point> PlotSeries::nearest(std::int64_t timeUs) const
{
    if (m_points.empty())
        return std::nullopt;
    const std::size_t at = lowerBound(timeUs);
    if (at == m_points.size())
        return this->at(at - 1);
    if (at == 0)
        return this->at(0);
    const Point after = this->at(at);
    const Point before = this->at(at - 1);
    // A tie goes to the earlier point: 15 between 10 and 20 gives 10.
    return timeUs - before.timeUs <= after.timeUs - timeUs ? before : after;
}

void PlotSeries::summarise(std::size_t from, std::size_t to, double *low, double *high, std::size_t *lowAt,
                           std::size_t *highAt) const
{
    *low = std::numeric_limits<double>::infinity();
    *high = -std::numeric_limits<double>::infinity();
    // Neither index is written unless a value beats the infinities, so callers set both
    // beforehand.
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
        take(valueAt(i), i);
    // For from 70 and to 200, points 70 to 127 are read singly, block 2 covers 128 to 191, and 192
    // to 199 are read singly.
    for (; i + kBlock <= to && i / kBlock < m_blocks.size(); i += kBlock) {
        const Summary &s = m_blocks[i / kBlock];
        take(valueAt(i + s.lowAt), i + s.lowAt);
        take(valueAt(i + s.highAt), i + s.highAt);
    }
    for (; i < to; ++i)
        take(valueAt(i), i);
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
        out.push_back(at(first - 1));
    const double width = static_cast<double>(toUs - fromUs) / columns;
    std::size_t next = first;
    for (int c = 0; c < columns && next < end; ++c) {
        const auto columnEnd = static_cast<std::int64_t>(static_cast<double>(fromUs) + width * (c + 1));
        std::size_t stop = next;
        // The last column takes all that remains, so rounding in width loses no point.
        if (c == columns - 1) {
            stop = end;
        } else {
            // Galloping from the column's start: a column's cost follows
            // the log of the points it holds, not of the whole series.
            std::size_t below = next;
            std::size_t step = 1;
            // With points 0 to 9 in the column and more after, stop goes 1, 3, 7, 15 and the
            // search runs over [7, 15), giving 10.
            while (stop < end && timeAt(stop) < columnEnd) {
                below = stop;
                stop = std::min(end, stop + step);
                step *= 2;
            }
            stop = lowerBound(below, stop, columnEnd);
        }
        if (stop == next)
            continue;
        double low = 0;
        double high = 0;
        // A column holding only NaN still yields its first point.
        std::size_t lowAt = next;
        std::size_t highAt = next;
        summarise(next, stop, &low, &high, &lowAt, &highAt);
        const std::size_t a = std::min(lowAt, highAt);
        const std::size_t b = std::max(lowAt, highAt);
        out.push_back(at(a));
        if (b != a)
            out.push_back(at(b));
        next = stop;
    }
    if (end < m_points.size())
        out.push_back(at(end));
    return out;
}

bool PlotSeries::range(std::int64_t fromUs, std::int64_t toUs, double *low, double *high) const
{
    const std::size_t first = lowerBound(fromUs);
    const std::size_t end = lowerBound(toUs);
    // Also catches a reversed span; low and high are then left untouched.
    if (first >= end)
        return false;
    std::size_t lowAt = 0;
    std::size_t highAt = 0;
    summarise(first, end, low, high, &lowAt, &highAt);
    return true;
}

std::size_t PlotSeries::bytes() const
{
    return m_points.size() * sizeof(Stored) + m_blocks.size() * sizeof(Summary);
}
