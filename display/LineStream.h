#pragma once

#include <string>
#include <string_view>
#include <vector>

// Receives complete debug lines, without their line end.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void debugLine(std::string_view line) = 0;
};

// The debug window's complete lines, cut by the window's own rules: a line
// ends where the window appends CR LF (a line feed from the firmware, a
// message of the program's, or the bound on the length of a line), and Clear
// ends the unfinished line, whose text the window forgets but a listener
// keeps. Every listener gets every line completed while it listens, whole,
// once and in order: the stream follows the unfinished line (at most the
// window's bound on a line) even while nobody listens, so a listener that
// comes in the middle of a line still gets that line whole.
class LineStream {
public:
    LineStream() = default;
    LineStream(const LineStream &) = delete;
    LineStream &operator=(const LineStream &) = delete;

    void subscribe(LineListener *listener);
    void unsubscribe(LineListener *listener);
    bool hasListeners() const;

    // A part of a line as the window appends it, ending the line or not.
    void take(std::string_view part, bool endLine);
    // Ends the unfinished line, if it has any text: the window was cleared,
    // or the run ends.
    void endUnfinished();
    void clear() { endUnfinished(); }

    const std::string &unfinished() const { return m_unfinished; }

private:
    void deliver(std::string_view line);

    std::string m_unfinished;
    std::vector<LineListener *> m_listeners;
    bool m_delivering = false;
};
