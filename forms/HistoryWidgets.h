#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QStyledItemDelegate>
#include <QTableView>

// The history window's own widgets: what it paints and how its table behaves
// where the toolkit's defaults cost too much or move what the user watches.

// Paints a cell as one line of plain text on its background. The style's
// item painting lays out, elides and decorates every cell: while the window
// follows at the full rate that was most of its cost.
class HistoryLineDelegate : public QStyledItemDelegate {
public:
    HistoryLineDelegate(const QFont &eventFont, QObject *parent) : QStyledItemDelegate(parent), m_eventFont(eventFont) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QFont m_eventFont;
};

// A table that leaves its keyboard cursor alone when it gets the focus: an
// item view puts it on the first row then, and scrolls there, away from the
// newest line that the window follows. It scrolls to a row (a match, Ctrl+End,
// the arrow keys) up or down only: sideways, to a cell of the wide line
// column, it would take the time columns out of sight.
class HistoryTable : public QTableView {
public:
    using QTableView::QTableView;

    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

protected:
    void focusInEvent(QFocusEvent *event) override;
};

// A scroll bar that keeps its last picture. The table lays its scroll bars
// out again after every batch of rows, which repaints them whether they
// changed or not, and a styled scroll bar is the costliest thing in the
// window to paint: the picture is painted again only when what it shows
// changes, and while the mouse is on it (hover and press show there).
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look {
        QSize size;
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        int state = 0;
        qint64 palette = 0;
        qreal ratio = 1;
        bool operator==(const Look &) const = default;
    };
    Look m_look;
    QPixmap m_picture;
};
