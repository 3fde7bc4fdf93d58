#include "ReferenceDebugModel.h"

#include "TokenTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

void DebugWindow::endLine()
{
    m_lines.push_back(std::move(m_open));
    m_open.clear();
    if (m_lines.size() > kKeptLines) {
        // The oldest line's storage takes the next line: a full window then
        // runs without allocating.
        m_open = std::move(m_lines.front());
        m_open.clear();
        m_lines.pop_front();
    }
}

void DebugWindow::write(std::string_view text, bool lineEnd)
{
    if (text.find('\n') != std::string_view::npos) {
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
        m_open.append(text.substr(next, fit));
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

std::string DebugWindow::text() const
{
    std::string all;
    for (const std::string &line : m_lines) {
        all += line;
        all += "\r\n";
    }
    all += m_open;
    return all;
}

void decode(DebugWindow &window, const std::uint8_t *bytes, std::int32_t count)
{
    if (bytes == nullptr || count < 1)
        return;
    const std::int32_t n = count > kLongestRead ? kLongestRead : count;
    const auto &tokens = tokenTexts();
    // Piece by piece: the window's rules hold for each character, so this is
    // the same as writing each line's text at once. A run of plain bytes is
    // its own text.
    std::int32_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b == '\n') {
            window.write({}, true);
            ++i;
        } else if (b & 0x80) {
            window.write(tokens[b & 0x7F], false);
            ++i;
        } else {
            std::int32_t end = i + 1;
            while (end < n && bytes[end] != '\n' && !(bytes[end] & 0x80))
                ++end;
            window.write(std::string_view(reinterpret_cast<const char *>(bytes + i), static_cast<std::size_t>(end - i)), false);
            i = end;
        }
    }
}

} // namespace reference
