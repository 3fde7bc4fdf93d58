#pragma once

#include "record/HighlightRules.h"

#include <optional>
#include <string>
#include <string_view>

// Highlighted lines on a terminal (glintwatch-cli). The line's bytes always go
// through control pictures (display/ControlPictures.h), so no byte of the
// firmware's reaches the terminal as a control; the only escape sequences in
// the output are the SGR sequences written here.
namespace highlight {

enum class ColourMode : std::uint8_t {
    Auto,   // colour when stdout is a terminal and NO_COLOR is not set
    Always, // colour wherever the output goes
    Never,
};

// "auto", "always" or "never"; nothing for any other word.
std::optional<ColourMode> colourModeNamed(std::string_view name);

// Whether to colour the output. noColor is NO_COLOR's value (nullptr when it
// is not set); set and not empty, it turns auto off. --color=always is the
// user's explicit choice and wins over NO_COLOR.
bool useColour(ColourMode mode, bool stdoutIsTerminal, const char *noColor);

// The line as the terminal shows it: its control pictures, with SGR sequences
// that give it the look's colours (24-bit for #rrggbb, the 8/16-colour codes
// for names) and reset at its end. The look's offsets are bytes of line; a
// span's edge inside a UTF-8 character moves to the character's start. With a
// plain look, exactly controlPictures(line). Appended to out; no line feed.
void appendAnsiLine(std::string &out, std::string_view line, const LineLook &look);
std::string ansiLine(std::string_view line, const LineLook &look);

} // namespace highlight
