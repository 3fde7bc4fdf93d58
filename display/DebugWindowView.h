#pragma once

#include <string>
#include <string_view>

class DebugWindow;

// Something that shows the debug window's text. The window tells it each
// change as it happens, in the window's own (canonical) text: what was
// appended, what was cut from the front, that everything went. A view never
// gets the whole text again after it was attached, so it can follow at a cost
// that does not grow with what the window holds.
class DebugWindowView {
public:
    DebugWindowView() = default;
    DebugWindowView(const DebugWindowView &) = delete;
    DebugWindowView &operator=(const DebugWindowView &) = delete;
    // A view that goes away first detaches itself from its window.
    virtual ~DebugWindowView();

    // Shows this text in place of anything shown before (on attaching).
    virtual void resetText(const std::string &text) = 0;
    // This text was appended at the end (it may end in CR LF).
    virtual void appendText(std::string_view text) = 0;
    // This text, a prefix of what was shown, was cut from the front.
    virtual void removeFront(std::string_view removed) = 0;
    // All text was removed.
    virtual void clearText() = 0;

private:
    friend class DebugWindow;
    DebugWindow *m_window = nullptr;
};
