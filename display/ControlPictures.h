#pragma once

#include <string>
#include <string_view>

// Debug text made safe to show outside the GUI (a terminal, a log file), by
// the GUI's own rules: every character below 0x20 (NUL, tab, a lone CR, ESC
// ...) and DEL show as their Unicode control pictures (U+2400 + code, U+2421
// for DEL), so that none of them vanishes, reads as something else or drives
// the terminal. Valid UTF-8 passes unchanged, except the C1 controls
// (U+0080..U+009F) and the characters a text view takes as a break of its own
// (U+2028, U+2029, U+FDD0, U+FDD1), which become U+FFFD; so does each
// invalid byte sequence (one U+FFFD per maximal invalid part). The result is
// always valid UTF-8 with no control character in it.
std::string controlPictures(std::string_view text);
void appendControlPictures(std::string &out, std::string_view text);

// The rule for one code point, wherever debug text is shown (the GUI's text
// views apply it to their characters): its control picture, U+FFFD, or the
// code point itself. A UTF-16 surrogate passes unchanged (the GUI's strings
// hold them in pairs; UTF-8 never does).
char32_t shownCodePoint(char32_t c);
