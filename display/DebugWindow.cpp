#include "display/DebugWindow.h"

#include "display/DebugWindowView.h"

#include <algorithm>

namespace {
constexpr QStringView kLineEnd = u"\r\n";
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
void DebugWindow::WriteDebugWindow(const QString &text, std::uint8_t mode, std::uint8_t lineEnd)
{
    Q_UNUSED(mode)
    QStringView rest(text);
    // Cut the text where the unfinished line would outgrow its bound; each
    // piece ends a line of its own, counted and trimmed like any other.
    for (;;) {
        const qsizetype room = std::max<qsizetype>(0, kMaxLineLength - unfinishedLineLength());
        if (rest.size() <= room)
            break;
        appendPart(rest.first(room), true);
        rest = rest.sliced(room);
    }
    appendPart(rest, lineEnd != 0);
}

void DebugWindow::appendPart(QStringView part, bool endLine)
{
    const qsizetype start = m_text.size();
    m_text += part;
    if (endLine) {
        m_text += kLineEnd;
        ++bDbgLines;
    }
    if (m_view)
        m_view->appendText(QStringView(m_text).sliced(start));
    if (bDbgLines > kMaxCompleteLines) {
        TrimDebugWindow();
        --bDbgLines;
    }
}

// The unfinished line is what follows the last CR LF; the search from the end
// never reads more than one bounded line.
qsizetype DebugWindow::unfinishedLineLength() const
{
    const qsizetype lastEnd = m_text.lastIndexOf(kLineEnd);
    return lastEnd < 0 ? m_text.size() : m_text.size() - lastEnd - kLineEnd.size();
}

void DebugWindow::TrimDebugWindow()
{
    // The first CR LF ends the first line; a line whose own text ends in CR
    // goes whole, as that CR is followed by the appended CR LF.
    const qsizetype p = m_text.indexOf(kLineEnd);
    if (p < 0)
        return;
    const qsizetype removed = p + kLineEnd.size();
    if (m_view)
        m_view->removeFront(QStringView(m_text).first(removed));
    m_text.remove(0, removed);
}

void DebugWindow::ClearDebugWindow()
{
    m_text.clear();
    bDbgLines = 0;
    if (m_view)
        m_view->clearText();
}
