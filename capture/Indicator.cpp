#include "capture/Indicator.h"

#include <QLabel>

namespace Indicator {

void setColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
}

QColor colour(const QLabel *label)
{
    return label->palette().color(QPalette::Window);
}

} // namespace Indicator
