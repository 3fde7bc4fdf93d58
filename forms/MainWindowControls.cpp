/*
 * Puts state and text on the main window's widgets, and slows two running counts so that their
 * labels are not set for every new number. A count that comes within kCountIntervalMs of the last
 * one shown is held, and the pacer puts it on when the interval is up or the window is about to
 * repaint anyway. After setFarSide the capture and close commands stay disabled, and turning
 * polling on or off changes a flag while the timer keeps running.
 */
#include "forms/MainWindowControls.h"

#include "forms/Indicator.h"

#include <QAbstractButton>
#include <QAction>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {
QString fromCore(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

// A count held for its label, and when the label last got one.
struct MainWindowControls::PacedCount {
    // A newer count replaces the one held, so numbers in between are never shown.
    std::optional<std::int32_t> held;
    QElapsedTimer sinceShown;
};

// Puts held counts on when their interval is up, and before every paint of the window.
class MainWindowControls::CountPacer final : public QObject {
public:
    CountPacer(MainWindowControls &controls, QWidget *window) : m_controls(controls)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::CoarseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_controls.showHeldCounts(); });
        if (window != nullptr)
            window->installEventFilter(this);
    }

    void showWithin(qint64 ms)
    {
        // A running timer is not started again, or a steady stream of counts could put it off for
        // ever. When it fires, both labels are served.
        if (!m_timer.isActive())
            m_timer.start(int(std::clamp<qint64>(ms, 1, kCountIntervalMs)));
    }
    void stop() { m_timer.stop(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends UpdateRequest to have the window repainted. Labels set before it is passed on
        // can join that same paint.
        if (event->type() == QEvent::UpdateRequest && m_controls.hasHeldCounts())
            m_controls.showHeldCounts();
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindowControls &m_controls;
    QTimer m_timer;
};

MainWindowControls::MainWindowControls(const Widgets &widgets)
    : m_w(widgets),
      m_pollCount(std::make_unique<PacedCount>()),
      m_eventCount(std::make_unique<PacedCount>()),
      m_pacer(std::make_unique<CountPacer>(*this, widgets.window))
{
}

// Defined here, where PacedCount and CountPacer are complete types, as their unique_ptrs need.
MainWindowControls::~MainWindowControls() = default;

void MainWindowControls::showCount(PacedCount &paced, QLabel *label, std::int32_t count)
{
    // The first count, and one after a quiet interval, go straight on. If the interval were 100
    // ms, a count 30 ms after the last would be held for 70.
    if (paced.sinceShown.isValid() && paced.sinceShown.elapsed() < kCountIntervalMs) {
        paced.held = count;
        m_pacer->showWithin(kCountIntervalMs - paced.sinceShown.elapsed());
        return;
    }
    paced.held.reset();
    label->setText(QString::number(count));
    paced.sinceShown.start();
}

bool MainWindowControls::hasHeldCounts() const
{
    return m_pollCount->held || m_eventCount->held;
}

void MainWindowControls::showHeldCounts()
{
    // Both held counts go on below, so the timer has nothing left to do.
    m_pacer->stop();
    if (m_pollCount->held) {
        m_w.lblStatusMsg->setText(QString::number(*m_pollCount->held));
        m_pollCount->held.reset();
        m_pollCount->sinceShown.start();
    }
    if (m_eventCount->held) {
        m_w.lblEvents->setText(QString::number(*m_eventCount->held));
        m_eventCount->held.reset();
        m_eventCount->sinceShown.start();
    }
}

void MainWindowControls::setCaptureChecked(bool checked)
{
    m_w.mnuDbgCapture->setChecked(checked);
}

void MainWindowControls::setCaptureBoxChecked(bool checked)
{
    m_w.cbDbgCapture->setChecked(checked);
}

void MainWindowControls::setCaptureCommandEnabled(bool enabled)
{
    // On the far side the command stays off whatever the caller asks.
    m_w.mnuDbgCapture->setEnabled(enabled && !m_far);
}

void MainWindowControls::setCaptureBoxEnabled(bool enabled)
{
    m_w.cbDbgCapture->setEnabled(enabled && !m_far);
}

void MainWindowControls::setCaptureIndicator(IndicatorColour colour)
{
    Indicator::setColour(m_w.lblDbgCaptureStatus, colour);
}

void MainWindowControls::setMaxDataChecked(int item, bool checked)
{
    if (item >= 0 && item < kMaxDataItems)
        m_w.mnuDebugMax[static_cast<std::size_t>(item)]->setChecked(checked);
}

void MainWindowControls::setDeviceIndicator(IndicatorColour colour)
{
    Indicator::setColour(m_w.lblDevStatus, colour);
}

void MainWindowControls::setStatusText(std::string_view text)
{
    // The status replaces the count on the label; the next count goes on at once.
    m_pollCount->held.reset();
    // An invalid timer takes showCount past its interval check.
    m_pollCount->sinceShown.invalidate();
    m_w.lblStatusMsg->setText(fromCore(text));
}

void MainWindowControls::setCloseDeviceEnabled(bool enabled)
{
    m_w.mnuCloseDevice->setEnabled(enabled && !m_far);
}

void MainWindowControls::setCaption(std::string_view caption)
{
    // Kept without the far side's suffix, so setting it again does not add the suffix twice.
    m_caption = caption;
    m_w.window->setWindowTitle(fromCore(m_far ? m_caption + " - " + m_where : m_caption));
}

void MainWindowControls::setFarSide(std::string_view where)
{
    m_far = true;
    m_where = where;
    // Read before the timer is started below, after which it would always look active.
    m_farPolling = m_w.tmrMain->isActive();
    setCaptureCommandEnabled(false);
    setCaptureBoxEnabled(false);
    setCloseDeviceEnabled(false);
    for (QAction *item : m_w.mnuDebugMax)
        item->setEnabled(false);
    // Without an earlier setCaption, the window's present title serves as the caption.
    if (m_caption.empty())
        m_caption = m_w.window->windowTitle().toLocal8Bit().toStdString();
    setCaption(m_caption);
    m_w.tmrMain->start();
}

void MainWindowControls::showPollCount(std::int32_t count)
{
    showCount(*m_pollCount, m_w.lblStatusMsg, count);
}

void MainWindowControls::showEventCount(std::int32_t count)
{
    showCount(*m_eventCount, m_w.lblEvents, count);
}

bool MainWindowControls::isEnabled() const
{
    return m_far ? m_farPolling : m_w.tmrMain->isActive();
}

void MainWindowControls::setEnabled(bool enabled)
{
    if (m_far) {
        // Only noted, for isEnabled to report; the timer is left running.
        m_farPolling = enabled;
        return;
    }
    if (enabled)
        m_w.tmrMain->start();
    else
        m_w.tmrMain->stop();
}
