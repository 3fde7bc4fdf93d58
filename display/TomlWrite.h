#pragma once

#include <string>
#include <string_view>

// Writing strings into our TOML files (token tables, highlight rules): the
// one place that knows TOML's string forms. Reading is toml++'s
// (display/Toml.h).
namespace tomlwrite {

// A TOML basic string ("..."): quote and backslash escaped, the control
// characters as \b \t \n \f \r or \uXXXX (DEL too), everything else as it is.
// Bytes that are not UTF-8 cannot be in a TOML file at all: each one becomes
// U+FFFD, so that the file always reads back.
std::string basicString(std::string_view text);

// The form a pattern reads best in: a literal string ('...'), where a
// backslash is just a backslash, when the text can be one (no ' and no
// control character but the tab); else the basic string.
std::string patternString(std::string_view text);

} // namespace tomlwrite
