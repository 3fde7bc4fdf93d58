/*
 * Turns received lines, raw reads and messages into what the user sees: plain text, JSON, CSV
 * value rows or a hex dump, appended to the buffers of an OutputWriter. Lines, events and messages
 * also go to the journal when there is one, and lines to the match actions. The latest time is
 * shared state, which stamps warnings that arrive without a time of their own. Once a line ends
 * the run, later lines are dropped, while events and messages still reach the journal.
 */
#include "console/CliOutput.h"

#include "console/CliRun.h"
#include "console/HexDump.h"
#include "console/JournalOutput.h"
#include "console/MatchActions.h"
#include "console/OutputWriter.h"
#include "display/ControlPictures.h"
#include "display/JsonLine.h"
#include "record/AnsiRender.h"

CliMessage cliMessageOf(MessageKind kind)
{
    switch (kind) {
    case MessageKind::TokenTable:
    case MessageKind::BoardLock:
    case MessageKind::Recording:
    case MessageKind::Notification:
        return CliMessage::Warning;
    case MessageKind::CloseError:
    case MessageKind::LibraryError:
        return CliMessage::Error;
    // These kinds leave the switch and become plain events, as does a value outside the
    // enumerators.
    case MessageKind::SystemNotification:
    case MessageKind::BoardState:
    case MessageKind::TokenTableChoice:
        break;
    }
    return CliMessage::Event;
}

CliOutput::CliOutput(const CliOptions &options, OutputWriter &out, JournalOutput *journal)
    : m_o(options), m_out(out), m_journal(journal)
{
    // The sink captures this object, so the destructor has to clear it: the writer is only
    // referenced here and may live on.
    m_out.setNoticeSink([this](const std::string &notice) { warning(notice); });
    if (!m_o.actions.empty())
        m_actions = std::make_unique<MatchActions>(m_o.actions, m_o.quiet);
}

CliOutput::~CliOutput()
{
    // Actions still running are given a short while, then ended.
    m_actions.reset();
    m_out.setNoticeSink({});
}


void CliOutput::setMatchRules(const highlight::RuleSet *rules)
{
    // The CSV's header goes first, once the run has its outputs (not for --list).
    if (m_matchRules == nullptr && m_o.values && m_o.format == OutputFormat::Text && !m_o.hex)
        m_out.append("time,name,value\n");
    // Only the pointer is kept, so the rule set must outlive its use here. Being non-null from now
    // on, it also stops a later call from writing the CSV header again.
    m_matchRules = rules;
}

void CliOutput::valueRows(const LineTime &time, std::string_view text)
{
    if (m_matchRules == nullptr)
        return;
    const highlight::ValueTable &table = m_matchRules->values();
    table.extract(text, &m_values);
    if (m_values.empty())
        return;
    // The time as -t gives it, iso without -t.
    const TimestampForm form = m_o.timestamps == TimestampForm::None ? TimestampForm::Iso : m_o.timestamps;
    // m_previous still holds the time of the line before, because line() updates it only after the
    // output is built.
    const std::string when = formatTimestamp(form, time, m_previous);
    std::string &out = m_out.text();
    for (const highlight::ValueMatch &m : m_values) {
        out += when;
        out += ',';
        // The name goes through CSV quoting; a line with several matches gives one row for each,
        // all with the same time.
        highlight::appendCsvField(out, table.specs()[m.spec].name);
        out += ',';
        out += highlight::valueText(m.value);
        out += '\n';
    }
}

void CliOutput::valuesMember(std::string &out, std::string_view text)
{
    // The object appendJsonLine ended, opened again for one more member.
    if (out.size() < 2)
        return;
    // Cuts the closing brace and newline, so {"a":1} plus newline becomes {"a":1 and the new
    // member can follow. The size check above keeps the subtraction from wrapping around.
    out.resize(out.size() - 2);
    out += ",\"values\":[";
    if (m_matchRules != nullptr) {
        const highlight::ValueTable &table = m_matchRules->values();
        table.extract(text, &m_values);
        bool first = true;
        for (const highlight::ValueMatch &m : m_values) {
            const highlight::ValueSpec &spec = table.specs()[m.spec];
            out += first ? "{\"name\":" : ",{\"name\":";
            first = false;
            appendJsonString(out, spec.name);
            out += ",\"value\":";
            out += highlight::valueText(m.value);
            if (!spec.unit.empty()) {
                out += ",\"unit\":";
                appendJsonString(out, spec.unit);
            }
            out += '}';
        }
    }
    // Closes the array and the reopened object. Without rules or matches the member is still
    // there, as an empty array.
    out += "]}\n";
}

void CliOutput::setDevice(std::string device, std::string serial)
{
    m_device = std::move(device);
    m_serial = std::move(serial);
}

void CliOutput::stamp(std::string &out, const LineTime &time)
{
    if (m_o.timestamps == TimestampForm::None)
        return;
    appendTimestamp(out, m_o.timestamps, time, m_previous);
    out += ' ';
}

void CliOutput::line(const LineTime &time, std::string_view text)
{
    // The line that closed the output was written in full; those after it are not counted,
    // journalled or given to actions.
    if (m_linesClosed)
        return;
    ++m_lineCount;
    if (m_o.format == OutputFormat::Json) {
        appendJsonLine(m_out.text(), time, "line", text, m_device, m_serial);
        if (m_o.values)
            valuesMember(m_out.text(), text);
    } else if (m_o.values) {
        valueRows(time, text);
    } else if (!m_o.hex) {
        // The stamp is built once, so the coloured copy and the file's copy carry the same time
        // text.
        m_stamp.clear();
        stamp(m_stamp, time);
        if (m_rules != nullptr && !m_rules->empty()) {
            // The terminal's copy gets the rules' colours; the file's stays plain.
            std::string &out = m_out.text();
            out += m_stamp;
            m_rules->match(text, &m_look);
            highlight::appendAnsiLine(out, text, m_look);
            out += '\n';
            std::string &file = m_out.fileText();
            file += m_stamp;
            appendControlPictures(file, text);
            file += '\n';
        } else {
            std::string &out = m_out.text();
            out += m_stamp;
            appendControlPictures(out, text);
            out += '\n';
        }
    }
    // Has to follow the formatting above, which needs the time of the line before.
    m_previous = time.sinceStart;
    m_latest = time;
    if (m_journal != nullptr) {
        // A rule's journal_priority, else a line's own.
        std::optional<int> priority;
        if (m_matchRules != nullptr)
            priority = m_matchRules->journalPriority(text);
        m_journal->send("line", priority ? static_cast<JournalOutput::Priority>(*priority) : JournalOutput::Info, text,
                        m_device, m_serial);
    }
    // Runs before the end checks, so the line that ends the run still triggers its actions.
    if (m_actions)
        m_actions->line(time, text, m_device, m_serial);
    if (m_ending)
        return;
    // Tested before the line limit: a line that meets both ends the run as a match and gets the
    // status line.
    if (m_o.until && m_o.until->search(text)) {
        m_linesClosed = true;
        if (!m_o.quiet)
            writeStatusLine("matched: " + std::string(text));
        m_ended = kExitDone;
    } else if (m_o.lineLimit && m_lineCount >= *m_o.lineLimit) {
        // With a limit of 3, the third line is written, the count reaches 3 and the output closes;
        // a fourth returns at the top.
        m_linesClosed = true;
        m_ended = kExitDone;
    }
}

void CliOutput::event(const LineTime &time, std::string_view text)
{
    if (text.empty())
        return;
    m_latest = time;
    // Only JSON output carries events; in the other formats they reach just the journal.
    if (m_o.format == OutputFormat::Json && !m_linesClosed)
        appendJsonLine(m_out.text(), time, "event", text, m_device, m_serial);
    if (m_journal != nullptr)
        m_journal->send("event", JournalOutput::Notice, text, m_device, m_serial);
}

void CliOutput::message(const LineTime &time, CliMessage kind, std::string_view text)
{
    if (text.empty())
        return;
    m_latest = time;
    // An error is written as a status line and named "event" in JSON; only its journal priority
    // sets it apart.
    if (kind == CliMessage::Warning)
        writeWarningLine(text);
    else
        writeStatusLine(text);
    // A reader of JSON that knows only lines and events takes a warning for
    // an event: the program's words either way.
    const std::string_view name = kind == CliMessage::Warning ? "warning" : "event";
    if (m_o.format == OutputFormat::Json && !m_linesClosed)
        appendJsonLine(m_out.text(), time, name, text, m_device, m_serial);
    if (m_journal != nullptr) {
        const auto priority = kind == CliMessage::Warning ? JournalOutput::Warning
            : kind == CliMessage::Error                   ? JournalOutput::Error
                                                          : JournalOutput::Notice;
        m_journal->send(name, priority, text, m_device, m_serial);
    }
}

void CliOutput::warning(std::string_view text)
{
    // A notice comes without a time, so it takes that of the latest line, event, message or read.
    message(m_latest, CliMessage::Warning, text);
}

void CliOutput::read(const LineTime &time, const std::uint8_t *bytes, std::size_t count)
{
    // Updated even when nothing is dumped, so that warnings are stamped with the latest activity
    // in every format.
    m_latest = time;
    if (!m_o.hex || m_linesClosed || m_o.format == OutputFormat::Json)
        return;
    std::string prefix;
    if (m_o.timestamps != TimestampForm::None)
        prefix = formatTimestamp(m_o.timestamps, time, m_previous) + " ";
    appendHexDump(m_out.text(), bytes, count, m_hexOffset, prefix);
    // Carries the offset across reads: after reads of 10 and 6 bytes, the next dump starts at 16.
    m_hexOffset += count;
}
