/*
 * Filters the window's UpdateRequest events so that two paints lie at least the interval apart; a
 * held request is posted again by a single-shot timer, and m_releasing lets that one through
 * whatever the clock says.
 */
#include "forms/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

PaintPacer::PaintPacer(QWidget *window, int intervalMs)
    : QObject(window), m_window(window), m_intervalMs(intervalMs)
{
    m_release.setSingleShot(true);
    m_release.setTimerType(Qt::PreciseTimer);
    connect(&m_release, &QTimer::timeout, this, &PaintPacer::releaseRequest);
    window->installEventFilter(this);
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    if (m_releasing || !m_sinceLastPaint.isValid() || m_sinceLastPaint.elapsed() >= m_intervalMs) {
        m_releasing = false;
        m_release.stop();
        m_sinceLastPaint.start();
        return false;
    }
    // The window's repaint manager posts no further request until this one
    // is handled, so exactly one is held at a time.
    ++m_deferred;
    // With an interval of 100 ms and a paint 30 ms ago the timer runs for 70 ms; the floor of 1
    // covers time that ran out since the test above.
    if (!m_release.isActive())
        m_release.start(int(std::max<qint64>(1, m_intervalMs - m_sinceLastPaint.elapsed())));
    return true;
}

void PaintPacer::releaseRequest()
{
    m_releasing = true;
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest));
}
