#include "forms/HistoryWidgets.h"

#include "forms/HistoryModel.h"

#include <QPainter>
#include <QStyleOptionSlider>

void HistoryLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool event = index.data(HistoryModel::EventRole).toBool();
    const QPalette::ColorGroup group =
        option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    if (selected)
        painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    else if (event)
        painter->fillRect(option.rect, HistoryModel::eventBackground());
    const QFont &font = event ? m_eventFont : option.font;
    const QFontMetrics metrics(font);
    painter->setFont(font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const int baseline = option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter->save();
    painter->setClipRect(option.rect);
    painter->drawText(QPoint(option.rect.left() + 4, baseline), index.data(Qt::DisplayRole).toString());
    painter->restore();
}

void HistoryTable::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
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
