#pragma once

#include <QString>
#include <cstdint>

class DebugWindowView;

// The debug window's canonical text, with CR LF line ends, bounded to the
// 23 newest complete lines. A view (the text widget) only shows it.
class DebugWindow {
public:
    void WriteDebugWindow(const QString &text, std::uint8_t mode, std::uint8_t lineEnd);
    void TrimDebugWindow();
    void ClearDebugWindow();

    const QString &text() const { return m_text; }
    void setView(DebugWindowView *view);

    std::uint8_t bDbgLines = 0;

private:
    QString m_text;
    DebugWindowView *m_view = nullptr;
};
