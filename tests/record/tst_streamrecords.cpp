// A recording read from bytes that arrive while it is read (a pipe): in any
// pieces, it gives what the same bytes give as a file, damage and offsets
// included; something that is not a recording is judged from its first bytes;
// what it holds stays bounded.
#include "record/StreamRecords.h"

#include "RecordingModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Item = RecordingReader::Item;

namespace {

RecordingSession header(const std::string &device)
{
    RecordingSession s;
    s.programVersion = "1.0.0.39";
    s.startUtcNs = 1'797'386'584'123'456'789;
    s.deviceName = device;
    s.instance = 0;
    s.serial = "VT012345";
    s.maxData = 127;
    s.tokenTable = "builtin";
    return s;
}

// Two sessions, with zeros in reads, a read longer than one group and a gap
// of more than a second; the offsets where each record ends.
std::string twoSessions(std::vector<std::size_t> *ends)
{
    RecordingWriter writer;
    const auto mark = [&] { ends->push_back(writer.bytes().size()); };
    writer.beginSession(header("Vantorix"));
    mark();
    writer.writeEvent({0, RecordEvent::Opened, 1, "Vantorix0"});
    mark();
    writer.writeRead(10'000, asBytes(std::string("a\0b\n", 4)));
    mark();
    writer.writeRead(20'000, asBytes(std::string(300, 'x') + "\n"));
    mark();
    writer.writeRead(1'500'000, asBytes("late\n"));
    mark();
    writer.writeEvent({1'500'001, RecordEvent::Message, 2, "Board unplugged."});
    mark();
    writer.beginSession(header("Other"));
    mark();
    writer.writeRead(7, asBytes("second\n"));
    mark();
    return writer.bytes();
}

// What a stream gives for these bytes handed over piece by piece, each piece
// followed by as many next() as give something.
ModelRead readStream(const std::string &bytes, std::size_t piece, StreamRecords *stream = nullptr)
{
    StreamRecords own("standard input");
    StreamRecords &s = stream != nullptr ? *stream : own;
    ModelRead out;
    std::size_t at = 0;
    for (;;) {
        ModelRecord r;
        const RecordSource::Item item = s.next();
        if (item == RecordSource::Item::End)
            return out;
        if (item == RecordSource::Item::Pending) {
            if (at < bytes.size()) {
                const std::size_t n = std::min(piece, bytes.size() - at);
                s.append(asBytes(bytes.substr(at, n)));
                at += n;
            } else {
                EXPECT_FALSE(s.finished()) << "Pending after the end";
                if (s.finished())
                    return out;
                s.finish();
            }
            continue;
        }
        switch (item) {
        case RecordSource::Item::Problem:
            out.problems.push_back(s.problem());
            continue;
        case RecordSource::Item::Session:
            r.item = Item::Session;
            r.session = s.session();
            break;
        case RecordSource::Item::Read:
            r.item = Item::Read;
            r.time = s.read().time;
            r.bytes.assign(reinterpret_cast<const char *>(s.read().bytes.data()), s.read().bytes.size());
            break;
        case RecordSource::Item::Event:
            r.item = Item::Event;
            r.time = s.event().time;
            r.bytes = s.event().text;
            r.event = s.event().kind;
            r.argument = s.event().argument;
            break;
        default:
            break;
        }
        out.records.push_back(r);
    }
}

void expectSame(const ModelRead &got, const ModelRead &want)
{
    ASSERT_EQ(got.records.size(), want.records.size());
    for (std::size_t i = 0; i < got.records.size(); ++i)
        EXPECT_TRUE(got.records[i].sameAs(want.records[i])) << "record " << i;
    ASSERT_EQ(got.problems.size(), want.problems.size());
    for (std::size_t i = 0; i < got.problems.size(); ++i) {
        EXPECT_EQ(got.problems[i].offset, want.problems[i].offset);
        EXPECT_EQ(got.problems[i].what, want.problems[i].what);
    }
}

} // namespace

// Whole, damaged, cut, with a frame longer than any record and with lines of
// text before it (a login's greeting): in pieces of any size, what the file
// reader gives for the same bytes.
TEST(StreamRecords, GivesWhatTheSameBytesGiveAsAFile)
{
    std::vector<std::size_t> ends;
    const std::string whole = twoSessions(&ends);
    std::string damaged = whole;
    damaged[ends[2] + 3] ^= 0x40; // inside the 300-byte read
    std::string longFrame = whole;
    longFrame.insert(ends[4], std::string(300'000, 'z'));
    const struct {
        const char *name;
        std::string bytes;
        std::size_t problems;
    } cases[] = {
        {"whole", whole, 0},
        {"damaged", damaged, 1},
        {"cut", whole.substr(0, whole.size() - 4), 1},
        {"a frame longer than any record", longFrame, 1},
        {"greeting first", "Welcome to lab1\nLast login: never\n" + whole, 1},
    };
    for (const auto &c : cases) {
        const ModelRead file = readModel(asBytes(c.bytes));
        ASSERT_EQ(file.problems.size(), c.problems) << c.name;
        ASSERT_GE(file.records.size(), 6u) << c.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{254}, std::size_t{4096}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            expectSame(readStream(c.bytes, piece), file);
        }
    }
}

// Input that is not a recording ends the stream at once, and says so; a
// recording's first bytes are waited for, not judged too early; text without
// a zero is judged once the probe's worth has come, without its end.
TEST(StreamRecords, OnlyARecordingIsRead)
{
    std::vector<std::size_t> ends;
    const std::string whole = twoSessions(&ends);
    for (const std::string &text : {std::string("bash: glintwatch-cli: command not found\n"), std::string()}) {
        StreamRecords s("standard input");
        const ModelRead got = readStream(text, 7, &s);
        EXPECT_TRUE(got.records.empty());
        EXPECT_TRUE(s.notARecording());
    }
    EXPECT_EQ(notARecordingText("standard input"), "standard input is not a Glintwatch recording");

    StreamRecords early("standard input");
    early.append(asBytes(whole.substr(0, 3)));
    EXPECT_EQ(early.next(), RecordSource::Item::Pending);
    EXPECT_FALSE(early.notARecording());
    early.append(asBytes(whole.substr(3)));
    EXPECT_EQ(early.next(), RecordSource::Item::Session);
    EXPECT_TRUE(early.isRecording());

    StreamRecords endless("the output of ssh");
    const std::string noise(64 * 1024, 'n');
    for (std::size_t sent = 0; sent < kRecordingProbeBytes; sent += noise.size()) {
        EXPECT_EQ(endless.next(), RecordSource::Item::Pending);
        endless.append(asBytes(noise));
    }
    EXPECT_EQ(endless.next(), RecordSource::Item::End);
    EXPECT_TRUE(endless.notARecording());
}
