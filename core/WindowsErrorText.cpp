/*
 * Asks the system for its message, converts it to a narrow string and trims its end, on Windows
 * only.
 */
#include "core/WindowsErrorText.h"

#if defined(_WIN32)

#include "device/Utf16.h"

std::string windowsErrorText(unsigned long code)
{
    wchar_t *text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer in text, hence the cast, and
    // LocalFree must release it.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 ? utf16::narrow(std::wstring_view(text, n)) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty()
           && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

#endif
