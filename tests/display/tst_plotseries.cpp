// A plot's series: the few points a view is drawn from keep every column's
// lowest and highest value, whatever the history's length; and the values
// of lines as a plot takes them and saves them.
#include "display/PlotSeries.h"
#include "record/ValuePlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

TEST(PlotSeries, DecimationKeepsEachColumnsExtremesInTimeOrder)
{
    // Irregular times (several points at one time too), with the oldest
    // blocks dropped past the capacity.
    PlotSeries series(20 * PlotSeries::kBlock);
    // A fixed seed, and remainders in place of the library's distributions, give the same points
    // in each run on any standard library.
    std::mt19937 random(3);
    std::int64_t t = 1'000'000;
    std::vector<PlotSeries::Point> all;
    for (int i = 0; i < 30000; ++i) {
        // About one step in three repeats the time before it, the others go on by 0 to 1999 µs.
        // Time never falls here, so the order of appending is also the order in time.
        t += static_cast<std::int64_t>(random() % 3 == 0 ? 0 : random() % 2000);
        // The cast to int comes before the subtraction: the generator's numbers are unsigned, and
        // one below 10000 would wrap round to a huge value. The values run from -1000.0 to 1000.0
        // in tenths.
        const double v = static_cast<double>(static_cast<int>(random() % 20001) - 10000) / 10.0;
        series.append(t, v);
        all.push_back({t, v});
    }
    // Equal remainders mean that the number of points dropped is a multiple of kBlock: the series
    // gives up whole blocks only.
    ASSERT_EQ(series.size() % PlotSeries::kBlock, all.size() % PlotSeries::kBlock);
    ASSERT_LE(series.size(), 20 * PlotSeries::kBlock);
    // Keeps the newest points, as many as the series still holds. It has to come before the views
    // are laid out, as their times are taken from both ends of what is left.
    all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(series.size()));
    EXPECT_EQ(series.dropped(), 30000 - series.size());

    struct View {
        std::int64_t from, to;
        int columns;
    };
    const std::int64_t first = all.front().timeUs;
    const std::int64_t last = all.back().timeUs;
    // The end of a view is exclusive, so last + 1 takes in the newest point. The last view is 655
    // µs in 7 columns, about 93.57 µs each, so its column borders fall between whole microseconds.
    for (const View view : {View{first, last + 1, 800}, View{first - 5000, last + 5000, 3},
                            View{(first + last) / 2, (first + last) / 2 + 40000, 1000},
                            View{first + 12345, first + 13000, 7}}) {
        SCOPED_TRACE(view.columns);
        const std::vector<PlotSeries::Point> drawn = series.decimate(view.from, view.to, view.columns);
        ASSERT_LE(drawn.size(), 2u * static_cast<std::size_t>(view.columns) + 2u);
        for (std::size_t i = 1; i < drawn.size(); ++i)
            EXPECT_LE(drawn[i - 1].timeUs, drawn[i].timeUs);
        // Brute force: each column's extremes are among the points drawn.
        const double width = static_cast<double>(view.to - view.from) / view.columns;
        for (int c = 0; c < view.columns; ++c) {
            const auto from = static_cast<std::int64_t>(static_cast<double>(view.from) + width * c);
            // Each border is worked out from the view's start, so rounding does not add up. In the
            // 655 µs view, column 1 runs from first + 12438 up to, but not including, first +
            // 12532. The last column ends at view.to itself, or rounding could leave out a point
            // at the edge.
            const auto to = c == view.columns - 1 ? view.to
                                                  : static_cast<std::int64_t>(static_cast<double>(view.from) + width * (c + 1));
            double low = std::numeric_limits<double>::infinity();
            double high = -low;
            for (const PlotSeries::Point &p : all) {
                if (p.timeUs >= from && p.timeUs < to) {
                    low = std::min(low, p.value);
                    high = std::max(high, p.value);
                }
            }
            // No point fell in this column: low is still plus infinity and high minus infinity,
            // and there is nothing to look for.
            if (low > high)
                continue;
            // The time is checked as well as the value, since the same value drawn in another
            // column would not do. Comparing with == asks for the appended value itself, not an
            // average.
            const auto has = [&](double v) {
                return std::any_of(drawn.begin(), drawn.end(), [&](const PlotSeries::Point &p) {
                    return p.value == v && p.timeUs >= from && p.timeUs < to;
                });
            };
            EXPECT_TRUE(has(low)) << "column " << c;
            EXPECT_TRUE(has(high)) << "column " << c;
        }
        double low = 0;
        double high = 0;
        if (series.range(view.from, view.to, &low, &high)) {
            EXPECT_LE(low, high);
        }
    }
    // A clock set back never unsorts the series; the nearest point by time.
    series.append(t - 100, 1.5);
    // The point given as t - 100 is held at time t, which keeps the times in rising order.
    EXPECT_EQ(series.at(series.size() - 1).timeUs, t);
    EXPECT_EQ(series.nearest(t + 99999)->value, 1.5);
    EXPECT_EQ(series.nearest(0)->timeUs, all.front().timeUs);
    EXPECT_EQ(PlotSeries().decimate(0, 10, 5).size(), 0u);
}

TEST(ValuePlot, TakesValuesAndSavesThemInTimeOrder)
{
    highlight::ValueSpec temp;
    temp.name = "temp";
    temp.pattern = R"(temp=(-?[\d.]+))";
    temp.unit = "°C";
    // The comma in this name makes the saved file quote it, and the pattern captures its number in
    // hexadecimal.
    highlight::ValueSpec count;
    count.name = "count, hex";
    count.pattern = R"(Count = (0x[0-9A-Fa-f]+))";
    ValuePlot plot(highlight::ValueTable({temp, count}));
    ASSERT_EQ(plot.seriesCount(), 2u);
    EXPECT_EQ(plot.label(0), "temp (°C)");
    EXPECT_EQ(plot.label(1), "count, hex");

    const std::int64_t t0 = 1'797'390'245'123'000; // 2026-12-16T...
    EXPECT_EQ(plot.take(t0, "temp=23.4 Count = 0x02"), 2u);
    EXPECT_EQ(plot.take(t0 + 1000, "no value here"), 0u);
    EXPECT_EQ(plot.take(t0 + 2000, "temp=-1"), 1u);
    EXPECT_EQ(plot.series(0).size(), 2u);
    EXPECT_EQ(plot.series(1).at(0).value, 2.0);
    EXPECT_EQ(plot.generation(), 3u);

    const std::string csv = plot.csv();
    std::vector<std::string> rows;
    // Only text that ends in a line feed becomes a row, so the count of four below also requires
    // the last row to be closed by one.
    for (std::size_t at = 0, end; (end = csv.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(csv.substr(at, end - at));
    ASSERT_EQ(rows.size(), 4u) << csv;
    EXPECT_EQ(rows[0], "time,name,value");
    // Only the milliseconds are compared, as they read the same in any time zone: t0 ends in
    // 123000 µs, and 2000 µs later the fraction is .125.
    EXPECT_NE(rows[1].find(".123"), std::string::npos) << rows[1];
    EXPECT_NE(rows[1].find(",temp,23.4"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",\"count, hex\",2"), std::string::npos) << rows[2];
    // The later temp value comes after the count value: rows are merged by time, not written
    // series by series.
    EXPECT_NE(rows[3].find(".125"), std::string::npos) << rows[3];
    EXPECT_NE(rows[3].find(",temp,-1"), std::string::npos) << rows[3];
}
