#pragma once

#include "core/SessionListener.h"
#include "display/LineFormat.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct CliOptions;
class CliOutput;
class OutputWriter;
class Session;

// What glintwatch-cli makes of what its session tells, the same whatever the
// board is (the library's or a recording): the lines and events on the
// outputs, the program's messages and the status lines on stderr, the
// reasons to end, the counts for --stats.
struct RecordingSession;

class CliReport final : public SessionListener {
public:
    // How a recorded run ends shows in the recording itself: a replay says
    // "closed" at the recorded close, the live run once its output is out.
    enum class Board : std::uint8_t { Live, Recorded };

    CliReport(const CliOptions &options, Session &session, CliOutput &output, Board board)
        : m_o(options), m_session(session), m_output(output), m_board(board)
    {
    }

    // The time of what the session tells now.
    void setNow(const LineTime &now) { m_now = now; }
    const LineTime &now() const { return m_now; }
    // The board about to be opened: its item text ("Vantorix0 - VT012345")
    // and what the status line adds ("token table ..."). "opened" is said
    // when capture first goes on after it opened.
    void expectOpen(std::string item, std::string note);
    bool running() const { return m_running; }
    // At the end: "closed" while a board was being followed.
    void sayClosed();

    void status(const std::string &line) const;
    // The first reason to end decides the exit status.
    void end(int code)
    {
        if (!m_exit)
            m_exit = code;
    }
    const std::optional<int> &exit() const { return m_exit; }
    // A live run's reasons to end, looked at each turn: a stop signal, and
    // --timeout (with --until: no line matched in time). True when the run
    // ends.
    bool endsNow(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline);
    std::optional<int> &exitCode() { return m_exit; }
    std::uint64_t bytes() const { return m_bytes; }

    // The poll's rhythm, as --stats reports it (none in a replay).
    struct Ticks {
        std::uint64_t count = 0;
        std::uint64_t late = 0;
        std::chrono::steady_clock::duration maxLate{};
        std::chrono::steady_clock::duration maxTick{};
        std::chrono::steady_clock::time_point owed;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point last;
    };
    void printStats(const Ticks &ticks, const OutputWriter &out) const;

    void firmwareLine(std::string_view line) override;
    void programMessage(MessageKind kind, std::string_view text) override;
    void stateChanged(const StateChange &change) override;
    void captureChanged(bool on, std::uint8_t maxData) override;
    void debugRead(const std::uint8_t *bytes, std::int32_t count) override;
    void ending() override;

    // A recorded session begins: nothing of the one before ends it any more;
    // its board is the one the outputs name and the one "opened" names,
    // with note ("token table ...").
    void beginRecordedSession(const RecordingSession &header, std::string note);

private:
    const CliOptions &m_o;
    Session &m_session;
    CliOutput &m_output;
    Board m_board;
    LineTime m_now;
    std::optional<std::string> m_openItem;
    std::string m_openNote;
    std::string m_openedLabel;
    bool m_running = false;
    bool m_ending = false;
    std::optional<int> m_exit;
    std::uint64_t m_bytes = 0;
};
