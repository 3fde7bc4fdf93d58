#pragma once

// UTF-8 and Windows' UTF-16, both ways: our text is UTF-8 everywhere, the
// system's wide functions take UTF-16. Windows only; header-only, so that the
// virtual board's library and tool use it without the core.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace utf16 {

// Invalid UTF-8 turns into U+FFFD, as Windows converts it; text longer than an
// int can count is cut there.
inline std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

// A lone surrogate turns into U+FFFD.
inline std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

} // namespace utf16

#endif
