/*
 * Measures how readable a rule's colours are as a WCAG contrast ratio, computed from the relative
 * luminance of two 0xRRGGBB values.
 */
#include "record/ColourContrast.h"

#include <algorithm>
#include <cmath>

namespace highlight {

namespace {

double linear(unsigned channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(std::uint32_t rgb)
{
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

double contrastRatio(std::uint32_t a, std::uint32_t b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Lighter over darker, so argument order does not matter: black and white give 1.05 / 0.05 =
    // 21, equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::optional<double> ruleContrast(const Rule &rule, std::uint32_t area)
{
    if (!rule.foreground && !rule.background)
        return std::nullopt;
    // A colour the rule leaves unset is replaced by the plain text colour or the area's.
    const std::uint32_t text = rule.foreground ? rule.foreground->toRgb() : kPlainText;
    const std::uint32_t behind = rule.background ? rule.background->toRgb() : area;
    return contrastRatio(text, behind);
}

} // namespace highlight
