/*
 * Replays the records of a source through a private Session and turns what that session tells its
 * listener into lines. start() builds the chain: the board reads the source and feeds the session,
 * and the Collector stamps each line with the board's time. step() then pulls records until its
 * time is spent or the end comes, and at the end takes the chain apart, so only the lines, the
 * problems and the table names stay for the notices.
 */
#include "core/RecordingLoad.h"

#include "core/RecordedBoard.h"
#include "core/Session.h"
#include "device/NoBoardApi.h"
#include "record/RecordSource.h"
#include "record/RecordedEvents.h"

namespace {
// The recording's board stands on no library.
NoBoardApi &noBoard()
{
    static NoBoardApi api;
    return api;
}
} // namespace

// What the session tells, into the lines: each with the time of the record
// that brought it.
class RecordingLoad::Collector final : public SessionListener {
public:
    explicit Collector(RecordingLoad &load) : m_load(load) {}
    // Set by start() only after the board is made; the callbacks read the time through it without
    // a check, so no record may be delivered before.
    RecordedBoard *board = nullptr;

    void firmwareLine(std::string_view line) override { m_load.m_lines.append(board->time(), HistoryKind::Line, line); }
    void programMessage(MessageKind, std::string_view text) override { event(text); }
    void stateChanged(const StateChange &change) override
    {
        const std::string text = deviceEventText(change.from, change.to, change.device);
        if (!text.empty())
            event(text);
    }

private:
    void event(std::string_view text)
    {
        // A member rather than a local, so that its storage is used again from one event to the
        // next.
        m_marked.assign(kEventMark);
        m_marked += text;
        m_load.m_lines.append(board->time(), HistoryKind::Event, m_marked);
    }

    RecordingLoad &m_load;
    std::string m_marked;
};

RecordingLoad::RecordingLoad(RecordingLines &lines, TokenTable table) : m_lines(lines), m_table(std::move(table)) {}

RecordingLoad::~RecordingLoad()
{
    // m_collector is declared after m_session and so destroyed before it; without this the session
    // would still hold a pointer to a dead listener.
    if (m_session && m_collector)
        m_session->removeListener(m_collector.get());
}

bool RecordingLoad::open(const std::string &path, std::string *error)
{
    std::string why;
    std::unique_ptr<FileRecords> records = FileRecords::open(path, &why);
    // Told apart by the sentence itself: this holds only while the reason matches
    // notARecordingText() to the letter.
    m_notARecording = !records && why == notARecordingText(path);
    if (!records) {
        if (error != nullptr)
            *error = why;
        return false;
    }
    start(std::move(records), 0);
    return true;
}

void RecordingLoad::openBytes(std::span<const std::uint8_t> bytes)
{
    start(std::make_unique<ByteRecords>(bytes), bytes.size());
}

void RecordingLoad::start(std::unique_ptr<RecordSource> source, std::size_t size)
{
    if (m_session && m_collector)
        m_session->removeListener(m_collector.get());
    // The old board goes first, as it was made on the session and the source that are replaced
    // below.
    m_board.reset();
    m_done = false;
    m_session = std::make_unique<Session>(noBoard(), Session::DebugArea::None);
    m_session->setTokenTable(m_table);
    m_collector = std::make_unique<Collector>(*this);
    m_session->addListener(m_collector.get());
    m_source = std::move(source);
    m_board = std::make_unique<RecordedBoard>(*m_session, *m_source);
    m_collector->board = m_board.get();
    // The text is about as long as the file: most bytes are characters.
    if (size > 0)
        m_lines.reserve(size);
}

void RecordingLoad::sessionBegins()
{
    const RecordingSession &header = m_board->header();
    m_lines.beginSession(header);
    // insert().second is true only the first time a name is seen: with table A, sessions naming B,
    // A, B, C leave B, C.
    if (!header.tokenTable.empty() && header.tokenTable != m_table.identity()
        && m_otherSeen.insert(header.tokenTable).second)
        m_otherTables.push_back(header.tokenTable);
}

bool RecordingLoad::step(std::chrono::steady_clock::duration budget)
{
    // Before anything is started there is no board, and the answer is true as well.
    if (m_done || !m_board)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // The clock is read every few records: a record costs less than a reading.
    constexpr unsigned kRecordsPerReading = 64;
    for (;;) {
        for (unsigned i = 0; i < kRecordsPerReading && !m_done; ++i) {
            switch (m_board->fetch()) {
            case RecordedBoard::Item::Session:
                m_board->deliver();
                sessionBegins();
                break;
            case RecordedBoard::Item::Problem:
                if (m_problems.size() < kKeptProblems)
                    m_problems.push_back(m_board->problem());
                // Counted past the kept ones too: of 10 problems, 8 are kept and the count says
                // 10.
                ++m_problemCount;
                break;
            case RecordedBoard::Item::End:
                m_board->deliver();
                m_done = true;
                break;
            case RecordedBoard::Item::Pending:
                // Ends this round early, as a break would only leave the switch; the deadline is
                // then checked, and with time left fetching goes on.
                i = kRecordsPerReading;
                break;
            default:
                m_board->deliver();
                break;
            }
        }
        if (m_done || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    m_lines.announce();
    if (m_done) {
        // The listener is taken off while both ends live, then the board goes before the source
        // and session it refers to.
        m_session->removeListener(m_collector.get());
        m_board.reset();
        m_source.reset();
        m_session.reset();
        m_collector.reset();
        m_lines.shrink();
    }
    return m_done;
}

double RecordingLoad::progress() const
{
    // The source is gone once loading is done, so without this a finished load would report 0.0.
    if (m_done)
        return 1.0;
    return m_source ? m_source->progress() : 0.0;
}

std::string RecordingLoad::problemNotice() const
{
    if (m_problemCount == 0)
        return {};
    std::string notice = m_problemCount == 1 ? std::string("The recording is damaged: ")
                                             : "The recording is damaged (" + std::to_string(m_problemCount)
                                                   + " places); the first: ";
    // A count above zero means that the first problem was kept, so front() exists.
    notice += m_problems.front().what;
    return notice;
}

std::string RecordingLoad::tableNotice() const
{
    if (m_otherTables.empty())
        return {};
    // A few by name: a file of many sessions may name thousands.
    constexpr std::size_t kNamed = 3;
    std::string tables;
    for (std::size_t i = 0; i < m_otherTables.size() && i < kNamed; ++i)
        tables += (tables.empty() ? "" : ", ") + m_otherTables[i];
    // Five tables A to E read "A, B, C and 2 more".
    if (m_otherTables.size() > kNamed)
        tables += " and " + std::to_string(m_otherTables.size() - kNamed) + " more";
    return "Recorded with the token table " + tables + ", decoded with " + m_table.identity()
           + ": token texts may differ from the run's";
}
