#pragma once

#include "record/HighlightRules.h"

#include <cstdint>
#include <optional>

// Whether coloured text can be read: the contrast of two colours as WCAG 2
// figures it, from their relative luminance. 1 for the same colour, 21 for
// black on white. Text wants 4.5 or more; under 3 it is hard to read.
namespace highlight {

// The backgrounds that rules colour lines on, and the text there without a
// rule's colour. The debug area (and the rules editor's preview) is light
// grey, the history and recording windows white.
constexpr std::uint32_t kDebugAreaBackground = 0xE0E0E0;
constexpr std::uint32_t kHistoryBackground = 0xFFFFFF;
constexpr std::uint32_t kPlainText = 0x000000;

constexpr double kReadableContrast = 4.5;
constexpr double kPoorContrast = 3.0;

// The relative luminance of 0xRRGGBB: 0 for black, 1 for white.
double relativeLuminance(std::uint32_t rgb);
// The contrast of two colours, in either order: 1 to 21.
double contrastRatio(std::uint32_t a, std::uint32_t b);

// The contrast of a rule's text where it lands on a window whose background
// is area: its foreground (else the plain text) on its background (else the
// area's). Nothing for a rule that sets no colour: it looks as plain text does.
std::optional<double> ruleContrast(const Rule &rule, std::uint32_t area);

} // namespace highlight
