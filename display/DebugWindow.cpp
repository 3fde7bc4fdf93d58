#include "display/DebugWindow.h"

#include "display/DebugWindowView.h"

#include <algorithm>

namespace {
constexpr std::string_view kCrLf = "\r\n";
}

DebugWindow::~DebugWindow()
{
    if (m_view)
        m_view->m_window = nullptr;
}

void DebugWindow::setView(DebugWindowView *view)
{
    if (m_view == view)
        return;
    if (m_view)
        m_view->m_window = nullptr;
    m_view = view;
    if (m_view) {
        if (m_view->m_window)
            m_view->m_window->setView(nullptr);
        m_view->m_window = this;
        m_view->resetText(m_text);
    }
}

// Every caller appends (mode 1), so the mode is not examined.
void DebugWindow::WriteDebugWindow(std::string_view text, std::uint8_t mode, std::uint8_t lineEnd)
{
    (void)mode;
    std::string_view rest(text);
    // Cut the text where the unfinished line would outgrow its bound; each
    // piece ends a line of its own, counted and trimmed like any other.
    for (;;) {
        const std::size_t used = unfinishedLineLength();
        const std::size_t room = used < kMaxLineLength ? kMaxLineLength - used : 0;
        if (rest.size() <= room)
            break;
        appendPart(rest.substr(0, room), true);
        rest.remove_prefix(room);
    }
    appendPart(rest, lineEnd != 0);
}

void DebugWindow::appendPart(std::string_view part, bool endLine)
{
    const std::size_t start = m_text.size();
    m_text += part;
    if (endLine) {
        m_text += kCrLf;
        m_lineStart = m_text.size();
        ++bDbgLines;
    }
    if (m_view)
        m_view->appendText(std::string_view(m_text).substr(start));
    if (bDbgLines > kMaxCompleteLines) {
        TrimDebugWindow();
        --bDbgLines;
    }
}

// The unfinished line is what follows the last line end that the window
// appended. A CR LF inside a written text (a CR of the firmware's, then a
// program message's text... never an LF: the decoder ends a line there) is
// not a line end of the window's, and the trim below removes whole lines up
// to the first CR LF, which is always one of the window's own.
std::size_t DebugWindow::unfinishedLineLength() const
{
    return m_text.size() - m_lineStart;
}

void DebugWindow::TrimDebugWindow()
{
    // The first CR LF ends the first line; a line whose own text ends in CR
    // goes whole, as that CR is followed by the appended CR LF.
    const std::size_t p = m_text.find(kCrLf);
    if (p == std::string::npos)
        return;
    const std::size_t removed = p + kCrLf.size();
    if (m_view)
        m_view->removeFront(std::string_view(m_text).substr(0, removed));
    m_text.erase(0, removed);
    m_lineStart -= std::min(removed, m_lineStart);
}

void DebugWindow::ClearDebugWindow()
{
    m_text.clear();
    m_lineStart = 0;
    bDbgLines = 0;
    if (m_view)
        m_view->clearText();
}
