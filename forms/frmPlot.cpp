/*
 * Draws values taken from a store's lines against time, with one timer driving the work. Appended
 * lines merely wake the timer; its tick, refresh(), reads a slice into m_values, decides whether a
 * frame is worth drawing, and stops the timer once there is nothing left to read or draw. m_next
 * is the number of the next line to read, and m_drawn the generation of m_values last drawn, where
 * ~0 means forgotten and asks for a new frame. The mouse takes the path backwards, from pixel to
 * nearest point to the line behind it.
 */
#include "forms/frmPlot.h"

#include <qcustomplot.h>

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Series colours that read on white, in order.
const QColor kColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2),
                           QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22)};

// Cut to whole microseconds here for both the points and lineOf(), so that a point's time can be
// compared for equality with its line's time.
std::int64_t microseconds(const LineTime &time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time.wall.time_since_epoch()).count();
}

// Axis keys are seconds since 1970, as the date ticker expects. A double near 1.7e9 still steps by
// about a quarter of a microsecond, so the rounding in timeOf() gets the same microsecond back:
// 1700000000250000 becomes 1700000000.25 and returns unchanged.
double keyOf(std::int64_t timeUs)
{
    return static_cast<double>(timeUs) / 1e6;
}

std::int64_t timeOf(double key)
{
    return static_cast<std::int64_t>(std::llround(key * 1e6));
}

} // namespace

// Told when the store takes lines: the plot reads them on its timer.
class frmPlot::Feed final : public LineStoreListener {
public:
    explicit Feed(frmPlot &plot) : m_plot(plot) {}
    void linesAppended(std::uint64_t, std::uint64_t) override
    {
        // Nothing is read inside the store's call. A hidden window stays asleep, and showEvent()
        // starts the timer later.
        if (!m_plot.m_timer.isActive() && m_plot.isVisible())
            m_plot.m_timer.start();
    }

private:
    frmPlot &m_plot;
};

frmPlot::frmPlot(LineStore &store, const highlight::ValueTable &table, const QString &title, QWidget *parent,
                 ValueReaderMaker reader)
    : QWidget(parent, Qt::Window), m_store(store), m_makeReader(std::move(reader)), m_feed(std::make_unique<Feed>(*this))
{
    setObjectName(QStringLiteral("frmPlot"));
    setWindowTitle(title);
    resize(900, 480);

    plot = new QCustomPlot(this);
    plot->setObjectName(QStringLiteral("plotValues"));
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("hh:mm:ss"));
    plot->xAxis->setTicker(ticker);
    plot->legend->setVisible(true);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->setPlottingHint(QCP::phFastPolylines, true);
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    // The plot owns the tracer, as it does its graphs, so there is nothing to delete here.
    m_tracer = new QCPItemTracer(plot);
    m_tracer->setStyle(QCPItemTracer::tsCircle);
    m_tracer->setSize(8);
    m_tracer->setVisible(false);

    cmdPause = new QPushButton(QStringLiteral("&Pause"), this);
    cmdPause->setObjectName(QStringLiteral("cmdPause"));
    cmdPause->setCheckable(true);
    cmdSavePng = new QPushButton(QStringLiteral("Save &PNG..."), this);
    cmdSavePng->setObjectName(QStringLiteral("cmdSavePng"));
    cmdSaveCsv = new QPushButton(QStringLiteral("Save &CSV..."), this);
    cmdSaveCsv->setObjectName(QStringLiteral("cmdSaveCsv"));
    lblReadout = new QLabel(this);
    lblReadout->setObjectName(QStringLiteral("lblReadout"));
    lblReadout->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblReadout->setWordWrap(true);
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdPause);
    buttons->addWidget(cmdSavePng);
    buttons->addWidget(cmdSaveCsv);
    buttons->addStretch(1);
    buttons->addWidget(lblStatus);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(plot, 1);
    layout->addWidget(lblReadout);

    connect(cmdPause, &QPushButton::toggled, this, &frmPlot::setPaused);
    connect(cmdSavePng, &QPushButton::clicked, this, &frmPlot::savePngAsked);
    connect(cmdSaveCsv, &QPushButton::clicked, this, &frmPlot::saveCsvAsked);
    connect(plot, &QCustomPlot::mouseMove, this, &frmPlot::mouseMoved);
    // Dragging the view holds it where it was put; the wheel changes the
    // span and, while following, keeps following.
    connect(plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *) { setPaused(true); });
    // Runs for the user's zoom and drag, and also when follow() sets the range; m_settingRange
    // tells them apart. A user's change becomes the new span, held above zero, and forgets the
    // drawn generation. Paused, the frame is drawn here, and redraw() then leaves the time axis
    // alone, so this does not call itself again.
    connect(plot->xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            [this](const QCPRange &range) {
                if (m_settingRange)
                    return;
                m_span = std::max(range.size(), 0.001);
                m_drawn = ~std::uint64_t{0};
                if (m_paused)
                    redraw();
            });

    m_timer.setInterval(kRefreshIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &frmPlot::refresh);

    // Subscribing and the first setTable() come last: they need the plot, the tracer, the status
    // label and the timer set up above.
    m_store.subscribe(m_feed.get());
    setTable(table);
}

frmPlot::~frmPlot()
{
    // The store was given a plain pointer to the feed, so it must let go of it before m_feed is
    // destroyed.
    m_store.unsubscribe(m_feed.get());
}

void frmPlot::setTable(const highlight::ValueTable &table)
{
    // The reader was made from the table inside the old m_values, so it goes before that table
    // does.
    m_reader.reset();
    m_values = std::make_unique<ValuePlot>(table);
    // Reading starts over at the oldest line still held, since the new tables may find values in
    // lines already passed.
    m_next = m_store.firstNumber();
    m_drawn = ~std::uint64_t{0};
    if (m_makeReader) {
        m_reader = m_makeReader(m_values->table(), m_next);
        m_timer.setInterval(kCatchUpIntervalMs);
    }
    makeGraphs();
    if (isVisible())
        m_timer.start();
}

// Graph i belongs to series i. redraw() and mouseMoved() look graphs up by series index, so graphs
// must be added in series order and nothing else may add one.
void frmPlot::makeGraphs()
{
    plot->clearGraphs();
    // clearGraphs() has just deleted the graph the tracer may point at; it must let go before the
    // next replot.
    m_tracer->setGraph(nullptr);
    m_tracer->setVisible(false);
    for (std::size_t i = 0; i < m_values->seriesCount(); ++i) {
        QCPGraph *graph = plot->addGraph();
        graph->setName(QString::fromStdString(m_values->label(i)));
        // A thin line, not antialiased: a column's low and high make a
        // vertical stroke, which costs little this way and much smoothed.
        graph->setPen(QPen(kColours[i % std::size(kColours)], 1));
        graph->setAntialiased(false);
        graph->setAdaptiveSampling(false); // the points given are already one or two a column
    }
    lblStatus->setText(m_values->seriesCount() == 0
                           ? QStringLiteral("No [[value]] tables in the highlight rules: Options, Highlight Rules...")
                           : QString());
}

void frmPlot::setPaused(bool paused)
{
    m_paused = paused;
    // setChecked() emits toggled, which calls this method once more; by then the button agrees
    // with the argument, so the nesting ends there.
    if (cmdPause->isChecked() != paused)
        cmdPause->setChecked(paused);
    // Forgetting the drawn generation makes refresh() draw even when no value has come, so
    // resuming jumps to the newest point at once.
    m_drawn = ~std::uint64_t{0};
    refresh();
}

// Blocks until m_next reaches the store's end, and leaves the drawing to a later refresh().
// Without a reader each pass takes one slice: 50000 lines need three.
void frmPlot::catchUp()
{
    while (!caughtUp()) {
        if (m_reader)
            m_next = std::max(m_next, m_reader->read(*m_values, true));
        else
            readSlice();
    }
    if (m_reader)
        showStatus();
}

void frmPlot::readSlice()
{
    if (m_reader) {
        // The maximum keeps m_next from moving back, whatever number the reader returns.
        m_next = std::max(m_next, m_reader->read(*m_values, false));
        return;
    }
    // Lines that went from the store before they were read are not there
    // to read.
    m_next = std::max(m_next, m_store.firstNumber());
    // With m_next at 5000 and the oldest held line at 12000, this slice covers 12000 up to, not
    // including, 32000. Entries of another kind than Line are passed over but still count towards
    // the slice.
    const std::uint64_t end = std::min(m_store.endNumber(), m_next + kLinesPerSlice);
    for (; m_next < end; ++m_next) {
        if (m_store.kind(m_next) == HistoryKind::Line)
            m_values->take(microseconds(m_store.time(m_next)), m_store.text(m_next));
    }
}

void frmPlot::refresh()
{
    if (!caughtUp())
        readSlice();
    // A reader that catches up is asked often, and the plot drawn as often
    // as while following.
    const bool due = !m_sinceDrawn.isValid()
                     || m_sinceDrawn.elapsed() >= (onlyTheEdgeMoves() ? kEdgeIntervalMs : kRefreshIntervalMs);
    // A view changed by the user (m_drawn forgotten) is drawn at once.
    const bool asked = m_drawn == ~std::uint64_t{0};
    // With a reader, ticks come every 40 ms while catching up, so a new generation waits until a
    // frame is due or the reading is done. Without one, a tick is itself 250 ms: a frame is drawn
    // if the view moves by a pixel column or more, and otherwise once a second has passed.
    if (asked
        || (m_values->generation() != m_drawn && (m_reader ? caughtUp() || due : due || !onlyTheEdgeMoves())))
        redraw();
    if (m_reader) {
        showStatus();
        const int interval = caughtUp() ? kRefreshIntervalMs : kCatchUpIntervalMs;
        if (m_timer.interval() != interval)
            m_timer.setInterval(interval);
    }
    // Idle costs nothing: the timer stops until lines come, once what came
    // is drawn.
    const bool waiting = !caughtUp() || m_values->generation() != m_drawn;
    // A frame held back above leaves m_drawn behind the generation, so the timer keeps running
    // until that frame is drawn. Stopping as soon as the lines are read would leave the last
    // values off the screen.
    if (!waiting && m_timer.isActive())
        m_timer.stop();
    else if (waiting && isVisible() && !m_timer.isActive())
        m_timer.start();
}

void frmPlot::showStatus()
{
    // Leaves the hint that makeGraphs() wrote about missing tables in place.
    if (m_values->seriesCount() == 0)
        return;
    const std::uint64_t first = m_store.firstNumber();
    const std::uint64_t end = m_store.endNumber();
    if (caughtUp() || end <= first) {
        lblStatus->clear();
        return;
    }
    const std::uint64_t read = m_next > first ? m_next - first : 0;
    lblStatus->setText(QStringLiteral("Reading the values... %1 %").arg(read * 100 / (end - first)));
}

std::optional<double> frmPlot::followEnd() const
{
    std::int64_t last = 0;
    bool any = false;
    for (std::size_t i = 0; i < m_values->seriesCount(); ++i) {
        const PlotSeries &s = m_values->series(i);
        if (!s.empty()) {
            // The last point of a series counts as its newest, so the result is the latest time
            // over the series that have points.
            last = any ? std::max(last, s.at(s.size() - 1).timeUs) : s.at(s.size() - 1).timeUs;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    // Two percent of the span stays free at the right: 1.2 s at the default 60 s.
    return keyOf(last) + m_span * 0.02;
}

void frmPlot::follow()
{
    const std::optional<double> end = followEnd();
    if (!end)
        return;
    m_drawnEnd = *end;
    // Without the flag the range handler would take this move for the user's and forget m_drawn,
    // and the timer would not come to rest.
    m_settingRange = true;
    plot->xAxis->setRange(*end - m_span, *end);
    m_settingRange = false;
}

bool frmPlot::onlyTheEdgeMoves() const
{
    if (m_paused || !m_drawnEnd)
        return false;
    const std::optional<double> end = followEnd();
    // At 60 s over 800 pixels a column is 0.075 s: a newest point 0.05 s later moves just the
    // edge, one 0.1 s later moves the view. Zoomed out to an hour, a column is 4.5 s.
    const double column = m_span / std::max(1, plot->axisRect()->width());
    return end && *end >= *m_drawnEnd && *end - *m_drawnEnd < column;
}

void frmPlot::redraw()
{
    m_drawn = m_values->generation();
    m_sinceDrawn.start();
    if (!m_paused)
        follow();
    const QCPRange keys = plot->xAxis->range();
    const std::int64_t from = timeOf(keys.lower);
    // One microsecond past the view's right edge, so a point exactly on the edge lies before the
    // end.
    const std::int64_t to = timeOf(keys.upper) + 1;
    const int columns = std::max(1, plot->axisRect()->width());
    double low = 0;
    double high = 0;
    bool anyValue = false;
    for (std::size_t i = 0; i < m_values->seriesCount(); ++i) {
        const std::vector<PlotSeries::Point> points = m_values->series(i).decimate(from, to, columns);
        QVector<QCPGraphData> data;
        data.reserve(static_cast<qsizetype>(points.size()));
        for (const PlotSeries::Point &p : points)
            data.append(QCPGraphData(keyOf(p.timeUs), p.value));
        // The true tells the plot that the data is sorted by key already, which holds as long as
        // decimate() returns its points in time order.
        plot->graph(static_cast<int>(i))->data()->set(data, true);
        double l = 0;
        double h = 0;
        if (m_values->series(i).range(from, to, &l, &h)) {
            low = anyValue ? std::min(low, l) : l;
            high = anyValue ? std::max(high, h) : h;
            anyValue = true;
        }
    }
    // With no value in view the value axis stays where it was.
    if (anyValue) {
        // Values from 10 to 30 get a margin of 1. A flat series has no height to take a share of,
        // so it gets 5 % of its value but at least 1: 200 shows as 190 to 210, and 3 as 2 to 4.
        const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(high) * 0.05);
        plot->yAxis->setRange(low - margin, high + margin);
    }
    // Queued replots asked for in one turn of the event loop are merged into one.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

std::optional<frmPlot::Nearest> frmPlot::nearest(double key, double value) const
{
    // The nearest on the screen: time and value weighed by the axes' scales.
    std::optional<Nearest> best;
    double bestDistance = 0;
    const double keyScale = plot->xAxis->range().size() > 0 ? plot->xAxis->range().size() : 1.0;
    const double valueScale = plot->yAxis->range().size() > 0 ? plot->yAxis->range().size() : 1.0;
    for (std::size_t i = 0; i < m_values->seriesCount(); ++i) {
        const PlotSeries &series = m_values->series(i);
        std::optional<PlotSeries::Point> p = series.nearest(timeOf(key));
        if (!p)
            continue;
        // Points of one time (the lines of one read) stand one above the
        // other: the one nearest in value.
        const std::size_t from = series.lowerBound(p->timeUs);
        // Bounds the work of one mouse move: of points sharing one time, the first 1024 are
        // compared.
        const std::size_t to = std::min(series.lowerBound(p->timeUs + 1), from + 1024);
        for (std::size_t at = from; at < to; ++at) {
            if (std::abs(series.at(at).value - value) < std::abs(p->value - value))
                p = series.at(at);
        }
        // Distances are fractions of the visible ranges. With 60 s by 20 units in view, a point 3
        // s away (0.05) beats one 2 units away (0.1). On a tie the lower series index stays.
        const double dk = (keyOf(p->timeUs) - key) / keyScale;
        const double dv = (p->value - value) / valueScale;
        const double distance = dk * dk + dv * dv;
        if (!best || distance < bestDistance) {
            best = Nearest{i, *p};
            bestDistance = distance;
        }
    }
    return best;
}

QString frmPlot::lineOf(const Nearest &near) const
{
    // The store's lines are in time order: the point's line completed at
    // its time, and gives this series this value.
    const std::uint64_t first = m_store.firstNumber();
    std::uint64_t lo = first;
    std::uint64_t hi = m_store.endNumber();
    // Finds the first line whose time is not before the point's. Times must not decrease from line
    // to line for this to hold.
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (microseconds(m_store.time(mid)) < near.point.timeUs)
            lo = mid + 1;
        else
            hi = mid;
    }
    std::vector<highlight::ValueMatch> found;
    // Several lines can share the microsecond, so the values are extracted again and compared with
    // the point's. Exact equality of doubles works because the same text gives the same number;
    // the first line that matches is returned.
    for (std::uint64_t n = lo; n < m_store.endNumber() && microseconds(m_store.time(n)) == near.point.timeUs; ++n) {
        if (m_store.kind(n) != HistoryKind::Line)
            continue;
        const std::string_view text = m_store.text(n);
        m_values->table().extract(text, &found);
        for (const highlight::ValueMatch &m : found) {
            if (m.spec == near.series && m.value == near.point.value)
                return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    return QString();
}

QString frmPlot::readoutAt(double key, double value) const
{
    const std::optional<Nearest> near = nearest(key, value);
    if (!near)
        return QString();
    const QString when = QDateTime::fromMSecsSinceEpoch(near->point.timeUs / 1000).toString(QStringLiteral("hh:mm:ss.zzz"));
    // Series and value specs share one index, which lineOf() relies on as well.
    const highlight::ValueSpec &spec = m_values->table().specs()[near->series];
    QString text = QStringLiteral("%1  %2 = %3").arg(when, QString::fromStdString(spec.name),
                                                      QString::fromStdString(highlight::valueText(near->point.value)));
    if (!spec.unit.empty())
        text += QLatin1Char(' ') + QString::fromStdString(spec.unit);
    const QString line = lineOf(*near);
    text += QLatin1Char('\n') + (line.isEmpty() ? QStringLiteral("(the line is no longer held)") : line);
    return text;
}

void frmPlot::mouseMoved(QMouseEvent *event)
{
    const double key = plot->xAxis->pixelToCoord(event->position().x());
    const double value = plot->yAxis->pixelToCoord(event->position().y());
    const std::optional<Nearest> near = nearest(key, value);
    if (!near) {
        m_tracer->setVisible(false);
        lblReadout->clear();
        return;
    }
    m_tracer->setGraph(plot->graph(static_cast<int>(near->series)));
    m_tracer->setGraphKey(keyOf(near->point.timeUs));
    m_tracer->setVisible(true);
    // readoutAt() searches again with the same key and value, so the text speaks of the point the
    // tracer marks.
    lblReadout->setText(readoutAt(key, value));
    plot->replot(QCustomPlot::rpQueuedReplot);
}

bool frmPlot::saveCsv(const QString &path, QString *error) const
{
    QSaveFile file(path);
    const std::string text = m_values->csv();
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed save
    // leaves an existing file as it was. The chain stops at the first step that fails, and
    // errorString() tells of that one.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0
        || !file.commit()) {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool frmPlot::savePng(const QString &path, QString *error)
{
    if (!plot->savePng(path)) {
        if (error != nullptr)
            *error = QStringLiteral("could not write %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

void frmPlot::saveCsvAsked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    QString error;
    // An empty path means the dialog was cancelled, which is not an error.
    if (!path.isEmpty() && !saveCsv(path, &error))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The values could not be saved: %1").arg(error));
}

void frmPlot::savePngAsked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save PNG"), QString(),
                                                      QStringLiteral("PNG images (*.png);;All files (*)"));
    QString error;
    if (!path.isEmpty() && !savePng(path, &error))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The plot could not be saved: %1").arg(error));
}

void frmPlot::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The first tick after showing draws a frame even if no value came meanwhile, and the timer
    // then stops by itself if nothing is left.
    m_drawn = ~std::uint64_t{0};
    m_timer.start();
}

void frmPlot::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Lines that come while hidden are left in the store; m_next keeps the place to go on from.
    m_timer.stop();
}
