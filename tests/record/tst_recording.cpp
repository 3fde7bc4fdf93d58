// Recordings: what the writer writes is what the reader reads, in files of
// several sessions; a file cut at any byte or damaged in one place still
// gives every whole record it holds; a file is only ever appended to.
#include "record/Crc32c.h"
#include "record/RecordingReader.h"
#include "record/RecordingWire.h"
#include "record/RecordingWriter.h"

#include "RecordingModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Item = RecordingReader::Item;

namespace {

RecordingSession sessionNamed(const std::string &device, std::int64_t startUtcNs)
{
    RecordingSession s;
    s.programVersion = "1.0.0.39";
    s.startUtcNs = startUtcNs;
    s.utcOffsetMinutes = -330;
    s.deviceName = device;
    s.instance = 2;
    s.serial = "VX0012345";
    s.maxData = 127;
    s.tokenTable = "builtin-1 sha256:0f3a";
    return s;
}

ModelRecord session(const RecordingSession &s)
{
    ModelRecord r;
    r.item = Item::Session;
    r.session = s;
    return r;
}

ModelRecord read(RecordTimeUs time, std::string bytes)
{
    ModelRecord r;
    r.item = Item::Read;
    r.time = time;
    r.bytes = std::move(bytes);
    return r;
}

ModelRecord event(RecordTimeUs time, RecordEvent kind, std::int64_t argument = 0, std::string text = {})
{
    ModelRecord r;
    r.item = Item::Event;
    r.time = time;
    r.event = kind;
    r.argument = argument;
    r.bytes = std::move(text);
    return r;
}

// Two sessions with what makes framing and times interesting: zero bytes,
// runs of exactly 254 and 255 bytes without a zero, an empty read, tokens,
// a gap of more than a second, a negative argument.
std::vector<ModelRecord> twoSessions()
{
    std::string tokens;
    for (int b = 0x80; b <= 0xFF; ++b)
        tokens.push_back(static_cast<char>(b));
    return {
        session(sessionNamed("VTRX-A", 1'797'386'584'123'456'789)),
        event(0, RecordEvent::Opened, 0, "VTRX-A #2 (VX0012345)"),
        event(10, RecordEvent::CaptureOn),
        read(10'000, "boot\r\n"),
        read(20'000, std::string("a\0b\0\0c", 6)),
        read(30'000, ""),
        read(40'000, std::string(254, 'x')),
        read(50'000, std::string(255, 'y') + '\0'),
        read(1'600'000, tokens),
        event(1'600'100, RecordEvent::MaxData, 64),
        event(1'700'000, RecordEvent::Message, -3, "Board unplugged."),
        event(1'700'001, RecordEvent::Unplugged),
        session(sessionNamed("", -5)),
        read(7, "\n"),
        event(8, RecordEvent::Closed),
    };
}

std::string writeAll(const std::vector<ModelRecord> &records, std::vector<std::size_t> *ends = nullptr)
{
    RecordingWriter writer;
    for (const ModelRecord &r : records) {
        writeModel(writer, r);
        if (ends != nullptr)
            ends->push_back(writer.bytes().size());
    }
    return writer.bytes();
}

void expectRecords(const std::vector<ModelRecord> &got, const std::vector<ModelRecord> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i].sameAs(want[i])) << "record " << i;
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RecordingFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        path = testing::TempDir() + "glintwatch-rec-" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".gwrec";
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }
    std::string path;
};

} // namespace

TEST(Crc32c, KnownValueAndBothComputationsAgree)
{
    EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c("", 0), 0u);
    // Every length up to three blocks of eight and every alignment: the
    // hardware path and the tables take the bytes in different strides.
    std::string data;
    for (int i = 0; i < 64; ++i)
        data.push_back(static_cast<char>(i * 37 + 11));
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t size = 0; size + offset <= 40; ++size) {
            const char *p = data.data() + offset;
            ASSERT_EQ(crc32c(p, size), crc32cPortable(0, p, size)) << offset << "+" << size;
            ASSERT_EQ(crc32cExtend(crc32c(p, size / 2), p + size / 2, size - size / 2), crc32c(p, size));
        }
}

TEST(Recording, ReadsBackEverySessionAndRecordAsWritten)
{
    const std::vector<ModelRecord> written = twoSessions();
    const std::string bytes = writeAll(written);
    const ModelRead got = readModel(asBytes(bytes));
    EXPECT_TRUE(got.problems.empty()) << got.problems.front().what;
    expectRecords(got.records, written);
    for (const ModelRecord &r : got.records)
        EXPECT_FALSE(r.timeEstimated);
}

TEST(Recording, TimesNeverGoBackAndLongDataIsCut)
{
    RecordingWriter writer;
    writer.writeRead(5, asBytes("before any session: not written"));
    writer.beginSession(sessionNamed("VTRX-A", 0));
    writer.writeRead(500, asBytes("a"));
    writer.writeRead(100, asBytes("b"));
    const std::string tooLong(100'000, 'c');
    writer.writeRead(0, asBytes(tooLong));
    const ModelRead got = readModel(asBytes(writer.bytes()));
    ASSERT_EQ(got.records.size(), 4u);
    EXPECT_EQ(got.records[1].time, 500u);
    EXPECT_EQ(got.records[2].time, 500u);
    EXPECT_EQ(got.records[3].bytes.size(), kMaxRecordingReadBytes);
}

TEST(Recording, CutAtEveryByteOpensUpToTheLastWholeRecord)
{
    const std::vector<ModelRecord> written = twoSessions();
    std::vector<std::size_t> ends;
    const std::string bytes = writeAll(written, &ends);
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const ModelRead got = readModel(asBytes(bytes.substr(0, size)));
        std::vector<ModelRecord> whole;
        for (std::size_t i = 0; i < written.size() && ends[i] <= size; ++i)
            whole.push_back(written[i]);
        expectRecords(got.records, whole);
        // Only a frame without its closing zero is cut; the zeros between
        // sessions end nothing.
        if (size > 0 && bytes[size - 1] != '\0') {
            ASSERT_EQ(got.problems.size(), 1u);
            EXPECT_EQ(got.problems[0].offset, size);
            EXPECT_EQ(got.problems[0].what.rfind("cut at byte " + std::to_string(size) + ": the last record", 0), 0u)
                << got.problems[0].what;
        } else {
            EXPECT_TRUE(got.problems.empty());
        }
    }
}

TEST(Recording, DamagedRecordIsReportedAtItsOffsetAndTheRestIsRead)
{
    const std::vector<ModelRecord> written = twoSessions();
    std::vector<std::size_t> ends;
    const std::string bytes = writeAll(written, &ends);
    // The read of 254 bytes (a frame of two groups) and the one after the gap
    // of a second, whose time is absolute: every byte of each frame but its
    // closing zero, changed to another value and to zero.
    for (const std::size_t victim : {std::size_t{6}, std::size_t{8}}) {
        const std::size_t begin = ends[victim - 1];
        const std::size_t end = ends[victim] - 1;
        std::vector<ModelRecord> rest = written;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(victim));
        for (std::size_t at = begin; at < end; ++at)
            for (const bool toZero : {false, true}) {
                SCOPED_TRACE("record " + std::to_string(victim) + ", byte " + std::to_string(at) + (toZero ? " to zero" : " changed"));
                std::string damaged = bytes;
                damaged[at] = toZero ? '\0' : static_cast<char>(damaged[at] ^ (damaged[at] == '\x5A' ? 0x33 : 0x5A));
                const ModelRead got = readModel(asBytes(damaged));
                ASSERT_EQ(got.problems.size(), 1u);
                EXPECT_GE(got.problems[0].offset, begin);
                EXPECT_LT(got.problems[0].offset, end);
                EXPECT_NE(got.problems[0].what.find("byte " + std::to_string(got.problems[0].offset)), std::string::npos);
                // A zero in place of the frame's first byte looks like the
                // start of a session: the records after it come in a session
                // of unknown header, never in the wrong one.
                std::vector<ModelRecord> records;
                for (const ModelRecord &r : got.records)
                    if (r.item != Item::Session || r.session.formatVersion != 0)
                        records.push_back(r);
                expectRecords(records, rest);
            }
    }
}

TEST(Recording, DamagedSessionHeaderLeavesItsRecordsInAnUnknownSession)
{
    const std::vector<ModelRecord> written = twoSessions();
    std::vector<std::size_t> ends;
    std::string bytes = writeAll(written, &ends);
    bytes[ends[11] + 5] ^= 0x10; // inside the second session's header
    const ModelRead got = readModel(asBytes(bytes));
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_NE(got.problems[0].what.find("unknown session"), std::string::npos) << got.problems[0].what;
    ASSERT_EQ(got.records.size(), written.size());
    EXPECT_EQ(got.records[12].item, Item::Session);
    EXPECT_EQ(got.records[12].session.formatVersion, 0u);
    EXPECT_TRUE(got.records[13].sameAs(written[13]));
}

TEST(Recording, SessionOfAnotherVersionIsSkippedWhole)
{
    // A later version's session: its header, then a record that this
    // version would take for a read.
    const auto frame = [](std::string body) {
        const std::uint32_t crc = crc32c(body.data(), body.size());
        recwire::putLe(body, crc, 4);
        std::string out;
        recwire::stuff(out, reinterpret_cast<const std::uint8_t *>(body.data()), body.size());
        return out + '\0';
    };
    const std::string later = std::string(3, '\0') + frame(std::string("\x01GWRC\x02", 6)) + frame(std::string("\x82\x05\x01z", 4));
    const std::vector<ModelRecord> written = twoSessions();
    const std::string bytes = later + writeAll(written);
    const ModelRead got = readModel(asBytes(bytes));
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_EQ(got.problems[0].what, "session at byte 3 has format version 2, which this program does not read: its records are skipped");
    expectRecords(got.records, written);
}

TEST_F(RecordingFileTest, AppendsSessionsAndNeverTruncates)
{
    const std::vector<ModelRecord> written = twoSessions();
    // A writer killed in the middle of a record: the file ends in half a frame.
    std::string first = writeAll({written.begin(), written.begin() + 4});
    first.resize(first.size() - 3);
    std::ofstream(path, std::ios::binary) << first;

    std::string error;
    for (int run = 0; run < 2; ++run) {
        RecordingWriter writer;
        ASSERT_TRUE(writer.openFile(path, &error)) << error;
        for (std::size_t i = 0; i < written.size(); ++i) {
            writeModel(writer, written[i]);
            if (i == 5) {
                ASSERT_TRUE(writer.flush()) << writer.error();
            }
        }
        EXPECT_TRUE(writer.close()) << writer.error();
    }
    EXPECT_EQ(fileText(path).substr(0, first.size()), first);

    RecordingFile file;
    ASSERT_TRUE(file.open(path, &error)) << error;
    const ModelRead got = readModel(file.bytes());
    // The unfinished record is damage once a session follows it.
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_NE(got.problems[0].what.find("damaged record at byte"), std::string::npos) << got.problems[0].what;
    std::vector<ModelRecord> want(written.begin(), written.begin() + 3);
    want.insert(want.end(), written.begin(), written.end());
    want.insert(want.end(), written.begin(), written.end());
    expectRecords(got.records, want);
}

TEST_F(RecordingFileTest, TooMuchWaitingIsDroppedAndTheGapIsWritten)
{
    std::string error;
    RecordingWriter writer;
    ASSERT_TRUE(writer.openFile(path, &error)) << error;
    writer.beginSession(sessionNamed("VTRX-A", 0));
    const std::string chunk(128, 'z');
    std::uint64_t reads = 0;
    while (writer.droppedRecords() < 10)
        writer.writeRead(10'000 * ++reads, asBytes(chunk));
    const RecordTimeUs lastDropped = 10'000 * reads;
    ASSERT_TRUE(writer.flush()) << writer.error();
    writer.writeRead(lastDropped + 10'000, asBytes("after"));
    ASSERT_TRUE(writer.close());

    RecordingFile file;
    ASSERT_TRUE(file.open(path, &error)) << error;
    const ModelRead got = readModel(file.bytes());
    EXPECT_TRUE(got.problems.empty());
    ASSERT_EQ(got.records.size(), 1 + (reads - 10) + 2);
    const ModelRecord &gap = got.records[got.records.size() - 2];
    EXPECT_EQ(gap.item, Item::Event);
    EXPECT_EQ(gap.event, RecordEvent::Dropped);
    EXPECT_EQ(gap.argument, 10);
    EXPECT_EQ(gap.time, lastDropped);
    EXPECT_EQ(got.records.back().bytes, "after");
}

TEST_F(RecordingFileTest, FailedWriteStopsTheWriterWithItsReason)
{
    std::string error;
    RecordingWriter writer;
    EXPECT_FALSE(writer.openFile(testing::TempDir() + "no/such/folder/x.gwrec", &error));
    EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    ASSERT_TRUE(writer.openFile("/dev/full", &error)) << error;
    writer.beginSession(sessionNamed("VTRX-A", 0));
    writer.writeRead(1, asBytes("x"));
    // Written by the file's own thread: the failure shows at a flush after it.
    for (int i = 0; i < 500 && writer.flush(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(writer.flush());
    EXPECT_TRUE(writer.failed());
    EXPECT_NE(writer.error().find("could not be written: No space left on device"), std::string::npos) << writer.error();
    writer.writeRead(2, asBytes("y"));
    EXPECT_EQ(writer.waitingBytes(), 0u);
    EXPECT_FALSE(writer.close());
}

// Times beyond what the clocks hold (a forged or damaged file) come back as
// the limits, said once per session, and convert to wall times without
// overflow.
TEST(Recording, TimesBeyondTheLimitsAreTakenAsTheLimits)
{
    RecordingSession session = sessionNamed("VTRX-A", 0);
    session.startUtcNs = INT64_MAX - 5;
    RecordingWriter writer;
    writer.beginSession(session);
    writer.writeRead(10, asBytes("a"));
    writer.writeRead(std::uint64_t{1} << 62, asBytes("b"));
    writer.writeRead(UINT64_MAX, asBytes("c"));
    const ModelRead got = readModel(asBytes(writer.bytes()));
    ASSERT_EQ(got.records.size(), 4u);
    EXPECT_EQ(got.records[0].session.startUtcNs, kMaxSessionStartNs);
    EXPECT_EQ(got.records[1].time, 10u);
    EXPECT_EQ(got.records[2].time, kMaxRecordTimeUs);
    EXPECT_EQ(got.records[3].time, kMaxRecordTimeUs);
    ASSERT_EQ(got.problems.size(), 2u);
    EXPECT_NE(got.problems[0].what.find("which no clock holds: taken as"), std::string::npos) << got.problems[0].what;
    EXPECT_NE(got.problems[1].what.find("more than a hundred years"), std::string::npos) << got.problems[1].what;
    // The latest wall time a record can have.
    EXPECT_EQ(wallTimeUtcNs(got.records[0].session, got.records[3].time), INT64_MAX);
}
