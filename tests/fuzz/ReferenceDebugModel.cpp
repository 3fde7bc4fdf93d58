#include "ReferenceDebugModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace reference {

namespace {

struct Token {
    int index;
    const char *text;
    std::size_t length; // as listed with the texts; checked on first use
};

// The firmware's predefined message texts. Blanks at the ends are part of
// the texts.
constexpr Token kDefined[] = {
    {0, "Error - VR_Set = default case: 0x", 33},
    {1, "VR_SetTest: ", 12},
    {2, "VR_SetIoConfig: 0x", 18},
    {3, "VR_SetWriteIoPorts: 0x", 22},
    {4, "VR_SetWriteI2C: ", 16},
    {5, "VR_SetWriteFastXfer: 0x", 23},
    {6, "VR_SetProperty: 0x", 18},
    {32, "Error - VR_Get = default case: 0x", 33},
    {33, "VR_GetTest: ", 12},
    {34, "VR_GetIoConfig: 0x", 18},
    {35, "VR_GetReadIoPorts: 0x", 21},
    {36, "VR_GetReadI2C: ", 15},
    {37, "VR_GetVersion: ", 15},
    {38, "VR_GetReadFastXfer: 0x", 22},
    {39, "VR_GetProperty: 0x", 18},
    {40, "VR_GetSerialId: ", 16},
    {41, "VR_GetLastError: ", 17},
    {64, "I2C_TRANS_NOADR 0x", 18},
    {65, "I2C_TRANS_8ADR 0x", 17},
    {66, "I2C_TRANS_16ADR 0x", 18},
    {67, "I2C_TRANS_NOADR_NS 0x", 21},
    {68, "I2C_TRANS_XICOR 0x", 18},
    {79, "Eeprom Nak Polling Success, Count = 0x", 38},
    {80, " no error", 9},
    {81, " invalid parameter", 18},
    {82, " default case error", 19},
    {83, " invalid state", 14},
    {84, " Invalid wValue, wValue = ", 26},
    {85, " Invalid wIndex, wIndex = ", 26},
    {86, " Invalid wLength, wLength = ", 28},
    {87, " Unexpected byte count, expected 0x", 35},
    {90, " Eeprom Table Not Valid", 23},
    {91, "Eeprom Nak Polling Failure, Count = 0x", 38},
    {92, " nak", 4},
    {93, " timeout", 8},
    {94, " busy", 5},
    {95, " bus error", 10},
    {110, "Vantorix Custom Firmware, version ", 34},
    {111, "Vantorix Standard Firmware, version ", 36},
};

constexpr const char *kUndefined = "(UnDefined Debug String Code) ";

[[noreturn]] void tableFault(const char *what, int index)
{
    std::fprintf(stderr, "reference token table is wrong: %s (index %d)\n", what, index);
    std::abort();
}

std::array<std::string, 128> buildTable()
{
    static_assert(sizeof(kDefined) / sizeof(kDefined[0]) == 39, "39 defined tokens");
    std::array<std::string, 128> table;
    table.fill(kUndefined);
    if (table[0].size() != 30)
        tableFault("undefined text is not 30 characters", -1);
    std::array<bool, 128> seen{};
    for (const Token &token : kDefined) {
        if (token.index < 0 || token.index > 127 || seen[token.index])
            tableFault("index out of range or listed twice", token.index);
        seen[token.index] = true;
        table[token.index] = token.text;
        if (table[token.index].size() != token.length)
            tableFault("text length differs from its listed length", token.index);
    }
    return table;
}

} // namespace

const std::array<std::string, 128> &tokenTexts()
{
    static const std::array<std::string, 128> table = buildTable();
    return table;
}

namespace {

// The same texts as 16-bit characters, as the decoder appends them.
const std::array<std::u16string, 128> &wideTokenTexts()
{
    static const std::array<std::u16string, 128> table = [] {
        std::array<std::u16string, 128> wide;
        for (std::size_t i = 0; i < wide.size(); ++i) {
            for (char c : tokenTexts()[i])
                wide[i].push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        }
        return wide;
    }();
    return table;
}

} // namespace

void DebugWindow::endLine()
{
    m_lines.push_back(m_open);
    m_open.clear();
    if (m_lines.size() > kKeptLines)
        m_lines.pop_front();
}

void DebugWindow::write(const std::u16string &text, bool lineEnd)
{
    if (text.find(u'\n') != std::u16string::npos) {
        std::fprintf(stderr, "reference window was given a line feed inside a text\n");
        std::abort();
    }
    // Characters go to the unfinished line; when it is full, the next one
    // first ends it.
    std::size_t next = 0;
    while (next < text.size()) {
        if (m_open.size() == kLongestLine)
            endLine();
        const std::size_t fit = std::min(kLongestLine - m_open.size(), text.size() - next);
        m_open.append(text, next, fit);
        next += fit;
    }
    if (lineEnd)
        endLine();
}

void DebugWindow::clear()
{
    m_lines.clear();
    m_open.clear();
}

std::u16string DebugWindow::text() const
{
    std::u16string all;
    for (const std::u16string &line : m_lines) {
        all += line;
        all += u"\r\n";
    }
    all += m_open;
    return all;
}

void decode(DebugWindow &window, const std::uint8_t *bytes, std::int32_t count)
{
    if (bytes == nullptr || count < 1)
        return;
    const std::int32_t n = count > kLongestRead ? kLongestRead : count;
    const auto &tokens = wideTokenTexts();
    std::u16string line;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == '\n') {
            window.write(line, true);
            line.clear();
        } else if (b & 0x80) {
            line += tokens[b & 0x7F];
        } else {
            line.push_back(static_cast<char16_t>(b));
        }
    }
    if (bytes[n - 1] != '\n')
        window.write(line, false);
}

} // namespace reference
