/*
 * Colours a status label through its palette's window colour, and reads that same colour back.
 */
#include "forms/Indicator.h"

#include <QLabel>

namespace Indicator {

void setColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
    // A label does not fill its background by itself; without this the new colour might not show.
    label->setAutoFillBackground(true);
}

QColor toColour(IndicatorColour colour)
{
    switch (colour) {
    case IndicatorColour::Green:
        return Green;
    case IndicatorColour::LightYellow:
        return LightYellow;
    case IndicatorColour::Red:
        break;
    }
    return Red;
}

void setColour(QLabel *label, IndicatorColour colour)
{
    setColour(label, toColour(colour));
}

QColor colour(const QLabel *label)
{
    return label->palette().color(QPalette::Window);
}

} // namespace Indicator
