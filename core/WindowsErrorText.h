#pragma once

#if defined(_WIN32)

#include <string>

// The system's sentence for a Windows error code (GetLastError()), as
// FormatMessageW words it, without the full stop: "Access is denied".
// "error N" when the system has none.
std::string windowsErrorText(unsigned long code);

#endif
