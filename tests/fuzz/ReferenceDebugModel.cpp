#include "ReferenceDebugModel.h"

#include "TokenTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace reference {

namespace {

using Token = tokentexts::Defined;
using tokentexts::kDefined;
using tokentexts::kUndefined;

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
