#pragma once

#include "display/LineStore.h"
#include "record/ValuePlot.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QCPGraph;
class QCPItemTracer;
class QCustomPlot;
class QLabel;
class QMouseEvent;
class QPushButton;

// View, Plot: the values the [[value]] tables of the highlight rules take
// out of the lines of a store (the run's history, a recording's lines),
// one series a table, over the lines' times. It follows the newest value
// until paused, by the Pause button or by dragging the view; the wheel
// zooms. The cursor reads out the time and value of the nearest point and
// shows the line it came from. Save PNG and Save CSV write the plot and
// every point. A long history is drawn from at most two points a pixel
// column, so a frame costs the same with a million points as with a
// thousand; the store's lines are read into the plot a slice at a time, or
// by a reader of the store's own (a recording's file, read by workers) that
// the plot asks for what it read, more often while it catches up.
class frmPlot : public QWidget {
    Q_OBJECT
public:
    // Longest wait between a value's arrival and its showing: four frames
    // a second follow a trend, and a frame costs a few milliseconds.
    static constexpr int kRefreshIntervalMs = 250;
    // While following, a frame that would move the view by less than one
    // pixel column changes only the right edge (a view zoomed out over a
    // long history): such frames are drawn once a second at most.
    static constexpr int kEdgeIntervalMs = 1000;
    // Lines read into the plot in one turn of the event loop.
    static constexpr std::uint64_t kLinesPerSlice = 20000;
    // The span shown while following, until the wheel changes it.
    static constexpr double kDefaultSpanSeconds = 60.0;
    // How often a reader is asked while it catches up; the plot is drawn
    // meanwhile as often as while following.
    static constexpr int kCatchUpIntervalMs = 40;

    // With a maker, the values come from the readers it makes (one for each
    // table set), not from the store's lines one by one.
    frmPlot(LineStore &store, const highlight::ValueTable &table, const QString &title, QWidget *parent = nullptr,
            ValueReaderMaker reader = {});
    ~frmPlot() override;

    // New [[value]] tables: the plot is made again from the store's lines.
    void setTable(const highlight::ValueTable &table);

    const ValuePlot &values() const { return *m_values; }
    bool paused() const { return m_paused; }
    void setPaused(bool paused);
    // Whether the store's lines are all read in.
    bool caughtUp() const { return m_next >= m_store.endNumber(); }
    // Reads the store's lines in at once (tests, and a face that must).
    void catchUp();
    // Draws what changed now, without waiting for the timer.
    void refresh();

    // The readout of the point nearest to a time (seconds since 1970) and
    // value on the plot: "12:00:01.250  temp = 23.4 °C" and the line it came
    // from; empty when there is no point.
    QString readoutAt(double key, double value) const;
    // Writes every point as CSV, or the plot as PNG; false with *error set.
    bool saveCsv(const QString &path, QString *error) const;
    bool savePng(const QString &path, QString *error);

    QCustomPlot *plot = nullptr;
    QPushButton *cmdPause = nullptr;
    QPushButton *cmdSavePng = nullptr;
    QPushButton *cmdSaveCsv = nullptr;
    QLabel *lblReadout = nullptr;
    QLabel *lblStatus = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Nearest {
        std::size_t series = 0;
        PlotSeries::Point point;
    };
    class Feed;

    void makeGraphs();
    void readSlice();
    void showStatus();
    void redraw();
    void follow();
    // Where the view ends while following: a little after the newest point.
    std::optional<double> followEnd() const;
    // Following, the view would move by less than one pixel column.
    bool onlyTheEdgeMoves() const;
    std::optional<Nearest> nearest(double key, double value) const;
    QString lineOf(const Nearest &near) const;
    void mouseMoved(QMouseEvent *event);
    void saveCsvAsked();
    void savePngAsked();

    LineStore &m_store;
    std::unique_ptr<ValuePlot> m_values;
    ValueReaderMaker m_makeReader;
    std::unique_ptr<ValueReader> m_reader;
    QElapsedTimer m_sinceDrawn;
    // Where the view ended when it was last drawn following, as a key.
    std::optional<double> m_drawnEnd;
    std::unique_ptr<Feed> m_feed;
    std::uint64_t m_next = 0;
    std::uint64_t m_drawn = ~std::uint64_t{0};
    bool m_paused = false;
    bool m_settingRange = false;
    double m_span = kDefaultSpanSeconds;
    QTimer m_timer;
    QCPItemTracer *m_tracer = nullptr;
};
