#include "console/CliOutput.h"

#include "console/CliRun.h"
#include "console/HexDump.h"
#include "console/JournalOutput.h"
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
        return CliMessage::Warning;
    case MessageKind::CloseError:
    case MessageKind::LibraryError:
        return CliMessage::Error;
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
    m_out.setNoticeSink([this](const std::string &notice) { warning(notice); });
}

CliOutput::~CliOutput()
{
    m_out.setNoticeSink({});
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
    if (m_linesClosed)
        return;
    ++m_lineCount;
    if (m_o.format == OutputFormat::Json) {
        appendJsonLine(m_out.text(), time, "line", text, m_device, m_serial);
    } else if (!m_o.hex) {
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
    m_previous = time.sinceStart;
    m_latest = time;
    if (m_journal != nullptr)
        m_journal->send("line", JournalOutput::Info, text, m_device, m_serial);
    if (m_ending)
        return;
    if (m_o.until && m_o.until->search(text)) {
        m_linesClosed = true;
        if (!m_o.quiet)
            writeStatusLine("matched: " + std::string(text));
        m_ended = kExitDone;
    } else if (m_o.lineLimit && m_lineCount >= *m_o.lineLimit) {
        m_linesClosed = true;
        m_ended = kExitDone;
    }
}

void CliOutput::event(const LineTime &time, std::string_view text)
{
    if (text.empty())
        return;
    m_latest = time;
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
    message(m_latest, CliMessage::Warning, text);
}

void CliOutput::read(const LineTime &time, const std::uint8_t *bytes, std::size_t count)
{
    m_latest = time;
    if (!m_o.hex || m_linesClosed || m_o.format == OutputFormat::Json)
        return;
    std::string prefix;
    if (m_o.timestamps != TimestampForm::None)
        prefix = formatTimestamp(m_o.timestamps, time, m_previous) + " ";
    appendHexDump(m_out.text(), bytes, count, m_hexOffset, prefix);
    m_hexOffset += count;
}
