#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Paints a window at most once per interval. The poll timer changes the
// counters on every 10 ms tick, and painting them each time would cost more
// than everything else the program does while capturing. An update request
// that comes too soon after the last paint is held back and sent again when
// the interval is up; the window's dirty regions wait for it, so no change
// goes unpainted and the latest state is always what is shown.
class PaintPacer : public QObject {
    Q_OBJECT

public:
    PaintPacer(QWidget *window, int intervalMs);

    int intervalMs() const { return m_intervalMs; }
    // Update requests held back so far.
    int deferredRequests() const { return m_deferred; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void releaseRequest();

    QWidget *m_window;
    int m_intervalMs;
    int m_deferred = 0;
    bool m_releasing = false;
    QElapsedTimer m_sinceLastPaint;
    QTimer m_release;
};
