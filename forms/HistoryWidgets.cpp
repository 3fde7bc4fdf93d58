/*
 * Draws a very long list of rows without storing anything for each. The table turns a viewport y
 * into a row and back by arithmetic on the scroll bar's value, the row height and a shift at the
 * end of the range; painting, hit testing, selection and cell rectangles use that pair. For each
 * cell in the area to repaint it fills in a style option and hands it to the delegate, which asks
 * the model for look and text. When rows, row height or columns change, updateGeometries sets the
 * scroll ranges again and the viewport is repainted. The scroll bar is separate and paints from a
 * kept pixmap.
 */
#include "forms/HistoryWidgets.h"

#include "display/LogLine.h"
#include "forms/HistoryModel.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

void HistoryLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool event = index.data(HistoryModel::EventRole).toBool();
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // The rules' look of the line column; none while there are no rules.
    const auto *model = qobject_cast<const HistoryModel *>(index.model());
    // The look is asked for only in the line column and only when there are rules, since asking
    // may match the row. A look also means that model is not null, which the rawText call further
    // down relies on.
    const highlight::LineLook *look = model != nullptr && index.column() == HistoryModel::LineColumn
                                              && !model->rules().empty()
                                          ? model->look(index.row())
                                          : nullptr;
    if (look != nullptr && look->plain())
        look = nullptr;
    // One background wins: the selection, then the rules' colour, then the event colour. A
    // selected row shows neither of the other two.
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    else if (look != nullptr && look->background)
        painter->fillRect(option.rect, HistoryModel::colour(*look->background));
    else if (event)
        painter->fillRect(option.rect, HistoryModel::eventBackground());
    const bool bold = event || (look != nullptr && look->bold);
    const QFont &font = bold ? m_eventFont : option.font;
    const QFontMetrics metrics(font);
    QColor pen = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    if (!selected && look != nullptr && look->foreground)
        pen = HistoryModel::colour(*look->foreground);
    // drawText at a point takes the baseline, so the text is centred by hand. With a cell at 40,
    // 20 high, and a font 16 high with ascent 12, it is 40 + 2 + 12 = 54.
    const int baseline = option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter->save();
    // The text is not elided, so without the clip a long line would run into the next column.
    painter->setClipRect(option.rect);
    painter->setFont(font);
    painter->setPen(pen);
    // Without spans the whole text goes out in one call, which spares the measuring of parts
    // below.
    if (look == nullptr || look->spans.empty()) {
        painter->drawText(QPoint(option.rect.left() + 4, baseline), index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    // The line a part at a time: the matched parts in their rules' colours.
    const std::string_view raw = model->rawText(index.row());
    int x = option.rect.left() + 4;
    const auto draw = [&](std::size_t begin, std::size_t end, const highlight::Span *span) {
        // Skips the empty gap between adjoining spans, and every part that would start right of
        // the cell.
        if (begin >= end || x > option.rect.right())
            return;
        // The spans count bytes of the raw line, so the part is cut first and only then turned
        // into its shown form.
        const std::string shown = shownLine(raw.substr(begin, end - begin));
        const QString part = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
        const QFont &partFont = span != nullptr && span->bold ? m_eventFont : font;
        // Measured in the part's own font, because a bold part can be wider and the next one
        // starts where it ends.
        const int width = QFontMetrics(partFont).horizontalAdvance(part);
        QColor partPen = pen;
        // In a selected row a span keeps its bold but not its colours, so the text stays readable
        // on the highlight.
        if (span != nullptr && !selected) {
            if (span->background)
                painter->fillRect(QRect(x, option.rect.top(), width, option.rect.height()),
                                  HistoryModel::colour(*span->background));
            if (span->foreground)
                partPen = HistoryModel::colour(*span->foreground);
        }
        painter->setFont(partFont);
        painter->setPen(partPen);
        painter->drawText(QPoint(x, baseline), part);
        x += width;
    };
    // For a line of 20 bytes with spans 3-7 and 7-10 this draws 0-3 plain, 3-7, nothing for the
    // gap, 7-10, and 10-20 plain after the loop. It counts on the spans coming in ascending order.
    std::size_t at = 0;
    for (const highlight::Span &span : look->spans) {
        draw(at, span.begin, nullptr);
        draw(span.begin, span.end, &span);
        at = span.end;
    }
    draw(at, raw.size(), nullptr);
    painter->restore();
}

namespace {

// A row's place in the viewport, kept inside what a widget's coordinates hold
// (a row a hundred million lines away is far off either way).
int clampedY(qint64 y)
{
    // Half of what an int holds, so adding a row height to a clamped y cannot overflow.
    constexpr qint64 far = qint64(1) << 30;
    return static_cast<int>(std::clamp(y, -far, far));
}

// Rounds down where C++ division rounds toward zero: -1 by 20 gives -1, not 0, and -21 gives -2. b
// must be positive.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

HistoryTable::HistoryTable(QWidget *parent) : QAbstractItemView(parent)
{
    m_header = new QHeaderView(Qt::Horizontal, this);
    m_header->setSectionsClickable(true);
    m_header->setHighlightSections(true);
    // A new width changes the header's length, from which the horizontal scroll range is taken.
    connect(m_header, &QHeaderView::sectionResized, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    connect(m_header, &QHeaderView::sectionMoved, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    connect(m_header, &QHeaderView::geometriesChanged, this, [this] { updateGeometries(); });
    setHorizontalScrollMode(ScrollPerPixel);
    // Per item makes the vertical bar's value a row number, while the horizontal one counts
    // pixels.
    setVerticalScrollMode(ScrollPerItem);
}

void HistoryTable::setModel(QAbstractItemModel *model)
{
    // Cuts the old model's connections to this view, or its rows would go on laying out a table
    // that no longer shows them.
    if (this->model() != nullptr)
        disconnect(this->model(), nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    m_header->setModel(model);
    if (model != nullptr) {
        // Removed rows are handled after the event, when the model's count is already the new one.
        // Inserts and resets come through the overrides below.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { rowsChanged(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { rowsChanged(); });
    }
    rowsChanged();
}

void HistoryTable::setRowHeight(int height)
{
    // The height is a divisor in rowsInSight and rowOfY, so it must not be 0.
    m_rowHeight = std::max(1, height);
    rowsChanged();
}

int HistoryTable::rowCount() const
{
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

int HistoryTable::rowsInSight() const
{
    return std::max(1, viewport()->height() / m_rowHeight);
}

int HistoryTable::topRow() const
{
    return verticalScrollBar()->value();
}

int HistoryTable::bottomShift() const
{
    // Scrolled to the end, the last row stands on the bottom edge, as a
    // table's does, and the top row is cut instead.
    const QScrollBar *bar = verticalScrollBar();
    // When every row fits, the maximum is 0 and the rows start at the top edge unshifted.
    if (bar->maximum() == 0 || bar->value() != bar->maximum())
        return 0;
    // With a viewport of 210 and rows of 20, ten rows fit and the shift is 10. Of 100 rows, row 90
    // then stands at 10, row 99 ends on the bottom edge, and row 89 shows its lower half above
    // them.
    return viewport()->height() - rowsInSight() * m_rowHeight;
}

// The result can lie before the first row or past the last, so callers check or clamp it. With top
// row 90 and shift 10, y 5 gives 90 + floorDiv(-5, 20) = 89, the cut row.
qint64 HistoryTable::rowOfY(int y) const
{
    return qint64(topRow()) + floorDiv(qint64(y) - bottomShift(), m_rowHeight);
}

// Inverse of rowOfY, giving a row's top edge. It is 64 bits wide because 200 million rows of 20
// pixels are beyond an int.
qint64 HistoryTable::yOfRow(qint64 row) const
{
    return (row - topRow()) * m_rowHeight + bottomShift();
}

int HistoryTable::rowAt(int y) const
{
    if (y < 0 || y >= viewport()->height())
        return -1;
    const qint64 row = rowOfY(y);
    return row >= 0 && row < rowCount() ? static_cast<int>(row) : -1;
}

int HistoryTable::columnAt(int x) const
{
    // The header answers with the model's column, wherever the user has moved it, or -1 beside the
    // columns.
    return m_header->logicalIndexAt(x);
}

int HistoryTable::columnViewportPosition(int column) const
{
    return m_header->sectionViewportPosition(column);
}

int HistoryTable::columnWidth(int column) const
{
    return m_header->sectionSize(column);
}

void HistoryTable::setColumnWidth(int column, int width)
{
    m_header->resizeSection(column, width);
}

bool HistoryTable::isColumnHidden(int column) const
{
    return m_header->isSectionHidden(column);
}

void HistoryTable::setColumnHidden(int column, bool hide)
{
    m_header->setSectionHidden(column, hide);
    updateGeometries();
    viewport()->update();
}

std::vector<std::pair<int, int>> HistoryTable::selectedRowRuns() const
{
    std::vector<std::pair<int, int>> runs;
    if (selectionModel() == nullptr)
        return runs;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        // A range of hidden columns only selects nothing the user sees.
        bool shown = false;
        for (int column = range.left(); column <= range.right() && !shown; ++column)
            shown = !isColumnHidden(column);
        if (shown && range.top() >= 0)
            runs.emplace_back(range.top(), range.bottom());
    }
    // Sorted by first row, so that each run need only be compared with the last merged one.
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &run : runs) {
        // Adjoining runs join as well as overlapping ones: (1,3), (4,4) and (5,6) become (1,6).
        if (!merged.empty() && run.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, run.second);
        else
            merged.push_back(run);
    }
    return merged;
}

QRect HistoryTable::visualRect(const QModelIndex &index) const
{
    // A hidden column or an index of another model has no rectangle; a row out of sight still gets
    // one, outside the viewport.
    if (!index.isValid() || index.model() != model() || isColumnHidden(index.column()))
        return {};
    const int y = clampedY(yOfRow(index.row()));
    return {columnViewportPosition(index.column()), y, columnWidth(index.column()), m_rowHeight};
}

void HistoryTable::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int sight = rowsInSight();
    const int top = topRow();
    int wanted = top;
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            wanted = row;
        else if (row >= top + sight)
            wanted = row - sight + 1;
        break;
    case PositionAtTop:
        wanted = row;
        break;
    case PositionAtBottom:
        wanted = row - sight + 1;
        break;
    case PositionAtCenter:
        wanted = row - sight / 2;
        break;
    }
    // The scroll bar itself keeps the value within its maximum.
    verticalScrollBar()->setValue(std::max(0, wanted));
}

QModelIndex HistoryTable::indexAt(const QPoint &point) const
{
    const int row = rowAt(point.y());
    const int column = columnAt(point.x());
    if (row < 0 || column < 0 || model() == nullptr)
        return {};
    return model()->index(row, column, rootIndex());
}

QModelIndex HistoryTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int rows = rowCount();
    if (rows == 0 || model() == nullptr)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current row, up and down go to the top row in sight and paging starts from there,
    // so the view does not jump to the start of the history.
    int row = current.isValid() ? current.row() : -1;
    const int column = current.isValid() ? current.column() : m_header->logicalIndex(0);
    const bool toEnds = modifiers.testFlag(Qt::ControlModifier);
    switch (action) {
    case MoveUp:
    case MovePrevious:
        row = row < 0 ? topRow() : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = row < 0 ? topRow() : row + 1;
        break;
    case MovePageUp:
        row = (row < 0 ? topRow() : row) - rowsInSight();
        break;
    case MovePageDown:
        row = (row < 0 ? topRow() : row) + rowsInSight();
        break;
    // Home and End leave the row as it is unless Ctrl is held or there is no current row.
    case MoveHome:
        if (toEnds || row < 0)
            row = 0;
        break;
    case MoveEnd:
        if (toEnds || row < 0)
            row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        if (row < 0)
            return {};
        break;
    }
    // Steps past either end stop at the first or last row.
    return model()->index(std::clamp(row, 0, rows - 1), std::max(0, column), rootIndex());
}

int HistoryTable::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int HistoryTable::verticalOffset() const
{
    // Only ever taken as a difference (where a drag began against where the
    // view stands now): it may wrap around for rows far down.
    return static_cast<int>(static_cast<std::uint32_t>(qint64(topRow()) * m_rowHeight));
}

bool HistoryTable::isIndexHidden(const QModelIndex &index) const
{
    return isColumnHidden(index.column());
}

void HistoryTable::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const int rows = rowCount();
    if (rows == 0 || model() == nullptr || selectionModel() == nullptr)
        return;
    // A drag upwards or to the left gives a rectangle with its edges swapped.
    const QRect area = rect.normalized();
    const auto rowOf = [this, rows](int y) { return static_cast<int>(std::clamp<qint64>(rowOfY(y), 0, rows - 1)); };
    const int columns = model()->columnCount(rootIndex());
    // Only the rows of the rectangle count: the selection runs from the first to the last column.
    // A drag beyond the rows ends at the nearest one.
    const QItemSelection selection(model()->index(rowOf(area.top()), 0, rootIndex()),
                                   model()->index(rowOf(area.bottom()), columns - 1, rootIndex()));
    selectionModel()->select(selection, command);
}

QRegion HistoryTable::visualRegionForSelection(const QItemSelection &selection) const
{
    // One row of slack at either end takes in the rows that are cut by the edges. With top row 50
    // and ten in sight, ranges touching 49 to 61 repaint the viewport, and others nothing.
    const int top = topRow() - 1;
    const int bottom = top + rowsInSight() + 2;
    for (const QItemSelectionRange &range : selection) {
        if (range.bottom() >= top && range.top() <= bottom)
            return viewport()->rect();
    }
    return {};
}

void HistoryTable::updateGeometries()
{
    // Setting the margins and the header's geometry can lead back here through resizes and the
    // header's signal; the flag ends that recursion.
    if (m_laying)
        return;
    m_laying = true;
    const int headerHeight =
        m_header->isHidden() ? 0 : std::max(m_header->minimumHeight(), m_header->sizeHint().height());
    // Set before the viewport's geometry is read, since the margins change it and with it the rows
    // in sight.
    setViewportMargins(0, headerHeight, 0, 0);
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    const int sight = rowsInSight();
    QScrollBar *down = verticalScrollBar();
    down->setSingleStep(1);
    down->setPageStep(sight);
    // The highest value is the top row of the last full page: 90 for 100 rows with ten in sight.
    down->setRange(0, std::max(0, rowCount() - sight));
    QScrollBar *across = horizontalScrollBar();
    across->setSingleStep(std::max(2, 4 * fontMetrics().horizontalAdvance(QLatin1Char('M'))));
    across->setPageStep(area.width());
    across->setRange(0, std::max(0, m_header->length() - area.width()));
    m_header->setOffset(across->value());
    m_laying = false;
    QAbstractItemView::updateGeometries();
}

void HistoryTable::scrollContentsBy(int dx, int dy)
{
    m_header->setOffset(horizontalScrollBar()->value());
    // Rows that stay in sight are moved, the rest painted; a jump paints all.
    int pixels = 0;
    const QScrollBar *bar = verticalScrollBar();
    // value() + dy is the value before the scroll. Entering or leaving the maximum switches
    // bottomShift on or off, so rows do not move by whole heights: with a shift of 10, going from
    // 89 to 90 moves row 90 from 20 to 10.
    const bool bottomMoved = dy != 0 && (bar->value() == bar->maximum() || bar->value() + dy == bar->maximum());
    if (std::abs(qint64(dy)) <= rowsInSight() && !bottomMoved)
        pixels = dy * m_rowHeight;
    else
        viewport()->update();
    QAbstractItemView::scrollContentsBy(dx, pixels);
}

void HistoryTable::paintEvent(QPaintEvent *event)
{
    const int rows = rowCount();
    if (rows == 0 || model() == nullptr)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect area = event->rect();
    // Only rows touching the area to repaint are visited, which keeps the cost apart from the
    // length of the history.
    const qint64 first = std::max<qint64>(0, rowOfY(area.top()));
    const qint64 last = std::min<qint64>(rows - 1, rowOfY(area.bottom()));
    const QModelIndex current = currentIndex();
    const QItemSelectionModel *selection = selectionModel();
    const bool enabled = isEnabled();
    for (qint64 row = first; row <= last; ++row) {
        const int y = static_cast<int>(yOfRow(row));
        // Goes by visual position and asks for the model's column, so moved columns paint where
        // the header shows them.
        for (int visual = 0; visual < m_header->count(); ++visual) {
            const int column = m_header->logicalIndex(visual);
            if (m_header->isSectionHidden(column))
                continue;
            const int x = m_header->sectionViewportPosition(column);
            const int width = m_header->sectionSize(column);
            if (x > area.right() || x + width <= area.left())
                continue;
            const QModelIndex index = model()->index(static_cast<int>(row), column, rootIndex());
            QStyleOptionViewItem cell = option;
            cell.rect = QRect(x, y, width, m_rowHeight);
            if (selection != nullptr && selection->isSelected(index))
                cell.state |= QStyle::State_Selected;
            if (enabled)
                cell.palette.setCurrentColorGroup(QPalette::Normal);
            if (index == current && hasFocus())
                cell.state |= QStyle::State_HasFocus;
            itemDelegateForIndex(index)->paint(&painter, cell, index);
        }
    }
}

void HistoryTable::focusInEvent(QFocusEvent *event)
{
    // Passes over QAbstractItemView's handler, which would choose a current cell. The repaint is
    // for the focus state paintEvent gives that cell.
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void HistoryTable::keyPressEvent(QKeyEvent *event)
{
    // Only the bare keys scroll; with a modifier they go on to the base class.
    if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
        horizontalScrollBar()->triggerAction(event->key() == Qt::Key_Left ? QAbstractSlider::SliderSingleStepSub
                                                                           : QAbstractSlider::SliderSingleStepAdd);
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void HistoryTable::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    rowsChanged();
}

void HistoryTable::reset()
{
    QAbstractItemView::reset();
    rowsChanged();
}

void HistoryTable::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    Q_UNUSED(topLeft);
    Q_UNUSED(bottomRight);
    Q_UNUSED(roles);
    // The changed range is not looked at, as a repaint costs a screenful at most.
    viewport()->update();
}

void HistoryTable::rowsChanged()
{
    updateGeometries();
    viewport()->update();
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    if (underMouse() || isSliderDown()) {
        // Dropped so that the first paint after the mouse has left draws afresh.
        m_picture = QPixmap();
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    // All that decides whether the picture still holds. The value counts only through the handle's
    // rectangle and the two ends, so in a long history a step that moves the handle by less than a
    // pixel reuses the picture.
    const Look look{size(),
                    style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                    value() == minimum(),
                    value() == maximum(),
                    int(option.state),
                    palette().cacheKey(),
                    devicePixelRatioF()};
    if (m_picture.isNull() || !(look == m_look)) {
        // Sized in device pixels: a bar of 16 by 400 at ratio 1.5 gets 24 by 600. The ratio set
        // next lets the painter work in widget coordinates.
        m_picture = QPixmap(size() * look.ratio);
        m_picture.setDevicePixelRatio(look.ratio);
        // What lies behind a scroll bar: the window's background.
        m_picture.fill(palette().color(QPalette::Window));
        QPainter painter(&m_picture);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        m_look = look;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}
