#include "core/RecordingIndex.h"

#include "core/RecordingSearch.h"

#include "core/RecordedBoard.h"
#include "device/NoBoardApi.h"
#include "record/RecordSource.h"
#include "record/RecordedEvents.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstring>
#include <functional>
#include <limits>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <cstdio>
#endif

namespace {

NoBoardApi &noBoard()
{
    static NoBoardApi api;
    return api;
}

// A checkpoint also after this many bytes of reads, so that a block of long
// reads costs no more to decode again than one of short ones.
constexpr std::size_t kBytesPerCheckpoint = 64 * 1024;

// The records of a reader, for the recording's board.
class ReaderRecords final : public RecordSource {
public:
    RecordingReader *reader = nullptr;
    // Hands the reader the next piece of its bytes when it has read those
    // it has; false when there are no more.
    std::function<bool()> refill;
    Item next() override
    {
        RecordingReader::Item item = reader->next();
        while (item == RecordingReader::Item::End && refill && refill())
            item = reader->next();
        return recordSourceItem(item);
    }
    const RecordingSession &session() const override { return reader->session(); }
    const RecordingRead &read() const override { return reader->read(); }
    const RecordingEvent &event() const override { return reader->event(); }
    const RecordingProblem &problem() const override { return reader->problem(); }
};

const RecordingSession &noSession()
{
    static const RecordingSession none = [] {
        RecordingSession s;
        s.formatVersion = 0;
        return s;
    }();
    return none;
}

} // namespace

// Where the jobs read the file's bytes: the file through a descriptor that
// lives as long as its last holder (read with pread: a file cut shorter
// meanwhile gives fewer bytes, where its mapping would fault), or bytes that
// are there as long as the readers (a copy of the file, bytes given).
class RecordingIndex::Source {
public:
    Source() = default;
    ~Source()
    {
#if !defined(_WIN32)
        if (fd >= 0)
            ::close(fd);
#endif
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // The bytes from offset into out, as many as the file holds; how many.
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const
    {
#if !defined(_WIN32)
        if (fd >= 0) {
            std::size_t got = 0;
            while (got < out.size()) {
                const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            return got;
        }
#endif
        if (offset >= bytes.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), static_cast<std::size_t>(bytes.size() - offset));
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    }

    int fd = -1;
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const std::string> copy; // what bytes is over, when the source holds it
};

// The file's bytes, mapped: the pages are the file's own, read in as they are
// used and given back by the system when memory is short.
class RecordingIndex::Map {
public:
    ~Map() { unmap(); }

    bool open(const std::string &path, std::string *error)
    {
        const auto failed = [&](int code) {
            if (error != nullptr)
                *error = "The recording " + path + " could not be read: "
                    + (code != 0 ? std::strerror(code) : "unknown error") + ".";
            return false;
        };
#if !defined(_WIN32)
        // Non-blocking: a FIFO under the name is refused, never waited on.
        m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0)
            return failed(errno);
        m_source->fd = m_fd;
        struct stat info {};
        if (::fstat(m_fd, &info) != 0)
            return failed(errno);
        if (!S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode))
                return failed(EISDIR);
            if (error != nullptr)
                *error = "The recording " + path + " could not be read: it is not a regular file.";
            return false;
        }
        return remap(static_cast<std::uint64_t>(info.st_size), error) || failed(errno);
#else
        std::FILE *file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return failed(errno);
        auto copy = std::make_shared<std::string>();
        char chunk[1 << 16];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
            copy->append(chunk, n);
        std::fclose(file);
        m_data = reinterpret_cast<const std::uint8_t *>(copy->data());
        m_size = copy->size();
        m_source->bytes = {m_data, m_size};
        m_source->copy = std::move(copy);
        return true;
#endif
    }

    // The size the file has now.
    std::uint64_t currentSize() const
    {
#if !defined(_WIN32)
        struct stat info {};
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0)
            return static_cast<std::uint64_t>(info.st_size);
#endif
        return m_size;
    }

    bool remap(std::uint64_t size, std::string * = nullptr)
    {
#if !defined(_WIN32)
        if (size == m_size && (m_data != nullptr || size == 0))
            return true;
        unmap();
        if (size == 0)
            return true;
        void *p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, m_fd, 0);
        if (p == MAP_FAILED)
            return false;
        m_data = static_cast<const std::uint8_t *>(p);
        m_size = static_cast<std::size_t>(size);
        return true;
#else
        (void)size;
        return true;
#endif
    }

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    std::shared_ptr<const Source> source() const { return m_source; }

    // The pass reads straight through; decoding again reads a block here
    // and there.
    void sequential(bool on) const
    {
#if !defined(_WIN32)
        if (m_data != nullptr)
            ::madvise(const_cast<std::uint8_t *>(m_data), m_size, on ? MADV_SEQUENTIAL : MADV_NORMAL);
#else
        (void)on;
#endif
    }

private:
    void unmap()
    {
#if !defined(_WIN32)
        if (m_data != nullptr)
            ::munmap(const_cast<std::uint8_t *>(m_data), m_size);
#endif
        m_data = nullptr;
        m_size = 0;
    }

    // The descriptor is the source's: it is closed when the source goes.
    std::shared_ptr<Source> m_source = std::make_shared<Source>();
    int m_fd = -1;
    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
};

// A session of its own that replays records: what it tells becomes lines,
// counted by the pass or kept in a block.
class RecordingIndex::Replay final : public SessionListener {
public:
    Replay(const TokenTable &table, const std::optional<TokenTableFolder> &folder)
        : session(noBoard(), Session::DebugArea::None), board(session, records)
    {
        if (folder)
            session.setTokenTables(*folder);
        else
            session.setTokenTable(table);
        session.addListener(this);
    }
    ~Replay() override { session.removeListener(this); }

    // Hands one record to the session; false at the end of the reader.
    // The session items it hands on are counted.
    RecordSource::Item next()
    {
        const RecordSource::Item item = board.fetch();
        switch (item) {
        case RecordSource::Item::Read:
            time = records.read().time;
            board.deliver();
            break;
        case RecordSource::Item::Event:
            time = records.event().time;
            board.deliver();
            break;
        case RecordSource::Item::Session:
            board.deliver();
            ++sessionCount;
            time = 0;
            break;
        default:
            break;
        }
        return item;
    }

    void firmwareLine(std::string_view line) override { add(HistoryKind::Line, line); }
    void programMessage(MessageKind, std::string_view text) override { event(text); }
    void stateChanged(const StateChange &change) override
    {
        const std::string text = deviceEventText(change.from, change.to, change.device);
        if (!text.empty())
            event(text);
    }

    Session session;
    ReaderRecords records;
    RecordedBoard board;
    RecordTimeUs time = 0;
    std::uint32_t sessionCount = 0;
    // Where the lines go: counted by the index, or kept in a block.
    RecordingIndex *index = nullptr;
    Block *block = nullptr;

private:
    std::uint32_t lineSession() const { return sessionCount > 0 ? sessionCount - 1 : 0; }
    void event(std::string_view text)
    {
        m_marked.assign(kEventMark);
        m_marked += text;
        add(HistoryKind::Event, m_marked);
    }
    void add(HistoryKind kind, std::string_view text)
    {
        if (block != nullptr) {
            block->begins.push_back(static_cast<std::uint32_t>(block->text.size()));
            block->text.append(text);
            block->times.push_back(time);
            block->sessions.push_back(lineSession());
            block->kinds.push_back(kind == HistoryKind::Event ? 1 : 0);
        }
        if (index != nullptr)
            index->lineCounted(lineSession(), time, kind, text);
    }

    std::string m_marked;
};

std::size_t RecordingIndex::Block::bytes() const
{
    return text.capacity() + begins.capacity() * sizeof(std::uint32_t) + times.capacity() * sizeof(RecordTimeUs)
        + sessions.capacity() * sizeof(std::uint32_t) + kinds.capacity();
}

std::string_view RecordingIndex::Block::line(std::size_t at) const
{
    const std::size_t begin = begins[at];
    const std::size_t end = at + 1 < begins.size() ? begins[at + 1] : text.size();
    return std::string_view(text).substr(begin, end - begin);
}

void RecordingIndex::Block::clear()
{
    text.clear();
    begins.clear();
    times.clear();
    sessions.clear();
    kinds.clear();
}

RecordingIndex::RecordingIndex(TokenTable table) : m_table(std::move(table)) {}

RecordingIndex::RecordingIndex(TokenTableFolder folder) : m_table(folder.startTable()), m_folder(std::move(folder)) {}

RecordingIndex::~RecordingIndex() = default;

std::span<const std::uint8_t> RecordingIndex::bytes() const
{
    return m_map ? m_map->bytes() : m_bytesGiven;
}

bool RecordingIndex::open(const std::string &path, std::string *error)
{
    auto map = std::make_unique<Map>();
    if (!map->open(path, error))
        return false;
    if (!looksLikeRecording(map->bytes())) {
        m_notARecording = true;
        if (error != nullptr)
            *error = notARecordingText(path);
        return false;
    }
    m_map = std::move(map);
    m_source = m_map->source();
    m_size = m_map->bytes().size();
    start();
    return true;
}

void RecordingIndex::openBytes(std::span<const std::uint8_t> bytes)
{
    m_map.reset();
    m_bytesGiven = bytes;
    m_size = bytes.size();
    auto source = std::make_shared<Source>();
    source->bytes = bytes;
    m_source = std::move(source);
    start();
}

void RecordingIndex::growBytes(std::span<const std::uint8_t> bytes)
{
    m_bytesGiven = bytes;
    auto source = std::make_shared<Source>();
    source->bytes = bytes;
    m_source = std::move(source);
    if (bytes.size() != m_size) {
        m_size = bytes.size();
        m_grown = true;
        m_atEnd = false;
    }
}

void RecordingIndex::start()
{
    m_openedSize = m_size;
    m_builder = std::make_unique<Replay>(m_table, m_folder);
    m_builder->index = this;
    m_reader.reset();
    m_resume = RecordingReader::Resume{};
    m_resume.session.formatVersion = 0;
    m_checkpoints.clear();
    m_firstLines.clear();
    takeCheckpoint();
}

void RecordingIndex::takeCheckpoint()
{
    Checkpoint point;
    point.reader = m_reader ? m_reader->resumePoint() : m_resume;
    point.state = m_builder->session.recordedState();
    point.firstLine = m_lineCount;
    point.sessionCount = m_builder->sessionCount;
    point.time = m_builder->time;
    m_checkpoints.push_back(std::move(point));
    m_firstLines.push_back(m_lineCount);
    m_readsSince = 0;
}

const RecordingSession &RecordingIndex::rawSession(std::uint32_t count) const
{
    return count > 0 && count <= m_rawSessions.size() ? m_rawSessions[count - 1] : noSession();
}

void RecordingIndex::sessionItem(const RecordingSession &header)
{
    m_rawSessions.push_back(header);
    // A session with no lines gives its place to the next one.
    if (!m_shownSessions.empty() && !m_lastShownHasLines)
        m_shownSessions.back() = header;
    else
        m_shownSessions.push_back(header);
    m_lastShownHasLines = false;
    // With a folder the banners pick the table: no one table is "the" one.
    if (!m_folder && !header.tokenTable.empty() && header.tokenTable != m_table.identity()
        && m_otherSeen.insert(header.tokenTable).second)
        m_otherTables.push_back(header.tokenTable);
}

void RecordingIndex::lineCounted(std::uint32_t session, RecordTimeUs time, HistoryKind kind, std::string_view text)
{
    if (m_tap != nullptr)
        m_tap->lineCounted(m_lineCount, kind, recordedLineTime(rawSession(session + 1), time), text);
    ++m_lineCount;
    m_longest = std::max(m_longest, text.size());
    // A line is of the newest session, or of the one before while a header
    // ends its unfinished line, before the new one is taken in.
    m_lastShownHasLines = true;
}

bool RecordingIndex::refresh()
{
    if (!m_map)
        return !m_atEnd;
    const std::uint64_t size = m_map->currentSize();
    if (size == m_size)
        return !m_atEnd;
    if (size < m_size) {
        // Cut shorter than it was: its pages past the new end are not read
        // again (they would fault). The lines stay those indexed; a block
        // past the end decodes as far as the file goes.
        if (m_map->remap(size))
            m_size = m_map->bytes().size();
        m_decoder.reset();
        return !m_atEnd;
    }
    if (!m_map->remap(size))
        return !m_atEnd;
    m_size = m_map->bytes().size();
    m_grown = true;
    m_atEnd = false;
    // The reader stands on the old mapping: it goes on over the new one.
    if (m_reader) {
        m_resume = m_reader->resumePoint();
        m_reader.reset();
    }
    m_decoder.reset();
    return true;
}

// The pass's next piece of the file for its reader, up to the last whole
// record in it; false at the end of the bytes the pass indexes.
bool RecordingIndex::readPassPiece()
{
    // A record longer than a piece (only damage makes one) doubles it up to
    // this; a longer one still is read through the mapping.
    constexpr std::size_t kLongestPiece = std::size_t{64} << 20;
    if (!m_reader || !m_source || m_passRead >= m_completeEnd)
        return false;
    const std::uint64_t from = m_passRead;
    const std::uint64_t left = m_completeEnd - from;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(m_passPiece, left));
    if (m_passBuffer.capacity() > 4 * std::max(want, m_passPiece))
        m_passBuffer = {};
    for (;;) {
        m_passBuffer.resize(want);
        const std::size_t got = m_source->read(from, m_passBuffer);
        const std::span<const std::uint8_t> piece = std::span<const std::uint8_t>(m_passBuffer).first(got);
        const auto lastZero = std::find(piece.rbegin(), piece.rend(), std::uint8_t{0});
        if (lastZero != piece.rend()) {
            const auto whole = static_cast<std::size_t>(piece.rend() - lastZero);
            m_reader->continueWith(piece.first(whole));
            m_passRead = from + whole;
            m_reader->setMoreToCome(m_passRead < m_completeEnd);
            return true;
        }
        if (got < want) {
            // Cut shorter meanwhile: what is left is an unfinished record.
            m_passRead = m_completeEnd;
            m_reader->setMoreToCome(false);
            m_reader->continueWith(piece);
            return got > 0;
        }
        if (want >= left || want >= kLongestPiece)
            break;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{want}, left));
    }
    m_passRead = m_completeEnd;
    m_reader->setMoreToCome(false);
    const std::span<const std::uint8_t> all = bytes();
    if (from >= all.size())
        return false;
    m_reader->continueWith(all.subspan(static_cast<std::size_t>(from),
                                       static_cast<std::size_t>(std::min<std::uint64_t>(m_completeEnd, all.size()) - from)));
    return true;
}

bool RecordingIndex::step(std::chrono::steady_clock::duration budget)
{
    if (!m_builder || m_atEnd)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    const std::span<const std::uint8_t> all = bytes();
    if (!m_reader) {
        // Only whole records: what follows the last frame's end may still be
        // on its way.
        const std::uint8_t *base = all.data();
        m_completeEnd = std::min<std::uint64_t>(m_completeEnd, all.size());
        std::uint64_t end = m_completeEnd;
        for (std::uint64_t i = all.size(); i > m_completeEnd; --i) {
            if (base[i - 1] == 0) {
                end = i;
                break;
            }
        }
        m_completeEnd = end;
        if (all.size() > m_completeEnd) {
            m_cutAt = all.size();
            m_cutFrom = m_completeEnd;
        } else {
            m_cutAt.reset();
        }
        if (m_source && m_source->fd >= 0) {
            // The file is read a piece at a time rather than through its
            // mapping: a mapped page costs more the first time it is touched
            // than reading it does, and the pass touches every one.
            m_reader = std::make_unique<RecordingReader>(std::span<const std::uint8_t>{}, m_resume.offset);
            m_reader->resume(m_resume);
            m_passRead = std::min(m_resume.offset, m_completeEnd);
            m_reader->setMoreToCome(m_passRead < m_completeEnd);
            m_builder->records.refill = [this] { return readPassPiece(); };
        } else {
            m_reader = std::make_unique<RecordingReader>(all.first(static_cast<std::size_t>(m_completeEnd)));
            m_reader->resume(m_resume);
            m_builder->records.refill = nullptr;
        }
        m_builder->records.reader = m_reader.get();
        if (m_map)
            m_map->sequential(true);
    }
    // The clock is read every few records: a record costs less than a reading.
    constexpr unsigned kRecordsPerReading = 64;
    std::size_t bytesSince = 0;
    bool end = false;
    while (!end) {
        for (unsigned i = 0; i < kRecordsPerReading && !end; ++i) {
            switch (m_builder->next()) {
            case RecordSource::Item::Session:
                sessionItem(m_reader->session());
                break;
            case RecordSource::Item::Read:
                ++m_readsSince;
                bytesSince += m_reader->read().bytes.size();
                break;
            case RecordSource::Item::Problem:
                if (m_problems.size() < kKeptProblems)
                    m_problems.push_back(m_reader->problem());
                ++m_problemCount;
                break;
            case RecordSource::Item::End:
                end = true;
                break;
            default:
                break;
            }
            if ((m_readsSince >= kReadsPerCheckpoint || bytesSince >= kBytesPerCheckpoint) && m_reader->resumable()) {
                takeCheckpoint();
                bytesSince = 0;
            }
        }
        if (end || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    Shown shown;
    if (end) {
        m_atEnd = true;
        m_resume = m_reader->resumePoint();
        m_reader.reset();
        m_passBuffer = {};
        if (m_map)
            m_map->sequential(false);
        shown.checkpoints = m_checkpoints.size();
        shown.endOffset = m_completeEnd;
        shown.lines = m_lineCount;
        const std::string &unfinished = m_builder->session.decoder.lines().unfinished();
        shown.hasTail = !unfinished.empty();
        shown.tail = unfinished;
        shown.tailTime = m_builder->time;
        shown.tailSession = m_builder->sessionCount > 0 ? m_builder->sessionCount - 1 : 0;
        if (shown.hasTail) {
            m_lastShownHasLines = true;
            m_longest = std::max(m_longest, unfinished.size());
        }
    } else {
        shown.checkpoints = m_checkpoints.size() - 1;
        shown.endOffset = m_checkpoints.back().reader.offset;
        shown.lines = m_checkpoints.back().firstLine;
    }
    // The store never shows fewer lines than it did (a file that grew much
    // at once, whose pass has not reached its last checkpoint yet).
    if (shown.lines + (shown.hasTail ? 1 : 0) >= endNumber())
        show(shown);
    return m_atEnd;
}

void RecordingIndex::show(const Shown &shown)
{
    // The blocks from the last one shown on are decoded anew: they end
    // elsewhere now.
    const std::size_t from = m_shown.checkpoints > 0 ? m_shown.checkpoints - 1 : 0;
    m_lastBlock = nullptr;
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->first >= from) {
            m_cached.erase(it->first);
            it = m_cache.erase(it);
        } else {
            ++it;
        }
    }
    m_shown = shown;
    const std::uint64_t end = endNumber();
    if (end > m_announced) {
        const std::uint64_t first = m_announced;
        m_announced = end;
        m_listeners.forEach([&](LineStoreListener &l) { l.linesAppended(first, end); });
    }
}

double RecordingIndex::progress() const
{
    if (m_atEnd || m_size == 0)
        return 1.0;
    const std::uint64_t at = m_reader ? m_reader->resumePoint().offset : m_resume.offset;
    return static_cast<double>(at) / static_cast<double>(m_size);
}

const RecordingIndex::Block &RecordingIndex::block(std::size_t index) const
{
    if (const auto found = m_cached.find(index); found != m_cached.end()) {
        m_cache.splice(m_cache.end(), m_cache, found->second);
        return *found->second->second;
    }
    if (m_cache.size() >= kCachedBlocks) {
        if (m_lastBlock == m_cache.front().second.get())
            m_lastBlock = nullptr;
        m_cached.erase(m_cache.front().first);
        m_cache.pop_front();
    }
    ++m_blocksDecoded;
    auto decoded = std::make_unique<Block>();
    const Checkpoint &point = m_checkpoints[index];
    const bool last = index + 1 >= m_shown.checkpoints;
    const std::uint64_t endOffset = last ? m_shown.endOffset : m_checkpoints[index + 1].reader.offset;
    const std::uint64_t lines = (last ? m_shown.lines : m_firstLines[index + 1]) - point.firstLine;
    if (!m_decoder)
        m_decoder = std::make_unique<Replay>(m_table, m_folder);
    decodeBlock(*m_decoder, bytes().first(static_cast<std::size_t>(std::min<std::uint64_t>(endOffset, bytes().size()))),
                0, point, rawSession(point.sessionCount), lines, last ? &m_shown : nullptr, decoded.get());
    m_cache.emplace_back(index, std::move(decoded));
    m_cached[index] = std::prev(m_cache.end());
    return *m_cache.back().second;
}

void RecordingIndex::decodeBlock(Replay &replay, std::span<const std::uint8_t> bytes, std::uint64_t base,
                                 const Checkpoint &point, const RecordingSession &session, std::uint64_t lines,
                                 const Shown *tail, Block *out)
{
    out->begins.reserve(static_cast<std::size_t>(lines) + 1);
    out->times.reserve(static_cast<std::size_t>(lines) + 1);
    out->sessions.reserve(static_cast<std::size_t>(lines) + 1);
    out->kinds.reserve(static_cast<std::size_t>(lines) + 1);
    RecordingReader reader(bytes, base);
    RecordingReader::Resume resume;
    static_cast<RecordingReader::Place &>(resume) = point.reader;
    resume.session = session;
    reader.resume(resume);
    replay.records.reader = &reader;
    replay.session.restoreRecordedState(point.state);
    replay.sessionCount = point.sessionCount;
    replay.time = point.time;
    replay.block = out;
    while (replay.next() != RecordSource::Item::End) {
    }
    replay.block = nullptr;
    replay.records.reader = nullptr;
    // Only the lines the pass counted: the rest of a block that ends
    // unfinished belongs to the next block.
    if (out->begins.size() > lines) {
        out->text.resize(out->begins[static_cast<std::size_t>(lines)]);
        out->begins.resize(static_cast<std::size_t>(lines));
        out->times.resize(static_cast<std::size_t>(lines));
        out->sessions.resize(static_cast<std::size_t>(lines));
        out->kinds.resize(static_cast<std::size_t>(lines));
    }
    if (tail != nullptr && tail->hasTail && out->begins.size() == lines) {
        out->begins.push_back(static_cast<std::uint32_t>(out->text.size()));
        out->text.append(tail->tail);
        out->times.push_back(tail->tailTime);
        out->sessions.push_back(tail->tailSession);
        out->kinds.push_back(0);
    }
}

std::unique_ptr<LineSearch> RecordingIndex::search(LineSearch::MakeTest makeTest)
{
    return std::make_unique<RecordingSearch>(*this, makeTest);
}

std::size_t RecordingIndex::blockOf(std::uint64_t number) const
{
    const auto shownEnd = m_firstLines.begin() + static_cast<std::ptrdiff_t>(m_shown.checkpoints);
    const auto after = std::upper_bound(m_firstLines.begin(), shownEnd, number);
    return after == m_firstLines.begin() ? 0 : static_cast<std::size_t>(after - m_firstLines.begin()) - 1;
}

RecordingIndex::BlockJob RecordingIndex::blockJob(std::size_t index) const
{
    BlockJob job;
    const Checkpoint &point = m_checkpoints[index];
    const bool last = index + 1 >= m_shown.checkpoints;
    job.m_point = point;
    job.m_session = rawSession(point.sessionCount);
    job.m_endOffset = std::min<std::uint64_t>(last ? m_shown.endOffset : m_checkpoints[index + 1].reader.offset,
                                              bytes().size());
    job.m_firstLine = point.firstLine;
    job.m_lines = (last ? m_shown.lines : m_firstLines[index + 1]) - point.firstLine;
    job.m_hasTail = last && m_shown.hasTail;
    if (job.m_hasTail)
        job.m_tail = m_shown;
    // The headers of the sessions the block's lines are of: from the one at
    // the checkpoint to the last before the next.
    const std::uint32_t first = point.sessionCount > 0 ? point.sessionCount - 1 : 0;
    const std::size_t end = std::min<std::size_t>(
        m_rawSessions.size(),
        index + 1 < m_checkpoints.size() ? m_checkpoints[index + 1].sessionCount : m_rawSessions.size());
    job.m_firstSession = first;
    if (end > first)
        job.m_sessions.assign(m_rawSessions.begin() + first, m_rawSessions.begin() + static_cast<std::ptrdiff_t>(end));
    job.m_source = m_source;
    return job;
}

RecordingIndex::BlockDecoder::BlockDecoder(const RecordingIndex &index)
    : m_replay(std::make_unique<Replay>(index.m_table, index.m_folder))
{
}

RecordingIndex::BlockDecoder::~BlockDecoder() = default;

void RecordingIndex::BlockJob::decode(BlockDecoder &decoder, Block *lines) const
{
    lines->clear();
    const std::uint64_t begin = m_point.reader.offset;
    const std::size_t size = static_cast<std::size_t>(m_endOffset > begin ? m_endOffset - begin : 0);
    decoder.m_bytes.resize(size);
    const std::size_t got = m_source ? m_source->read(begin, decoder.m_bytes) : 0;
    decodeBlock(*decoder.m_replay, std::span<const std::uint8_t>(decoder.m_bytes).first(got), begin, m_point,
                m_session, m_lines, m_hasTail ? &m_tail : nullptr, lines);
}

LineTime RecordingIndex::BlockJob::time(const Block &lines, std::size_t at) const
{
    // As rawSession(session + 1) tells it.
    const std::uint32_t session = lines.sessions[at];
    const RecordingSession &header = session >= m_firstSession && session - m_firstSession < m_sessions.size()
                                         ? m_sessions[session - m_firstSession]
                                         : noSession();
    return recordedLineTime(header, lines.times[at]);
}

std::pair<const RecordingIndex::Block *, std::size_t> RecordingIndex::locate(std::uint64_t number) const
{
    if (number >= endNumber() || m_shown.checkpoints == 0)
        return {nullptr, 0};
    if (m_lastBlock != nullptr && number >= m_firstLines[m_lastIndex]
        && number - m_firstLines[m_lastIndex] < m_lastBlock->begins.size())
        return {m_lastBlock, static_cast<std::size_t>(number - m_firstLines[m_lastIndex])};
    const auto shownEnd = m_firstLines.begin() + static_cast<std::ptrdiff_t>(m_shown.checkpoints);
    const auto after = std::upper_bound(m_firstLines.begin(), shownEnd, number);
    const auto index = static_cast<std::size_t>(after - m_firstLines.begin()) - 1;
    const Block &b = block(index);
    m_lastBlock = &b;
    m_lastIndex = index;
    const std::uint64_t at = number - m_firstLines[index];
    if (at >= b.begins.size())
        return {nullptr, 0};
    return {&b, static_cast<std::size_t>(at)};
}

std::string_view RecordingIndex::text(std::uint64_t number) const
{
    const auto [b, at] = locate(number);
    if (b == nullptr)
        return {};
    return b->line(at);
}

HistoryKind RecordingIndex::kind(std::uint64_t number) const
{
    const auto [b, at] = locate(number);
    return b != nullptr && b->kinds[at] != 0 ? HistoryKind::Event : HistoryKind::Line;
}

LineTime RecordingIndex::time(std::uint64_t number) const
{
    const auto [b, at] = locate(number);
    if (b == nullptr)
        return recordedLineTime(rawSession(0), 0);
    return recordedLineTime(rawSession(b->sessions[at] + 1), b->times[at]);
}

const RecordingSession &RecordingIndex::sessionOfLine(std::uint64_t number)
{
    const auto [b, at] = locate(number);
    return rawSession(b != nullptr ? b->sessions[at] + 1 : 1);
}

std::int64_t RecordingIndex::checkpointWall(std::size_t index) const
{
    const Checkpoint &point = m_checkpoints[index];
    return wallTimeUtcNs(rawSession(point.sessionCount), point.time);
}

std::optional<std::uint64_t> RecordingIndex::lineNearest(std::int64_t wallUtcNs)
{
    const std::uint64_t end = endNumber();
    if (end == 0)
        return std::nullopt;
    // The block whose checkpoint is the last before the time; times may go
    // back at a new session, so every checkpoint is looked at. A checkpoint
    // of the time itself may follow lines of that time: the block before it
    // is looked at too (where checkpoints fall depends on the pass's slices).
    std::size_t best = 0;
    std::int64_t bestWall = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < m_shown.checkpoints; ++i) {
        const std::int64_t wall = checkpointWall(i);
        if (wall < wallUtcNs && wall >= bestWall) {
            bestWall = wall;
            best = i;
        }
    }
    // The lines of that block and the next: the nearest of them.
    std::uint64_t nearest = m_firstLines[best];
    std::uint64_t nearestGap = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t last = best + 2 < m_shown.checkpoints ? m_firstLines[best + 2] : end;
    for (std::uint64_t n = m_firstLines[best]; n < last && n < end; ++n) {
        const std::int64_t wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      time(n).wall.time_since_epoch())
                                      .count();
        const std::uint64_t gap = wall >= wallUtcNs ? static_cast<std::uint64_t>(wall - wallUtcNs)
                                                    : static_cast<std::uint64_t>(wallUtcNs - wall);
        // Of lines of one time, the last when the time asked for is after
        // them, the first when it is before or at them.
        if (gap < nearestGap || (gap == nearestGap && wall < wallUtcNs)) {
            nearestGap = gap;
            nearest = n;
        }
    }
    return std::min(nearest, end - 1);
}

std::size_t RecordingIndex::memoryBytes() const
{
    std::size_t total = m_checkpoints.size() * sizeof(Checkpoint) + m_firstLines.capacity() * sizeof(std::uint64_t)
        + m_rawSessions.capacity() * sizeof(RecordingSession);
    for (const Checkpoint &point : m_checkpoints)
        total += point.state.unfinished.capacity();
    for (const auto &[index, b] : m_cache)
        total += b->bytes();
    return total;
}

std::string RecordingIndex::problemNotice() const
{
    const std::uint64_t count = problemCount();
    if (count == 0)
        return {};
    std::string notice = count == 1 ? std::string("The recording is damaged: ")
                                    : "The recording is damaged (" + std::to_string(count) + " places); the first: ";
    if (!m_problems.empty())
        notice += m_problems.front().what;
    else
        notice += "cut at byte " + std::to_string(*m_cutAt) + ": the last record (from byte "
            + std::to_string(m_cutFrom) + ") is incomplete";
    return notice;
}

std::string RecordingIndex::tableNotice() const
{
    if (m_otherTables.empty())
        return {};
    constexpr std::size_t kNamed = 3;
    std::string tables;
    for (std::size_t i = 0; i < m_otherTables.size() && i < kNamed; ++i)
        tables += (tables.empty() ? "" : ", ") + m_otherTables[i];
    if (m_otherTables.size() > kNamed)
        tables += " and " + std::to_string(m_otherTables.size() - kNamed) + " more";
    return "Recorded with the token table " + tables + ", decoded with " + m_table.identity()
        + ": token texts may differ from the run's";
}

namespace {

// "[[H:]M:]S[.fff]" as nanoseconds, or with a time of day's limits
// ("H:MM[:SS[.fff]]", the hour below 24).
std::optional<std::int64_t> clockText(std::string_view text, bool timeOfDay)
{
    std::int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::int64_t fraction = 0;
    std::size_t i = 0;
    while (count < 3) {
        const std::size_t begin = i;
        std::int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 9)
            value = value * 10 + (text[i++] - '0');
        if (i == begin)
            return std::nullopt;
        parts[count++] = value;
        if (i < text.size() && text[i] == ':') {
            ++i;
            continue;
        }
        break;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::int64_t scale = 100'000'000;
        const std::size_t begin = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            fraction += (text[i++] - '0') * scale;
            scale /= 10;
        }
        if (i == begin)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    std::int64_t hours = 0, minutes = 0, seconds = 0;
    if (count == 3) {
        hours = parts[0];
        minutes = parts[1];
        seconds = parts[2];
    } else if (count == 2) {
        if (timeOfDay) {
            hours = parts[0];
            minutes = parts[1];
        } else {
            minutes = parts[0];
            seconds = parts[1];
        }
    } else {
        if (timeOfDay)
            return std::nullopt;
        seconds = parts[0];
    }
    if (timeOfDay && (hours > 23 || minutes > 59 || seconds > 60 || (count == 2 && fraction != 0)))
        return std::nullopt;
    return ((hours * 60 + minutes) * 60 + seconds) * 1'000'000'000 + fraction;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::int64_t> goToTimeUtcNs(std::string_view text, const RecordingSession &session)
{
    text = trimmed(text);
    const std::int64_t start = clampSessionStart(session.startUtcNs);
    if (!text.empty() && text.front() == '+') {
        const std::optional<std::int64_t> offset = clockText(text.substr(1), false);
        if (!offset)
            return std::nullopt;
        return start + *offset;
    }
    const std::optional<std::int64_t> ofDay = clockText(text, true);
    if (!ofDay)
        return std::nullopt;
    constexpr std::int64_t kDayNs = 86'400'000'000'000;
    const std::int64_t zone = static_cast<std::int64_t>(session.utcOffsetMinutes) * 60'000'000'000;
    const std::int64_t localStart = start + zone;
    std::int64_t day = localStart / kDayNs * kDayNs;
    if (localStart < 0 && localStart % kDayNs != 0)
        day -= kDayNs;
    std::int64_t local = day + *ofDay;
    if (local < localStart)
        local += kDayNs;
    return local - zone;
}
