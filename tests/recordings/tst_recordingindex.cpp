// A recording's index: every line decoded again from a checkpoint is the line
// a load from the start makes (text, kind, time), at every checkpoint's
// boundary and in any order, for files of several sessions, unplugs, the
// token table's warnings, long lines cut, lines and tokens split across
// reads; files cut or damaged midway; a file that grows while indexed; and
// the times "Go to time" takes.
#include "RecordingBytes.h"
#include "core/RecordingIndex.h"
#include "core/RecordingLoad.h"
#include "core/SessionRecording.h"
#include "device/AppState.h"
#include "core/RecordingSearch.h"
#include "core/RecordingValues.h"
#include "display/HistoryView.h"
#include "record/RecordingLines.h"
#include "record/ValuePlot.h"

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>
#include <string>
#include <vector>

namespace {

struct Line {
    std::string text;
    HistoryKind kind;
    std::int64_t wallNs;
    bool operator==(const Line &) const = default;
};

std::int64_t ns(const LineTime &time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.wall.time_since_epoch()).count();
}

Line lineOf(const LineStore &store, std::uint64_t n)
{
    return {std::string(store.text(n)), store.kind(n), ns(store.time(n))};
}

// The lines as the whole-file load makes them.
struct Reference {
    RecordingLines lines;
    std::unique_ptr<RecordingLoad> load;
};
std::unique_ptr<Reference> reference(const std::string &file, const TokenTable &table)
{
    auto ref = std::make_unique<Reference>();
    ref->load = std::make_unique<RecordingLoad>(ref->lines, table);
    ref->load->openBytes(bytesOf(file));
    while (!ref->load->step(std::chrono::seconds(10))) {
    }
    return ref;
}

void indexAll(RecordingIndex &index)
{
    while (!index.step(std::chrono::microseconds(50))) {
    }
}

// The file as a file on disk, gone with the object.
struct DiskFile {
    explicit DiskFile(const std::string &bytes)
    {
        const int fd = ::mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    ~DiskFile() { ::unlink(name); }
    char name[32] = "/tmp/recordingindexXXXXXX";
};

// The index of the file on disk, read by the pass in pieces of these many
// bytes, against the reference: the pieces' edges fall inside records,
// damaged runs and cut ends.
void expectSameFromDisk(const std::string &file, const TokenTable &table, const Reference &ref)
{
    DiskFile disk(file);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{997}, std::size_t{1} << 20}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        RecordingIndex index(table);
        index.setPassPiece(piece);
        std::string error;
        ASSERT_TRUE(index.open(disk.name, &error)) << error;
        indexAll(index);
        ASSERT_EQ(index.endNumber(), ref.lines.endNumber());
        EXPECT_EQ(index.problemCount(), ref.load->problemCount());
        EXPECT_EQ(index.problemNotice(), ref.load->problemNotice());
        EXPECT_EQ(index.tableNotice(), ref.load->tableNotice());
        EXPECT_EQ(index.checkpointCount() > 4, true);
        for (std::uint64_t n = 0; n < index.endNumber(); ++n)
            ASSERT_EQ(lineOf(index, n), lineOf(ref.lines, n)) << "line " << n;
    }
}

// Every line of the index against the reference: first at each
// checkpoint's boundary (a fresh index each time, so that the block is
// decoded from its checkpoint and not met on the way), then in a shuffled
// order through a small cache.
void expectSameLines(const std::string &file, const TokenTable &table, const char *what)
{
    SCOPED_TRACE(what);
    const auto ref = reference(file, table);
    RecordingIndex index(table);
    index.openBytes(bytesOf(file));
    indexAll(index);
    ASSERT_EQ(index.endNumber(), ref->lines.endNumber());
    EXPECT_EQ(index.problemCount(), ref->load->problemCount());
    EXPECT_EQ(index.problemNotice(), ref->load->problemNotice());
    EXPECT_EQ(index.tableNotice(), ref->load->tableNotice());
    EXPECT_EQ(index.sessions(), ref->lines.sessions());
    expectSameFromDisk(file, table, *ref);
    const std::uint64_t end = index.endNumber();
    // Blocks enough that lines are decoded from checkpoints in the middle.
    EXPECT_GT(index.checkpointCount(), 4u);
    for (std::size_t c = 0; c < index.checkpointCount(); ++c) {
        // The line after the checkpoint first, so that its block is decoded
        // from there; then the one before it, from the checkpoint before.
        const std::uint64_t at = index.checkpointLine(c);
        RecordingIndex fresh(table);
        fresh.openBytes(bytesOf(file));
        indexAll(fresh);
        for (const std::uint64_t n : {at, at + 1, at - 1}) {
            if ((at == 0 && n == at - 1) || n >= end)
                continue;
            ASSERT_EQ(lineOf(fresh, n), lineOf(ref->lines, n)) << "line " << n << " at checkpoint " << c;
        }
    }
    std::vector<std::uint64_t> order(static_cast<std::size_t>(end));
    for (std::uint64_t n = 0; n < end; ++n)
        order[static_cast<std::size_t>(n)] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const std::uint64_t n : order)
        ASSERT_EQ(lineOf(index, n), lineOf(ref->lines, n)) << "line " << n;
}

std::string bytesText(std::initializer_list<int> bytes)
{
    std::string text;
    for (const int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// Several sessions of many reads: lines split across reads, token bytes at
// every place in a read, a line longer than the line stream's bound, a
// stretch with no line feed, capture and unplug events, an undefined token
// and a banner (the table's warnings), a session that ends unfinished.
std::string manySessions(int sessions, int readsPerSession, const std::string &lastLine = "the last line, unfinished")
{
    RecordingWriter writer;
    std::mt19937 random(11);
    for (int s = 0; s < sessions; ++s) {
        RecordingSession header = testSession(s == 1 ? "Acme 2.1 (00000000)" : TokenTable::builtin().identity());
        header.startUtcNs += static_cast<std::int64_t>(s) * 3'600'000'000'000;
        header.deviceName = s % 2 ? "Vantorix" : "Other";
        writer.beginSession(header);
        RecordTimeUs t = 0;
        writer.writeEvent(RecordingEvent{t, RecordEvent::Opened, recordedStateChange(AS_IDLE, AS_ACTIVE_CONN)->argument, "Vantorix0"});
        writer.writeEvent(RecordingEvent{t, RecordEvent::CaptureOn, 8, {}});
        for (int r = 0; r < readsPerSession; ++r) {
            t += 1000 + random() % 20000;
            std::string read;
            const int kind = static_cast<int>(random() % 10);
            if (kind == 0) {
                read = "I2C read 0x" + std::to_string(r) + " NAK\n";
            } else if (kind == 1) {
                // Tokens, one of them maybe undefined by the table in use.
                read = bytesText({0x80 + static_cast<int>(random() % 128), 'x', 0x80 + static_cast<int>(random() % 128)});
            } else if (kind == 2) {
                read = std::string(300 + random() % 900, static_cast<char>('a' + r % 26)); // no line feed
            } else if (kind == 3) {
                read = "\xEF" "1.4." + std::to_string(r) + "\n";
            } else if (kind == 4 && r % 50 == 4) {
                writer.writeEvent(RecordingEvent{t, RecordEvent::Unplugged,
                                                 recordedStateChange(AS_ACTIVE_CONN, AS_ACTIVE_DISCON)->argument, "Vantorix0"});
                writer.writeEvent(RecordingEvent{t + 5, RecordEvent::Back,
                                                 recordedStateChange(AS_ACTIVE_DISCON, AS_ACTIVE_CONN)->argument, "Vantorix0"});
                continue;
            } else if (kind == 5 && r % 40 == 5) {
                writer.writeEvent(RecordingEvent{t, RecordEvent::MaxData, 64, {}});
                continue;
            } else {
                read = "value " + std::to_string(random() % 1000) + (random() % 3 ? "\n" : " ");
            }
            writeRead(writer, t, read);
        }
        if (s + 1 < sessions && s % 2 == 0)
            writeRead(writer, t + 1, "left unfinished");
    }
    writeRead(writer, 999999999, lastLine);
    return writer.bytes();
}

std::int64_t us(const LineTime &time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time.wall.time_since_epoch()).count();
}

// What the plot takes reading the store line by line, from *next to the
// store's end: the reference for the readers.
void takeLineByLine(const LineStore &store, ValuePlot &plot, std::uint64_t *next)
{
    for (; *next < store.endNumber(); ++*next) {
        if (store.kind(*next) == HistoryKind::Line)
            plot.take(us(store.time(*next)), store.text(*next));
    }
}

// Reads until the reader has every line the store holds now.
void readAll(RecordingValues &reader, const LineStore &store, ValuePlot &plot)
{
    for (int reads = 0; reader.read(plot, true) < store.endNumber(); ++reads)
        ASSERT_LT(reads, 100000) << "the reader is stuck";
}

void expectSamePoints(const ValuePlot &got, const ValuePlot &expected)
{
    ASSERT_EQ(got.seriesCount(), expected.seriesCount());
    for (std::size_t s = 0; s < got.seriesCount(); ++s) {
        const PlotSeries &a = got.series(s);
        const PlotSeries &b = expected.series(s);
        ASSERT_EQ(a.size(), b.size()) << "series " << s;
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a.at(i).timeUs, b.at(i).timeUs) << "series " << s << " point " << i;
            ASSERT_EQ(a.at(i).value, b.at(i).value) << "series " << s << " point " << i;
        }
    }
}

// The values of manySessions' lines: its "value N" lines (the last one
// unfinished), its reads of 0xN, and the device's name, which only the
// program's events (not to be plotted) hold.
highlight::ValueTable manySessionsValues()
{
    std::vector<highlight::ValueSpec> specs(3);
    specs[0].name = "value";
    specs[0].pattern = R"(^value (\d+))";
    specs[1].name = "read";
    specs[1].pattern = R"((?i)i2c READ (0x\d+))";
    specs[1].scale = 2;
    specs[2].name = "device";
    specs[2].pattern = R"(Vantorix(\d))";
    return highlight::ValueTable(specs);
}

} // namespace

TEST(RecordingIndex, LinesFromCheckpointsAreTheLinesFromTheStart)
{
    const std::string file = manySessions(4, 1500);
    expectSameLines(file, TokenTable::builtin(), "built-in table");
    // A table of the user's: its checks warn of undefined tokens and of a
    // banner of another firmware, once a session.
    expectSameLines(file, acmeTable(), "a table of the user's");
}

TEST(RecordingIndex, CutAndDamagedFiles)
{
    const std::string file = manySessions(3, 3000);
    for (const double at : {0.13, 0.5, 0.77}) {
        const std::size_t cut = static_cast<std::size_t>(static_cast<double>(file.size()) * at);
        expectSameLines(file.substr(0, cut), TokenTable::builtin(), "cut");
        std::string damaged = file;
        for (std::size_t i = cut; i < cut + 40 && i < damaged.size(); i += 7)
            damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        expectSameLines(damaged, TokenTable::builtin(), "damaged");
    }
    // A session header lost in the damage: its records belong to an unknown session.
    std::string lostHeader = file;
    const std::size_t second = lostHeader.find(std::string("\0\0", 2), 100);
    ASSERT_NE(second, std::string::npos);
    lostHeader[second + 5] = static_cast<char>(lostHeader[second + 5] ^ 0x01);
    expectSameLines(lostHeader, TokenTable::builtin(), "lost header");
}

TEST(RecordingIndex, FileThatGrowsShowsItsNewLines)
{
    const std::string file = manySessions(2, 2000);
    const auto ref = reference(file, TokenTable::builtin());
    RecordingIndex index(TokenTable::builtin());
    struct Appended final : LineStoreListener {
        void linesAppended(std::uint64_t first, std::uint64_t end) override
        {
            EXPECT_EQ(first, last);
            last = end;
        }
        std::uint64_t last = 0;
    } appended;
    index.subscribe(&appended);
    // The file as a writer leaves it at moments: some of it, ending in the
    // middle of a record.
    std::size_t size = 0;
    std::uint64_t shown = 0;
    for (const double part : {0.1, 0.35, 0.351, 0.8, 1.0}) {
        size = static_cast<std::size_t>(static_cast<double>(file.size()) * part);
        const std::span<const std::uint8_t> bytes = bytesOf(file).first(size);
        if (part == 0.1)
            index.openBytes(bytes);
        else
            index.growBytes(bytes);
        indexAll(index);
        EXPECT_GE(index.endNumber(), shown);
        shown = index.endNumber();
        EXPECT_EQ(appended.last, shown);
        // Every line but the unfinished last one is the line of the whole file.
        for (std::uint64_t n = 0; n + 1 < shown; n += 1 + n % 7)
            ASSERT_EQ(lineOf(index, n), lineOf(ref->lines, n)) << "line " << n << " at " << part;
    }
    EXPECT_TRUE(index.hasGrown());
    ASSERT_EQ(index.endNumber(), ref->lines.endNumber());
    for (std::uint64_t n = 0; n < index.endNumber(); ++n)
        ASSERT_EQ(lineOf(index, n), lineOf(ref->lines, n)) << "line " << n;
    index.unsubscribe(&appended);
}

TEST(RecordingIndex, CacheStaysBounded)
{
    const std::string file = manySessions(1, 60000);
    RecordingIndex index(TokenTable::builtin());
    index.openBytes(bytesOf(file));
    indexAll(index);
    ASSERT_GT(index.checkpointCount(), RecordingIndex::kCachedBlocks * 4);
    // The cache full: the lines of its number of blocks read.
    const std::uint64_t full = index.checkpointLine(RecordingIndex::kCachedBlocks);
    for (std::uint64_t n = 0; n < full; ++n)
        (void)index.text(n);
    const std::size_t cacheFull = index.memoryBytes();
    std::size_t most = 0;
    for (std::uint64_t n = full; n < index.endNumber(); ++n) {
        (void)index.text(n);
        most = std::max(most, index.memoryBytes());
    }
    // Read straight through: each block decoded once, and no more held
    // however far the reading went.
    EXPECT_EQ(index.blocksDecoded(), index.checkpointCount());
    EXPECT_LT(most, cacheFull * 3 / 2);
}

TEST(RecordingIndex, GoToTime)
{
    RecordingSession session = testSession({}); // 2026-12-16T04:25:04.4985+01:00
    const std::int64_t start = session.startUtcNs;
    constexpr std::int64_t s = 1'000'000'000;
    struct Case {
        const char *text;
        std::optional<std::int64_t> wall;
    };
    // The start's local time of day: 04:25:04.4985.
    const std::int64_t dayStart = start - (4 * 3600 + 25 * 60 + 4) * s - 498'500'000;
    const Case cases[] = {
        {"+0", start},
        {"+90", start + 90 * s},
        {" +1:30.5 ", start + 90 * s + 500'000'000},
        {"+2:00:00", start + 7200 * s},
        {"05:00", dayStart + 5 * 3600 * s},
        {"04:25:04.4985", start},
        {"12:00:01.25", dayStart + (12 * 3600 + 1) * s + 250'000'000},
        // Earlier in the day than the start: the next morning.
        {"03:00", dayStart + (24 + 3) * 3600 * s},
        {"", std::nullopt},
        {"25:00", std::nullopt},
        {"12", std::nullopt},
        {"+", std::nullopt},
        {"12:xx", std::nullopt},
        {"+1.", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(goToTimeUtcNs(c.text, session), c.wall) << c.text;

    // The nearest line to a time, in a file of two sessions an hour apart.
    const std::string file = manySessions(2, 400);
    RecordingIndex index(TokenTable::builtin());
    index.openBytes(bytesOf(file));
    indexAll(index);
    for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{123}, index.endNumber() / 2, index.endNumber() - 2}) {
        const std::int64_t wall = ns(index.time(n));
        const std::optional<std::uint64_t> found = index.lineNearest(wall + 1);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(ns(index.time(*found)), wall) << n;
    }
}

TEST(RecordingIndex, MappedFileGrowsAndIsCutWhileOpen)
{
    const std::string file = manySessions(2, 3000);
    const auto ref = reference(file, TokenTable::builtin());
    char name[] = "/tmp/recordingindexXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::size_t first = file.size() / 3;
    ASSERT_EQ(::write(fd, file.data(), first), static_cast<ssize_t>(first));

    RecordingIndex index(TokenTable::builtin());
    std::string error;
    ASSERT_TRUE(index.open(name, &error)) << error;
    indexAll(index);
    EXPECT_FALSE(index.refresh());
    ASSERT_EQ(::write(fd, file.data() + first, file.size() - first), static_cast<ssize_t>(file.size() - first));
    EXPECT_TRUE(index.refresh());
    indexAll(index);
    ASSERT_EQ(index.endNumber(), ref->lines.endNumber());
    for (std::uint64_t n = 0; n < index.endNumber(); n += 1 + n % 5)
        ASSERT_EQ(lineOf(index, n), lineOf(ref->lines, n)) << "line " << n;

    // Cut to a tenth while open: nothing read past the new end, the lines
    // before it as they were.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(file.size() / 10)), 0);
    EXPECT_FALSE(index.refresh());
    for (std::uint64_t n = 0; n < index.endNumber(); n += 97)
        (void)index.text(n);
    EXPECT_EQ(lineOf(index, 3), lineOf(ref->lines, 3));

    // Cut while the pass is halfway through: the pass ends at the cut with
    // the lines before it as they were, and tells of the unfinished record.
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    RecordingIndex cutWhileRead(TokenTable::builtin());
    cutWhileRead.setPassPiece(4096);
    ASSERT_TRUE(cutWhileRead.open(name, &error)) << error;
    while (cutWhileRead.progress() < 0.5)
        ASSERT_FALSE(cutWhileRead.step(std::chrono::microseconds(1)));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(file.size() * 3 / 4 + 1)), 0);
    EXPECT_TRUE(cutWhileRead.refresh()); // the pass goes on, to the cut
    indexAll(cutWhileRead);
    EXPECT_GT(cutWhileRead.problemCount(), 0u);
    const std::uint64_t kept = cutWhileRead.endNumber();
    EXPECT_GT(kept, ref->lines.endNumber() / 2);
    for (std::uint64_t n = 0; n + 2 < kept; n += 1 + n % 7)
        ASSERT_EQ(lineOf(cutWhileRead, n), lineOf(ref->lines, n)) << "line " << n;
    ::close(fd);
    ::unlink(name);
}

// With a folder of tables the banners in the file pick the table: a line
// decoded again from any checkpoint is decoded with the table the banners
// before it picked, a banner split across reads at a checkpoint included;
// the plot's workers decode the same.
TEST(RecordingIndex, AFolderPicksByTheFilesBanners)
{
    const auto table = [](const std::string &text) {
        TokenTableError error;
        std::optional<TokenTable> parsed = TokenTable::parse(text, "folder.toml", &error);
        EXPECT_TRUE(parsed) << error.toString();
        return *parsed;
    };
    const TokenTableFolder folder = TokenTableFolder::of({
        table("format = 1\nname = \"Acme\"\nversion = \"2.1\"\n[firmware]\nbanner = 'Firmware, version'\n"
              "fits = '^Acme'\n[tokens]\n0x80 = \"acme: \"\n"),
        table("format = 1\nname = \"Beta\"\nversion = \"1\"\n[firmware]\nbanner = 'Firmware, version'\n"
              "fits = '^Beta'\n[tokens]\n0x80 = \"beta: \"\n"),
    });
    RecordingWriter writer;
    writer.beginSession(testSession(TokenTable::builtin().identity()));
    std::vector<std::string> expected;
    RecordTimeUs time = 0;
    const auto line = [&](const std::string &bytes, const std::string &text) {
        writeRead(writer, time += 1000, bytes);
        expected.push_back(text);
    };
    const std::string builtin80 = TokenTable::builtin().text(0x80);
    for (int i = 0; i < 300; ++i)
        line("\x80" + std::to_string(i) + "\n", builtin80 + std::to_string(i));
    // Acme's banner, its bytes in two reads across the next checkpoint.
    for (int i = 300; i < 511; ++i)
        line("\x80" + std::to_string(i) + "\n", builtin80 + std::to_string(i));
    writeRead(writer, time += 1000, "Acme Firm");
    writeRead(writer, time += 1000, "ware, version 2.1\n");
    expected.push_back("Acme Firmware, version 2.1");
    for (int i = 0; i < 700; ++i)
        line("\x80" + std::to_string(i) + "\n", "acme: " + std::to_string(i));
    line("Beta Firmware, version 1\n", "Beta Firmware, version 1");
    for (int i = 0; i < 700; ++i)
        line("\x80" + std::to_string(i) + "\n", "beta: " + std::to_string(i));
    const std::string file(reinterpret_cast<const char *>(writer.bytes().data()), writer.bytes().size());

    RecordingIndex index(folder);
    index.openBytes(bytesOf(file));
    indexAll(index);
    std::vector<std::string> lines;
    for (std::uint64_t n = 0; n < index.endNumber(); ++n) {
        if (index.kind(n) == HistoryKind::Line)
            lines.emplace_back(index.text(n));
    }
    ASSERT_EQ(lines, expected);
    ASSERT_GT(index.checkpointCount(), 4u);
    // Each checkpoint's block decoded first, in a fresh index.
    for (std::size_t c = 0; c < index.checkpointCount(); ++c) {
        RecordingIndex fresh(folder);
        fresh.openBytes(bytesOf(file));
        indexAll(fresh);
        const std::uint64_t at = fresh.checkpointLine(c);
        for (std::uint64_t n = at; n < std::min<std::uint64_t>(at + 3, fresh.endNumber()); ++n)
            EXPECT_EQ(lineOf(fresh, n), lineOf(index, n)) << "line " << n << " at checkpoint " << c;
    }
    EXPECT_TRUE(index.tableNotice().empty());

    // The plot's workers decode with the tables the banners picked too.
    std::vector<highlight::ValueSpec> specs(2);
    specs[0].name = "acme";
    specs[0].pattern = R"(^acme: (\d+))";
    specs[1].name = "beta";
    specs[1].pattern = R"(^beta: (\d+))";
    const highlight::ValueTable values(specs);
    ValuePlot lineByLine(values);
    std::uint64_t next = 0;
    takeLineByLine(index, lineByLine, &next);
    ValuePlot got(values);
    RecordingValues reader(index, values, 0, 2);
    readAll(reader, index, got);
    expectSamePoints(got, lineByLine);
    EXPECT_EQ(lineByLine.series(0).size(), 700u);
    EXPECT_EQ(lineByLine.series(1).size(), 700u);
}

// The values that workers read from the blocks are those the plot takes line
// by line through the store: with one worker and several, from the first
// line and from one in the middle, while the pass is on its way, as the
// file grows (a line still unfinished is read as it stands, and not again
// when the growth finishes it), and from a file on disk, read anew for the
// workers.
TEST(RecordingIndex, ValuesReadByWorkersAreTheValuesLineByLine)
{
    const std::string file = manySessions(3, 2500, "\nvalue 777");
    const highlight::ValueTable table = manySessionsValues();

    RecordingIndex index(TokenTable::builtin());
    index.openBytes(bytesOf(file));
    indexAll(index);
    ASSERT_GT(index.shownBlocks(), 10u);
    for (const unsigned workers : {1u, 3u}) {
        for (const std::uint64_t from : {std::uint64_t{0}, index.endNumber() / 3 + 1}) {
            SCOPED_TRACE(testing::Message() << workers << " workers from line " << from);
            ValuePlot expected(table);
            std::uint64_t next = from;
            takeLineByLine(index, expected, &next);
            ValuePlot got(table);
            RecordingValues reader(index, table, from, workers);
            readAll(reader, index, got);
            expectSamePoints(got, expected);
            EXPECT_GT(expected.series(0).size(), 100u);
            EXPECT_GT(expected.series(1).size(), 100u);
            // The unfinished last line gives its value.
            EXPECT_EQ(expected.series(0).at(expected.series(0).size() - 1).value, 777.0);
        }
    }
    // Only the program's events name the device: no value of them.
    ValuePlot all(table);
    std::uint64_t next = 0;
    takeLineByLine(index, all, &next);
    EXPECT_TRUE(all.series(2).empty());
    bool eventNamesIt = false;
    for (std::uint64_t n = 0; n < index.endNumber() && !eventNamesIt; ++n)
        eventNamesIt = index.kind(n) == HistoryKind::Event && !table.extract(index.text(n)).empty();
    EXPECT_TRUE(eventNamesIt);

    // While the pass goes on, the reader made after its first slices: the
    // lines counted before it from the blocks, those after as the pass
    // counts them; read at the same moments as line by line. Then with
    // small batches that the workers, not asked meanwhile, fall behind on:
    // the lines the pass counts then are read from the blocks.
    for (const bool askedMeanwhile : {true, false}) {
        SCOPED_TRACE(askedMeanwhile ? "asked meanwhile" : "workers behind");
        RecordingIndex passing(TokenTable::builtin());
        passing.openBytes(bytesOf(file));
        for (int i = 0; i < 5; ++i)
            passing.step(std::chrono::nanoseconds(0)); // a slice of a few records
        ValuePlot expected(table);
        ValuePlot got(table);
        RecordingValuesTuning small;
        small.linesPerBatch = 50;
        small.batchesAhead = 3;
        RecordingValues reader(passing, table, 0, 2, askedMeanwhile ? RecordingValuesTuning{} : small);
        std::uint64_t lineByLine = 0;
        int steps = 0;
        while (!passing.step(std::chrono::nanoseconds(0))) {
            ++steps;
            if (!askedMeanwhile)
                continue;
            takeLineByLine(passing, expected, &lineByLine);
            reader.read(got, steps % 2 == 0);
        }
        takeLineByLine(passing, expected, &lineByLine);
        readAll(reader, passing, got);
        EXPECT_GT(steps, 20);
        expectSamePoints(got, expected);
        EXPECT_GT(reader.linesTapped(), 0u);
        EXPECT_LT(reader.linesTapped(), passing.endNumber() - 100);
    }

    // A file that grows: each time read to its end.
    {
        RecordingIndex growing(TokenTable::builtin());
        ValuePlot expected(table);
        ValuePlot got(table);
        std::unique_ptr<RecordingValues> reader;
        std::uint64_t lineByLine = 0;
        for (const double part : {0.3, 0.3001, 0.7, 1.0}) {
            const auto bytes = bytesOf(file).first(static_cast<std::size_t>(static_cast<double>(file.size()) * part));
            if (!reader) {
                growing.openBytes(bytes);
                reader = std::make_unique<RecordingValues>(growing, table, 0, 2);
            } else {
                growing.growBytes(bytes);
            }
            indexAll(growing);
            takeLineByLine(growing, expected, &lineByLine);
            readAll(*reader, growing, got);
            expectSamePoints(got, expected);
        }
        // The lines that came with the growth, as the pass counted them.
        EXPECT_GT(reader->linesTapped(), growing.endNumber() / 2);
    }

    // The file ends in an unfinished line with a value, twice: it is read as
    // it stands ("value 4"), and the growth that finishes it ("value 42")
    // does not read it again.
    {
        RecordingWriter writer;
        writer.beginSession(testSession(TokenTable::builtin().identity()));
        RecordTimeUs t = 0;
        for (int i = 0; i < 1000; ++i)
            writeRead(writer, t += 1000, "value " + std::to_string(i) + "\n");
        writeRead(writer, t += 1000, "value 4");
        const std::size_t first = writer.bytes().size();
        writeRead(writer, t += 1000, "2\nvalue 5");
        const std::size_t second = writer.bytes().size();
        for (int i = 0; i < 1000; ++i)
            writeRead(writer, t += 1000, "0\nvalue " + std::to_string(i));
        const std::string grown(writer.bytes().data(), writer.bytes().size());

        RecordingIndex growing(TokenTable::builtin());
        ValuePlot expected(table);
        ValuePlot got(table);
        std::unique_ptr<RecordingValues> reader;
        std::uint64_t lineByLine = 0;
        for (const std::size_t size : {first, second, grown.size()}) {
            if (!reader) {
                growing.openBytes(bytesOf(grown).first(size));
                reader = std::make_unique<RecordingValues>(growing, table, 0, 2);
            } else {
                growing.growBytes(bytesOf(grown).first(size));
            }
            indexAll(growing);
            takeLineByLine(growing, expected, &lineByLine);
            readAll(*reader, growing, got);
            expectSamePoints(got, expected);
        }
        const PlotSeries &values = expected.series(0);
        ASSERT_GT(values.size(), 1002u);
        EXPECT_EQ(values.at(1000).value, 4.0);
        EXPECT_EQ(values.at(1001).value, 5.0);
    }

    // From a file on disk.
    {
        char name[] = "/tmp/recordingvaluesXXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
        ::close(fd);
        RecordingIndex onDisk(TokenTable::builtin());
        std::string error;
        ASSERT_TRUE(onDisk.open(name, &error)) << error;
        indexAll(onDisk);
        ValuePlot got(table);
        RecordingValues reader(onDisk, table, 0, 2);
        readAll(reader, onDisk, got);
        expectSamePoints(got, all);
        ::unlink(name);
    }
}

namespace {

// The numbers of the store's lines that the matcher passes, one by one.
std::vector<std::uint64_t> passingLines(const LineStore &store, const TextMatcher &matcher)
{
    std::vector<std::uint64_t> lines;
    for (std::uint64_t n = store.firstNumber(); n < store.endNumber(); ++n) {
        if (matcher.matches(store.text(n)))
            lines.push_back(n);
    }
    return lines;
}

std::vector<std::uint64_t> viewRows(const HistoryView &view)
{
    std::vector<std::uint64_t> rows;
    for (std::size_t row = 0; row < view.rowCount(); ++row)
        rows.push_back(*view.rowNumber(row));
    return rows;
}

} // namespace

TEST(RecordingIndex, FilterByWorkersIsTheFilterLineByLine)
{
    const std::string file = manySessions(3, 2500);
    struct Case {
        const char *pattern;
        bool regex;
    };
    for (const Case &c : {Case{"NAK", false}, Case{"^value [0-9]*7$", true}, Case{"unplugged", false}}) {
        SCOPED_TRACE(c.pattern);
        TextMatcher matcher;
        ASSERT_TRUE(matcher.set(c.pattern, c.regex, true, nullptr));

        // The whole file indexed; the workers' search alone, with few or
        // many workers and blocks ahead, from the start and from a line
        // inside a block.
        RecordingIndex index(TokenTable::builtin());
        index.openBytes(bytesOf(file));
        indexAll(index);
        ASSERT_GT(index.shownBlocks(), 10u);
        const std::vector<std::uint64_t> all = passingLines(index, matcher);
        ASSERT_GT(all.size(), 3u);
        for (const auto &[workers, ahead] : {std::pair{1u, std::size_t{1}}, std::pair{3u, std::size_t{64}}}) {
            for (const std::uint64_t from : {std::uint64_t{0}, index.checkpointLine(5) + 3}) {
                SCOPED_TRACE(testing::Message() << workers << " workers, " << ahead << " ahead, from " << from);
                const auto makeTest = [&matcher]() -> LineSearch::Test {
                    return [own = matcher.compiledAgain()](std::string_view text) { return own.matches(text); };
                };
                RecordingSearch search(index, makeTest, workers, ahead);
                std::vector<std::uint64_t> got;
                std::uint64_t next = from;
                for (;;) {
                    const LineSearch::Taken taken = search.take(
                        next, std::chrono::steady_clock::now() + std::chrono::milliseconds(1),
                        [&](std::uint64_t n, std::size_t length) {
                            EXPECT_EQ(length, index.text(n).size());
                            got.push_back(n);
                        });
                    next = taken.next;
                    if (taken.pending)
                        continue;
                    // The last block, which no checkpoint closes, is the caller's.
                    EXPECT_GE(next, index.checkpointLine(index.checkpointCount() - 1));
                    for (; next < index.endNumber(); ++next) {
                        if (matcher.matches(index.text(next)))
                            got.push_back(next);
                    }
                    break;
                }
                std::vector<std::uint64_t> expected;
                std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                             [from](std::uint64_t n) { return n >= from; });
                EXPECT_EQ(got, expected);
            }
        }

        // The view's filter while the pass goes on and the file grows: the
        // rows are the lines that pass, once the filter is done.
        RecordingIndex growing(TokenTable::builtin());
        growing.openBytes(bytesOf(file).first(file.size() / 3));
        for (int i = 0; i < 20; ++i)
            growing.step(std::chrono::nanoseconds(0));
        HistoryView view(growing);
        view.setActive(true);
        ASSERT_TRUE(view.startFilter(c.pattern, c.regex, true, nullptr));
        int steps = 0;
        bool grown = false;
        for (;;) {
            if (++steps == 30) {
                growing.growBytes(bytesOf(file));
                grown = true;
            }
            const bool indexed = growing.step(std::chrono::microseconds(200));
            const bool filtered = view.stepFilter(std::chrono::microseconds(300));
            if (indexed && filtered && grown)
                break;
        }
        view.finishFilter();
        EXPECT_EQ(viewRows(view), passingLines(growing, matcher));
        EXPECT_EQ(growing.endNumber(), index.endNumber());
    }
}
