#pragma once

#include "console/CliOptions.h"
#include "device/ProgramMessage.h"
#include "display/LineFormat.h"
#include "record/HighlightRules.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

class JournalOutput;
class MatchActions;
class OutputWriter;

// What a message of the program's is, for stderr, JSON and the journal.
enum class CliMessage {
    Event,   // stderr as it is; JSON "event"; journal priority 5
    Warning, // stderr "warning: ..."; JSON "warning"; journal priority 4
    Error,   // stderr as it is; JSON "event"; journal priority 3
};
// A token table that does not fit warns; a failed close and a missing library
// are errors; a system notification is an event.
CliMessage cliMessageOf(MessageKind kind);

// What glintwatch-cli writes, the same for a live run and a replay: each
// firmware line (as text with its timestamp and the highlight rules'
// colours, or as JSON), the events (in JSON and the journal), the hex dump
// of each read; and whether --until or --lines has ended the run. What the
// outputs have to say (lines dropped, lines not written) is a warning.
class CliOutput {
public:
    CliOutput(const CliOptions &options, OutputWriter &out, JournalOutput *journal);
    ~CliOutput();
    CliOutput(const CliOutput &) = delete;
    CliOutput &operator=(const CliOutput &) = delete;

    // Colour stdout's lines by these rules (the file keeps them plain).
    void setColourRules(const highlight::RuleSet *rules) { m_rules = rules; }
    // The rules whose [[value]] tables --values writes and whose
    // journal_priority --journal gives a line (the run's rules, which may
    // change while it runs).
    // With --values in text, the first call writes the CSV's header.
    void setMatchRules(const highlight::RuleSet *rules);
    // The board the lines come from, for JSON and the journal.
    void setDevice(std::string device, std::string serial);

    void line(const LineTime &time, std::string_view text);
    void event(const LineTime &time, std::string_view text);
    void read(const LineTime &time, const std::uint8_t *bytes, std::size_t count);
    // A message of the program's: on stderr (even with -q), and as an event,
    // a warning or an error in JSON and the journal.
    void message(const LineTime &time, CliMessage kind, std::string_view text);
    // A warning at the time of the latest line, event or read.
    void warning(std::string_view text);

    // From here on lines are written but no longer judged.
    void setEnding(bool ending = true) { m_ending = ending; }
    // The exit status that --until or --lines asked for, once one has.
    std::optional<int> ended() const { return m_ended; }
    std::uint64_t lineCount() const { return m_lineCount; }

private:
    void stamp(std::string &out, const LineTime &time);
    void valueRows(const LineTime &time, std::string_view text);
    void valuesMember(std::string &out, std::string_view text);

    const CliOptions &m_o;
    OutputWriter &m_out;
    JournalOutput *m_journal;
    const highlight::RuleSet *m_rules = nullptr;
    const highlight::RuleSet *m_matchRules = nullptr;
    std::vector<highlight::ValueMatch> m_values;
    std::unique_ptr<MatchActions> m_actions;
    std::string m_device;
    std::string m_serial;
    std::string m_stamp;
    highlight::LineLook m_look;
    std::chrono::steady_clock::duration m_previous{};
    LineTime m_latest;
    std::optional<int> m_ended;
    bool m_linesClosed = false;
    bool m_ending = false;
    std::uint64_t m_lineCount = 0;
    std::uint64_t m_hexOffset = 0;
};
