#pragma once

#include "capture/DebugDecoder.h"
#include "capture/TokenTable.h"
#include "record/RecordingFormat.h"
#include "record/RecordingReader.h"

#include <cstdint>
#include <span>
#include <string_view>

// Decodes a recording again, record by record, with a token table: the
// firmware's lines as a live run made them (each with the time of the read
// that completed it), the events and the reader's problems, in the file's
// order. The caller paces it (step() one record at a time).
class RecordingPlayer final : private LineListener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void sessionStarted(const RecordingSession &) {}
        virtual void read(RecordTimeUs, std::span<const std::uint8_t>) {}
        virtual void line(RecordTimeUs, std::string_view) {}
        virtual void event(const RecordingEvent &) {}
        // The run ended here: the unfinished line comes next, then the event.
        virtual void ending(RecordTimeUs) {}
        virtual void problem(const RecordingProblem &) {}
    };

    RecordingPlayer(std::span<const std::uint8_t> file, const TokenTable &table, Listener &listener);
    ~RecordingPlayer() override;
    RecordingPlayer(const RecordingPlayer &) = delete;
    RecordingPlayer &operator=(const RecordingPlayer &) = delete;

    // Handles the next record; false once the file is done (the line the
    // firmware left unfinished is handed on first).
    bool step();
    // The session being played, and the time of the record handled last.
    const RecordingSession &session() const { return m_session; }
    RecordTimeUs time() const { return m_time; }
    const RecordingReader &reader() const { return m_reader; }

private:
    void debugLine(std::string_view line) override;
    void endSession();

    RecordingReader m_reader;
    DebugDecoder m_decoder;
    Listener &m_listener;
    RecordingSession m_session;
    RecordTimeUs m_time = 0;
    bool m_done = false;
};
