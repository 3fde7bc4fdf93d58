/*
 * Three fixed colours, and functions that put a colour or an IndicatorColour on a label and read
 * it back.
 */
#pragma once

#include "capture/CaptureControls.h"

#include <QColor>

class QLabel;

// Indicator colours of the status bar.
namespace Indicator {
inline const QColor Red{255, 0, 0};
inline const QColor Green{0, 255, 0};
inline const QColor LightYellow{255, 255, 128};

void setColour(QLabel *label, const QColor &colour);
void setColour(QLabel *label, IndicatorColour colour);
QColor toColour(IndicatorColour colour);
QColor colour(const QLabel *label);
} // namespace Indicator
