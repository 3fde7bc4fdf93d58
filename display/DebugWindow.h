#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

class DebugWindowView;

// The debug window's canonical text, with CR LF line ends, bounded to the
// 23 newest complete lines. A view (the text widget) only shows it.
class DebugWindow {
public:
    // Complete lines kept; the next one pushes out the oldest.
    static constexpr std::uint8_t kMaxCompleteLines = 23;
    // Longest unfinished line. A firmware that stops sending line feeds would
    // otherwise grow one line without end, and a text widget slows down with
    // the length of its longest line: a character that would make the
    // unfinished line longer first ends it, as a line feed would.
    static constexpr qsizetype kMaxLineLength = 1024;

    DebugWindow() = default;
    DebugWindow(const DebugWindow &) = delete;
    DebugWindow &operator=(const DebugWindow &) = delete;
    ~DebugWindow();

    void WriteDebugWindow(const QString &text, std::uint8_t mode, std::uint8_t lineEnd);
    void TrimDebugWindow();
    void ClearDebugWindow();

    const QString &text() const { return m_text; }
    // Shows the text held so far in the view, then follows every change.
    // nullptr detaches the current view.
    void setView(DebugWindowView *view);

    std::uint8_t bDbgLines = 0;

private:
    void appendPart(QStringView part, bool endLine);
    qsizetype unfinishedLineLength() const;

    QString m_text;
    DebugWindowView *m_view = nullptr;
};
