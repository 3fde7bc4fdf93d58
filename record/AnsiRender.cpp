#include "record/AnsiRender.h"

#include "display/ControlPictures.h"

#include <algorithm>

namespace highlight {

namespace {

struct Look {
    const std::optional<Colour> *foreground = nullptr;
    const std::optional<Colour> *background = nullptr;
    bool bold = false;
};

bool plain(const Look &look)
{
    return !look.bold && !(look.foreground && *look.foreground) && !(look.background && *look.background);
}

void appendNumber(std::string &out, unsigned value)
{
    out += std::to_string(value);
}

void appendColour(std::string &out, const Colour &colour, bool background)
{
    out += ';';
    if (colour.isNamed()) {
        // 30..37 and 90..97 for the text; 40..47 and 100..107 behind it.
        const unsigned index = static_cast<unsigned>(colour.named) & 15U;
        const unsigned base = index < 8 ? (background ? 40U : 30U) : (background ? 100U : 90U);
        appendNumber(out, base + (index & 7U));
        return;
    }
    out += background ? "48;2;" : "38;2;";
    appendNumber(out, colour.r);
    out += ';';
    appendNumber(out, colour.g);
    out += ';';
    appendNumber(out, colour.b);
}

// One SGR sequence that sets exactly this look (it starts with a reset).
void appendSgr(std::string &out, const Look &look)
{
    out += "\x1b[0";
    if (look.bold)
        out += ";1";
    if (look.foreground && *look.foreground)
        appendColour(out, **look.foreground, false);
    if (look.background && *look.background)
        appendColour(out, **look.background, true);
    out += 'm';
}

bool sameLook(const Look &a, const Look &b)
{
    const auto same = [](const std::optional<Colour> *x, const std::optional<Colour> *y) {
        const bool hx = x != nullptr && x->has_value();
        const bool hy = y != nullptr && y->has_value();
        return hx == hy && (!hx || **x == **y);
    };
    return a.bold == b.bold && same(a.foreground, b.foreground) && same(a.background, b.background);
}

bool continuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// An edge at a byte of line where control pictures begin a new character:
// an edge inside a UTF-8 sequence moves back to its lead byte. (Every
// character that control pictures make is a first byte and continuation bytes
// only, so a byte that is not a continuation always begins one, and so does a
// continuation byte with no lead byte before it within reach.)
std::size_t characterStart(std::string_view line, std::size_t at)
{
    if (at == 0 || at >= line.size() || !continuation(static_cast<unsigned char>(line[at])))
        return std::min(at, line.size());
    std::size_t p = at;
    while (p > 0 && at - p < 2 && continuation(static_cast<unsigned char>(line[p - 1])))
        --p;
    if (p > 0) {
        const auto lead = static_cast<unsigned char>(line[p - 1]);
        if (lead >= 0xC2 && lead <= 0xF4)
            return p - 1;
    }
    return at;
}

} // namespace

std::optional<ColourMode> colourModeNamed(std::string_view name)
{
    if (name == "auto")
        return ColourMode::Auto;
    if (name == "always")
        return ColourMode::Always;
    if (name == "never")
        return ColourMode::Never;
    return std::nullopt;
}

bool useColour(ColourMode mode, bool stdoutIsTerminal, const char *noColor)
{
    switch (mode) {
    case ColourMode::Always: return true;
    case ColourMode::Never: return false;
    case ColourMode::Auto: break;
    }
    const bool noColorSet = noColor != nullptr && noColor[0] != '\0';
    return stdoutIsTerminal && !noColorSet;
}

void appendAnsiLine(std::string &out, std::string_view line, const LineLook &look)
{
    if (look.plain()) {
        appendControlPictures(out, line);
        return;
    }
    const Look lineLook{&look.foreground, &look.background, look.bold};
    Look current; // what the terminal shows now: nothing set
    std::size_t at = 0;
    const auto piece = [&](std::size_t end, const Look &wanted) {
        end = characterStart(line, end);
        if (end <= at)
            return;
        if (!sameLook(wanted, current)) {
            if (plain(wanted))
                out += "\x1b[0m";
            else
                appendSgr(out, wanted);
            current = wanted;
        }
        appendControlPictures(out, line.substr(at, end - at));
        at = end;
    };
    for (const Span &span : look.spans) {
        if (span.begin >= line.size())
            break;
        piece(span.begin, lineLook);
        Look spanLook = lineLook;
        if (span.foreground)
            spanLook.foreground = &span.foreground;
        if (span.background)
            spanLook.background = &span.background;
        spanLook.bold = lineLook.bold || span.bold;
        piece(std::min(span.end, line.size()), spanLook);
    }
    piece(line.size(), lineLook);
    if (!plain(current))
        out += "\x1b[0m";
}

std::string ansiLine(std::string_view line, const LineLook &look)
{
    std::string out;
    out.reserve(line.size() + 32);
    appendAnsiLine(out, line, look);
    return out;
}

} // namespace highlight
