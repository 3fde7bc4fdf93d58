#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// One value's points over time, for a plot: each point kept in 14 bytes
// (its time as microseconds after the series' first point, in 6 bytes, and
// its value), in time order, the oldest going first past a bound. A view of any span is drawn from at most two points a pixel
// column (its lowest and highest value), found through per-block minima and
// maxima, so that a frame costs about the same with a thousand points of
// history as with millions.
class PlotSeries {
public:
    struct Point {
        std::int64_t timeUs = 0;
        double value = 0.0;
    };
    // How far after the series' first point a time can lie: 2^48 - 1 us,
    // about 8.9 years; a later time is kept as that.
    static constexpr std::int64_t kLongestSpanUs = (std::int64_t{1} << 48) - 1;
    // Points a block summarises: a view wider than a block a pixel reads the
    // blocks, not the points.
    static constexpr std::size_t kBlock = 64;
    // The most points kept: 16 million, 224 MiB.
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 24;

    explicit PlotSeries(std::size_t capacity = kDefaultCapacity);

    // A point later than or as late as the last one; an earlier time is
    // taken as the last one's (a clock set back never unsorts the series).
    void append(std::int64_t timeUs, double value);
    void clear();

    std::size_t size() const { return m_points.size(); }
    bool empty() const { return m_points.empty(); }
    Point at(std::size_t index) const { return {timeAt(index), valueAt(index)}; }
    // Points dropped from the front since the series began.
    std::uint64_t dropped() const { return m_dropped; }

    // The index of the first point at or after timeUs (size() when none).
    std::size_t lowerBound(std::int64_t timeUs) const;
    // The point nearest to timeUs, by time; nothing for an empty series.
    std::optional<Point> nearest(std::int64_t timeUs) const;

    // The view [fromUs, toUs) drawn in columns: for each column that holds
    // points, its lowest and highest point in time order (one when they are
    // the same), plus the last point before the view and the first after it,
    // so that a line drawn through them runs across the view's edges.
    std::vector<Point> decimate(std::int64_t fromUs, std::int64_t toUs, int columns) const;

    // Lowest and highest value in [fromUs, toUs); false when none.
    bool range(std::int64_t fromUs, std::int64_t toUs, double *low, double *high) const;

    // Bytes held, for the memory benchmark.
    std::size_t bytes() const;

private:
    // A point as kept: the time after m_base (6 bytes, little-endian), then
    // the value's 8 bytes; no padding.
    struct Stored {
        unsigned char raw[14];
    };
    static_assert(sizeof(Stored) == 14);
    std::int64_t timeAt(std::size_t index) const;
    double valueAt(std::size_t index) const;
    // The first point at or after timeUs among [from, to).
    std::size_t lowerBound(std::size_t from, std::size_t to, std::int64_t timeUs) const;

    // Where a block's lowest and highest points are, as offsets in it.
    struct Summary {
        std::uint8_t lowAt;
        std::uint8_t highAt;
    };
    static_assert(kBlock <= 256);
    void summarise(std::size_t from, std::size_t to, double *low, double *high, std::size_t *lowAt,
                   std::size_t *highAt) const;

    std::size_t m_capacity;
    std::deque<Stored> m_points;
    std::int64_t m_base = 0; // the time of the first point since the series began
    // One summary per whole block counted from m_blockBase; the points before
    // m_firstBlock are not summarised (the front went).
    std::deque<Summary> m_blocks;
    std::uint64_t m_dropped = 0;
};
