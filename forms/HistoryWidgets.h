#pragma once

#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QScrollBar>
#include <QSize>
#include <QStyledItemDelegate>
#include <QAbstractItemView>
#include <QHeaderView>

#include <utility>
#include <vector>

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

// The lines as a table, painted a row at a time: it keeps nothing per row, so
// a recording of a hundred million lines costs what its screenful costs. Rows
// are all one height and it scrolls a row at a time; the columns are a header
// of their own (they can be hidden, moved and sized). It leaves its keyboard
// cursor alone when it gets the focus (an item view would put it on the first
// row and scroll there, away from the newest line that the window follows),
// and it scrolls to a row (a match, Ctrl+End, the arrow keys) up or down
// only: sideways, to a cell of the wide line column, it would take the time
// columns out of sight. Left and Right scroll sideways.
class HistoryTable : public QAbstractItemView {
public:
    explicit HistoryTable(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QHeaderView *horizontalHeader() const { return m_header; }

    void setRowHeight(int height);
    // The row at y in the viewport, or -1 where there is none.
    int rowAt(int y) const;
    int columnAt(int x) const;
    int columnViewportPosition(int column) const;
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    bool isColumnHidden(int column) const;
    void setColumnHidden(int column, bool hide);
    // The first row in sight.
    int topRow() const;
    // The rows with a selected cell, as first and last of each run, in order.
    std::vector<std::pair<int, int>> selectedRowRuns() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void reset() override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    int rowCount() const;
    // Rows wholly in sight; at least one.
    int rowsInSight() const;
    int bottomShift() const;
    qint64 rowOfY(int y) const;
    qint64 yOfRow(qint64 row) const;
    void rowsChanged();

    QHeaderView *m_header = nullptr;
    int m_rowHeight = 20;
    bool m_laying = false;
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
