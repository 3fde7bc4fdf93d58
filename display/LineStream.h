#pragma once

#include "display/ListenerList.h"

#include <cstddef>
#include <string>
#include <string_view>

// Receives complete debug lines, without their line end.
class LineListener {
public:
    virtual ~LineListener() = default;
    virtual void debugLine(std::string_view line) = 0;
};

// The firmware's complete lines, made from the pieces the decoder cuts at
// line feeds: a line ends at a line feed, or where a character would make it
// longer than kMaxLineLength (that character starts the next line), or when
// the owner ends the unfinished line at the end of a run. Every listener gets
// every line completed while it listens, whole, once and in order; the stream
// follows the unfinished line even while nobody listens, so a listener that
// comes in the middle of a line still gets that line whole.
class LineStream {
public:
    // Longest line. A firmware that stops sending line feeds would otherwise
    // grow one line without end.
    static constexpr std::size_t kMaxLineLength = 1024;

    LineStream() = default;
    LineStream(const LineStream &) = delete;
    LineStream &operator=(const LineStream &) = delete;

    void subscribe(LineListener *listener);
    void unsubscribe(LineListener *listener);
    bool hasListeners() const;

    // A piece of a line, ending the line or not.
    void take(std::string_view part, bool endLine);
    // The unfinished line's text so far is replaced by text (the line read
    // again with other token texts), then taken as a piece.
    void replaceUnfinished(std::string_view text, bool endLine)
    {
        m_unfinished.clear();
        take(text, endLine);
    }
    // Ends the unfinished line, if it has any text: the run ends.
    void endUnfinished();

    const std::string &unfinished() const { return m_unfinished; }
    // Puts back an unfinished line taken earlier (a recording decoded again
    // from a point in its middle); nobody is told.
    void restoreUnfinished(std::string_view text) { m_unfinished.assign(text); }

private:
    void deliverUnfinished();
    void deliver(std::string_view line);

    std::string m_unfinished;
    std::string m_spare;
    ListenerList<LineListener> m_listeners;
};
