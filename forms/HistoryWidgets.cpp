#include "forms/HistoryWidgets.h"

#include "display/LogLine.h"
#include "forms/HistoryModel.h"

#include <QPainter>
#include <QStyleOptionSlider>

void HistoryLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool event = index.data(HistoryModel::EventRole).toBool();
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    // The rules' look of the line column; none while there are no rules.
    const auto *model = qobject_cast<const HistoryModel *>(index.model());
    const highlight::LineLook *look = model != nullptr && index.column() == HistoryModel::LineColumn
                                              && !model->rules().empty()
                                          ? model->look(index.row())
                                          : nullptr;
    if (look != nullptr && look->plain())
        look = nullptr;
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
    const int baseline = option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(font);
    painter->setPen(pen);
    if (look == nullptr || look->spans.empty()) {
        painter->drawText(QPoint(option.rect.left() + 4, baseline), index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    // The line a part at a time: the matched parts in their rules' colours.
    const std::string_view raw = model->rawText(index.row());
    int x = option.rect.left() + 4;
    const auto draw = [&](std::size_t begin, std::size_t end, const highlight::Span *span) {
        if (begin >= end || x > option.rect.right())
            return;
        const std::string shown = shownLine(raw.substr(begin, end - begin));
        const QString part = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
        const QFont &partFont = span != nullptr && span->bold ? m_eventFont : font;
        const int width = QFontMetrics(partFont).horizontalAdvance(part);
        QColor partPen = pen;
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
    std::size_t at = 0;
    for (const highlight::Span &span : look->spans) {
        draw(at, span.begin, nullptr);
        draw(span.begin, span.end, &span);
        at = span.end;
    }
    draw(at, raw.size(), nullptr);
    painter->restore();
}

void HistoryTable::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void HistoryTable::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    QScrollBar *bar = horizontalScrollBar();
    const int across = bar->value();
    QTableView::scrollTo(index, hint);
    bar->setValue(across);
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    if (underMouse() || isSliderDown()) {
        m_picture = QPixmap();
        QScrollBar::paintEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    const Look look{size(),
                    style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                    value() == minimum(),
                    value() == maximum(),
                    int(option.state),
                    palette().cacheKey(),
                    devicePixelRatioF()};
    if (m_picture.isNull() || !(look == m_look)) {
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
