#pragma once

#include "capture/TokenTable.h"
#include "capture/TokenTableFolder.h"
#include "core/Session.h"
#include "display/LineStore.h"
#include "display/ListenerList.h"
#include "record/RecordingFormat.h"
#include "record/RecordingReader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A recording's lines read on demand from its file, for files of any size.
//
// One pass over the file (step(), a slice at a time) replays it through a
// session of its own, as a live run would have told it, and keeps at every
// kReadsPerCheckpoint reads a checkpoint: where the reader stands in the
// file, everything of the session that decides the text of what follows
// (the unfinished line, the token table's checks, the board's state and
// label, capture), and the number of the first line after it. A line is
// then decoded again from the checkpoint before it: its block, the lines
// between two checkpoints, is replayed and kept in a bounded cache. The
// lines themselves are never all in memory, and neither is the file: it is
// mapped, and only the pages being decoded are read in.
//
// The file may grow while it is open (a recording still being written):
// refresh() takes in what came, and the pass goes on from where it stopped.
// Until the pass reaches the end, the lines up to its last checkpoint are
// the store's; at the end, all of them, the unfinished line last (as the end
// of a replay hands it on).
class RecordingIndex final : public LineStore {
public:
    static constexpr unsigned kReadsPerCheckpoint = 256;
    static constexpr std::size_t kCachedBlocks = 48;
    // The reader's problems kept one by one; the rest are only counted.
    static constexpr std::size_t kKeptProblems = 8;

    explicit RecordingIndex(TokenTable table);
    // Decoded with a folder of tables, picked by the banners the file holds.
    explicit RecordingIndex(TokenTableFolder folder);
    ~RecordingIndex() override;
    RecordingIndex(const RecordingIndex &) = delete;
    RecordingIndex &operator=(const RecordingIndex &) = delete;

    // Opens the file; false and a sentence in *error when it cannot be read
    // or is not a recording ("FILE is not a Glintwatch recording").
    bool open(const std::string &path, std::string *error);
    bool notARecording() const { return m_notARecording; }
    // The same over bytes that outlive the index (tests, benchmarks); more
    // of the same bytes may follow through growBytes.
    void openBytes(std::span<const std::uint8_t> bytes);
    void growBytes(std::span<const std::uint8_t> bytes);
    // The pass reads an opened file in pieces of this many bytes (1 MiB);
    // small pieces put their edges in every kind of record for the tests.
    void setPassPiece(std::size_t bytes) { m_passPiece = std::max<std::size_t>(bytes, 1); }

    // Indexes for about budget; true once everything the file holds now is
    // indexed. Tells the listeners of the lines that came.
    bool step(std::chrono::steady_clock::duration budget);
    bool indexed() const { return m_atEnd; }
    // How far the pass is through what the file holds, 0..1.
    double progress() const;
    // Looks whether the file grew (or shrank); true when there is more to
    // index. A file's size is looked at, nothing read.
    bool refresh();
    // Whether the file has grown since it was opened.
    bool hasGrown() const { return m_grown; }
    std::uint64_t fileSize() const { return m_size; }

    const TokenTable &table() const { return m_table; }
    const std::optional<TokenTableFolder> &folder() const { return m_folder; }
    // The headers of the sessions that brought lines (and of the last one,
    // lines or not), in order.
    const std::vector<RecordingSession> &sessions() const { return m_shownSessions; }
    const std::vector<RecordingProblem> &problems() const { return m_problems; }
    std::uint64_t problemCount() const { return m_problemCount + (m_cutAt ? 1 : 0); }
    const std::vector<std::string> &otherTables() const { return m_otherTables; }
    std::string problemNotice() const;
    std::string tableNotice() const;

    // The line nearest to a wall time (ns since 1970 UTC); nothing when no
    // line is indexed.
    std::optional<std::uint64_t> lineNearest(std::int64_t wallUtcNs);
    // The session header of a line.
    const RecordingSession &sessionOfLine(std::uint64_t number);

    // Bytes the index and its cache hold.
    std::size_t memoryBytes() const;
    std::size_t checkpointCount() const { return m_checkpoints.size(); }
    // The number of the first line after a checkpoint.
    std::uint64_t checkpointLine(std::size_t index) const { return m_firstLines[index]; }
    // Blocks decoded again so far (the pass not counted).
    std::uint64_t blocksDecoded() const { return m_blocksDecoded; }

    // The decoded lines of one block: their texts end to end, and for each
    // line where its text begins, its record's time, its session (the
    // session item's index) and its kind (0 a line, 1 an event).
    struct Block {
        std::string text;
        std::vector<std::uint32_t> begins;
        std::vector<RecordTimeUs> times;
        std::vector<std::uint32_t> sessions;
        std::vector<std::uint8_t> kinds;
        std::size_t bytes() const;
        std::size_t size() const { return begins.size(); }
        std::string_view line(std::size_t at) const;
        void clear();
    };
    // Blocks decoded on other threads (a pass of a reader over the whole
    // file): a job is one block as the store shows it now, and carries all
    // its decoding needs, so that the index goes on meanwhile (its pass, a
    // file that grows); a decoder is a thread's own.
    class BlockJob;
    class BlockDecoder;
    // Told of each line as the pass counts it, before the store shows it (a
    // reader that follows the pass instead of decoding its blocks again):
    // its number, kind, time (as time() tells it) and text. The unfinished
    // line at the end of the file is not told until it is finished.
    class LineTap {
    public:
        virtual ~LineTap() = default;
        virtual void lineCounted(std::uint64_t number, HistoryKind kind, const LineTime &time, std::string_view text) = 0;
    };
    // One tap or none (nullptr).
    void setTap(LineTap *tap) { m_tap = tap; }
    // The number of the next line the pass counts.
    std::uint64_t linesCounted() const { return m_lineCount; }
    // The blocks the store shows, and the one that holds a shown line.
    std::size_t shownBlocks() const { return m_shown.checkpoints; }
    std::size_t blockOf(std::uint64_t number) const;
    BlockJob blockJob(std::size_t index) const;

    // LineStore
    std::uint64_t firstNumber() const override { return 0; }
    std::uint64_t endNumber() const override { return m_shown.lines + (m_shown.hasTail ? 1 : 0); }
    std::string_view text(std::uint64_t number) const override;
    HistoryKind kind(std::uint64_t number) const override;
    LineTime time(std::uint64_t number) const override;
    std::optional<std::size_t> longestLine() const override { return m_longest; }
    std::unique_ptr<LineSearch> search(LineSearch::MakeTest makeTest) override;
    void subscribe(LineStoreListener *listener) override { m_listeners.add(listener); }
    void unsubscribe(LineStoreListener *listener) override { m_listeners.remove(listener); }

private:
    class Replay;
    class Map;
    class Source;
    friend class BlockJob;
    friend class BlockDecoder;
    struct Checkpoint {
        RecordingReader::Place reader; // its session is sessions[sessionCount - 1]
        Session::RecordedState state;
        std::uint64_t firstLine = 0;
        std::uint32_t sessionCount = 0; // session items before it
        RecordTimeUs time = 0;          // the time of the last record before it
    };
    // What the store shows: the lines up to the end of the pass, or up to
    // its last checkpoint while it is on its way.
    struct Shown {
        std::size_t checkpoints = 0;   // checkpoints whose blocks are shown
        std::uint64_t endOffset = 0;   // where the last shown block ends
        std::uint64_t lines = 0;       // lines before that end
        bool hasTail = false;          // and the unfinished line after them
        std::string tail;
        RecordTimeUs tailTime = 0;
        std::uint32_t tailSession = 0;
    };

    std::span<const std::uint8_t> bytes() const;
    // Decodes a block from its checkpoint, over bytes that end where the
    // block ends (they may begin at the checkpoint, at base), into *out:
    // the lines the pass counted, and the unfinished one last when given.
    static void decodeBlock(Replay &replay, std::span<const std::uint8_t> bytes, std::uint64_t base,
                            const Checkpoint &point, const RecordingSession &session, std::uint64_t lines,
                            const Shown *tail, Block *out);
    void start();
    void takeCheckpoint();
    bool readPassPiece();
    void sessionItem(const RecordingSession &header);
    void lineCounted(std::uint32_t session, RecordTimeUs time, HistoryKind kind, std::string_view text);
    void show(const Shown &shown);
    const Block &block(std::size_t index) const;
    std::pair<const Block *, std::size_t> locate(std::uint64_t number) const;
    std::int64_t checkpointWall(std::size_t index) const;
    const RecordingSession &rawSession(std::uint32_t count) const;

    TokenTable m_table;
    std::optional<TokenTableFolder> m_folder;
    std::unique_ptr<Map> m_map;
    std::shared_ptr<const Source> m_source; // the bytes for the jobs
    std::span<const std::uint8_t> m_bytesGiven; // openBytes
    std::uint64_t m_size = 0;                   // bytes the file holds
    std::uint64_t m_openedSize = 0;
    bool m_grown = false;
    bool m_notARecording = false;

    // The pass.
    std::unique_ptr<Replay> m_builder;
    std::unique_ptr<RecordingReader> m_reader;
    RecordingReader::Resume m_resume;  // where the pass stopped at the last end
    std::uint64_t m_completeEnd = 0;   // the end of the last whole record
    std::uint64_t m_passRead = 0;      // the bytes read for the pass's reader
    std::vector<std::uint8_t> m_passBuffer;
    std::size_t m_passPiece = 1 << 20;
    std::optional<std::uint64_t> m_cutAt;
    std::uint64_t m_cutFrom = 0;
    bool m_atEnd = false;
    unsigned m_readsSince = 0;
    std::uint64_t m_lineCount = 0;
    std::size_t m_longest = 0;
    std::uint32_t m_sessionCount = 0;
    RecordTimeUs m_lastTime = 0;

    // A deque: a checkpoint is not moved again (its strings copied) when
    // more come.
    std::deque<Checkpoint> m_checkpoints;
    std::vector<std::uint64_t> m_firstLines; // per checkpoint, for the search
    std::vector<RecordingSession> m_rawSessions; // per session item
    std::vector<RecordingSession> m_shownSessions;
    bool m_lastShownHasLines = false;
    std::uint32_t m_lastLineSession = UINT32_MAX;
    Shown m_shown;

    std::vector<RecordingProblem> m_problems;
    std::uint64_t m_problemCount = 0;
    std::vector<std::string> m_otherTables;
    std::unordered_set<std::string> m_otherSeen;

    // Decoding blocks again: a replay of its own and the cache, least
    // recently used first.
    mutable std::unique_ptr<Replay> m_decoder;
    mutable std::uint64_t m_blocksDecoded = 0;
    // The block asked for last, for lines read one after another.
    mutable const Block *m_lastBlock = nullptr;
    mutable std::size_t m_lastIndex = 0;
    mutable std::list<std::pair<std::size_t, std::unique_ptr<Block>>> m_cache;
    mutable std::unordered_map<std::size_t, decltype(m_cache)::iterator> m_cached;

    ListenerList<LineStoreListener> m_listeners;
    std::uint64_t m_announced = 0;
    LineTap *m_tap = nullptr;
};

class RecordingIndex::BlockDecoder {
public:
    // Made on the index's thread: it takes its own copy of the token tables.
    explicit BlockDecoder(const RecordingIndex &index);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;

private:
    friend class BlockJob;
    std::unique_ptr<Replay> m_replay;
    std::vector<std::uint8_t> m_bytes;
};

class RecordingIndex::BlockJob {
public:
    // The block's lines: [firstLine(), endLine()).
    std::uint64_t firstLine() const { return m_firstLine; }
    std::uint64_t endLine() const { return m_firstLine + m_lines + (m_hasTail ? 1 : 0); }
    // Decodes the block into *lines (cleared first), on any thread, with
    // that thread's decoder: the lines the store shows, as it showed them
    // when the job was made. The file's bytes are read anew: a file cut
    // shorter meanwhile gives fewer lines, never a fault.
    void decode(BlockDecoder &decoder, Block *lines) const;
    // The time of a decoded line, as the store's time() tells it.
    LineTime time(const Block &lines, std::size_t at) const;

private:
    friend class RecordingIndex;
    Checkpoint m_point;
    RecordingSession m_session; // the session at the checkpoint
    // The headers of the sessions the block's lines may have, from the
    // session item m_firstSession on.
    std::vector<RecordingSession> m_sessions;
    std::uint32_t m_firstSession = 0;
    std::shared_ptr<const Source> m_source;
    std::uint64_t m_endOffset = 0;
    std::uint64_t m_firstLine = 0;
    std::uint64_t m_lines = 0; // the lines the pass counted in the block
    bool m_hasTail = false;    // and the unfinished line at the end of the file
    Shown m_tail;
};

// "Go to time": the wall time (ns since 1970 UTC) that a person typed for a
// recording's session: a time of day, "HH:MM", "HH:MM:SS" or
// "HH:MM:SS.fff", in the session's own time zone, on the day the session
// started or the next one when that time of day had passed (a recording
// through the night); or an offset from the session's start, "+SS[.fff]",
// "+MM:SS[.fff]" or "+HH:MM:SS[.fff]". Nothing for anything else.
std::optional<std::int64_t> goToTimeUtcNs(std::string_view text, const RecordingSession &session);
