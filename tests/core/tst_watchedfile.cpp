// The files both faces watch: chosen, read again off the caller's thread
// when they change, the last good reading kept in use when a new one is
// broken, the broken one kept to say why; and a recording run: begun,
// flushed, stopped by a failed write with its reason, closed.
#include "SessionFixture.h"
#include "core/RecordingRun.h"
#include "core/WatchedFiles.h"
#include "record/RecordingWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A reading of a file's text: broken when the text says so, and which
// thread read it.
struct TextReading {
    using Path = std::string;
    std::string text;
    std::thread::id reader;
    static TextReading read(const Path &path)
    {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return {text, std::this_thread::get_id()};
    }
    bool good() const { return !text.empty() && text.rfind("broken", 0) != 0; }
};
using Watched = WatchedFile<TextReading>;

class WatchedFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::path(testing::TempDir())
            / ("watched-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string file(const std::string &name) const { return (m_dir / name).string(); }
    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::trunc) << text;
    }
    // Looks until a reading is taken (the file's change is seen at once, the
    // reading takes its thread's time).
    static Watched::Look lookUntilRead(Watched &watched)
    {
        for (int i = 0; i < 2000; ++i) {
            const Watched::Look look = watched.check();
            if (look != Watched::Look::Nothing)
                return look;
            std::this_thread::sleep_for(1ms);
        }
        return Watched::Look::Nothing;
    }

    std::filesystem::path m_dir;
};

TEST_F(WatchedFileTest, ABrokenVersionKeepsTheLastGoodOneAndSaysWhy)
{
    const std::string path = file("a.txt");
    write(path, "one");
    Watched watched;
    EXPECT_TRUE(watched.choose(path).good());
    ASSERT_TRUE(watched.inUse().has_value());
    EXPECT_EQ(watched.inUse()->text, "one");
    EXPECT_EQ(watched.check(), Watched::Look::Nothing) << "no change, no reading";

    struct Step {
        const char *text;
        Watched::Look look;
        const char *inUse;
    };
    const Step steps[] = {
        {"broken: line 3", Watched::Look::Broken, "one"},
        {"two, longer", Watched::Look::Good, "two, longer"},
        {"", Watched::Look::Broken, "two, longer"},
        {"three", Watched::Look::Good, "three"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.text);
        write(path, s.text);
        EXPECT_EQ(lookUntilRead(watched), s.look);
        EXPECT_EQ(watched.inUse()->text, s.inUse);
        // Read again off the caller's thread.
        const TextReading &taken = s.look == Watched::Look::Broken ? watched.broken() : *watched.inUse();
        EXPECT_EQ(taken.text, s.text);
        EXPECT_NE(taken.reader, std::this_thread::get_id());
        EXPECT_FALSE(watched.reloading());
    }
    // A file that goes away is a broken version too.
    std::filesystem::remove(path);
    EXPECT_EQ(lookUntilRead(watched), Watched::Look::Broken);
    EXPECT_EQ(watched.inUse()->text, "three");
}

TEST_F(WatchedFileTest, ABrokenChoiceKeepsThePreviousFileOrWatchesTheNewOne)
{
    const std::string first = file("first.txt");
    const std::string second = file("second.txt");
    write(first, "first");
    write(second, "broken");
    Watched watched;
    ASSERT_TRUE(watched.choose(first).good());

    // Kept: the first file is still the one watched and in use.
    EXPECT_FALSE(watched.choose(second).good());
    EXPECT_EQ(watched.path(), first);
    EXPECT_EQ(watched.inUse()->text, "first");
    write(first, "first again");
    EXPECT_EQ(lookUntilRead(watched), Watched::Look::Good);
    EXPECT_EQ(watched.inUse()->text, "first again");

    // Watched anyway: used once it is right.
    EXPECT_FALSE(watched.choose(second, Watched::OnBroken::Watch).good());
    EXPECT_EQ(watched.path(), second);
    EXPECT_EQ(watched.inUse()->text, "first again");
    write(second, "second, right now");
    EXPECT_EQ(lookUntilRead(watched), Watched::Look::Good);
    EXPECT_EQ(watched.inUse()->text, "second, right now");
}

TEST_F(WatchedFileTest, WrittenAndForgottenFilesAreNotReadAgain)
{
    const std::string path = file("rules.txt");
    write(path, "mine");
    Watched watched;
    ASSERT_TRUE(watched.choose(path).good());

    // The caller wrote it: nothing to read again, and a reading started
    // before the write is forgotten.
    write(path, "changed by hand");
    watched.check();
    write(path, "saved by the program");
    watched.written();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(watched.check(), Watched::Look::Nothing);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(watched.reloading());

    // No file any more: nothing in use, nothing read, nothing busy.
    write(path, "changed again, by hand");
    watched.check();
    watched.forget();
    EXPECT_FALSE(watched.watching());
    EXPECT_FALSE(watched.inUse().has_value());
    for (int i = 0; i < 50 && watched.reloading(); ++i) {
        EXPECT_EQ(watched.check(), Watched::Look::Nothing);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(watched.check(), Watched::Look::Nothing);
    EXPECT_FALSE(watched.reloading());
}

// The two files the faces watch: a token table that cannot be read says
// why in the table's own words; a rules file with an error keeps its errors.
TEST_F(WatchedFileTest, TokenTablesAndRulesSayWhyTheyCannotBeUsed)
{
    const std::string table = file("table.toml");
    write(table, "this is = = not a table");
    WatchedTokenTable tokens;
    const TokenTableReading &reading = tokens.choose(table);
    EXPECT_FALSE(reading.good());
    EXPECT_FALSE(reading.error.toString().empty());
    EXPECT_FALSE(tokens.watching());

    const std::string rules = file("rules.toml");
    write(rules, "format = 1\n[[rule]]\npattern = 'x'\nforeground = \"no-such-colour\"\n");
    WatchedRules watchedRules;
    const RulesReading &rulesReading = watchedRules.choose(rules, WatchedRules::OnBroken::Watch);
    EXPECT_FALSE(rulesReading.good());
    ASSERT_FALSE(rulesReading.loaded.parse.errors.empty());
    EXPECT_TRUE(watchedRules.watching());
    // No rules file at all is no rules, and good.
    EXPECT_TRUE(watchedRules.choose(file("none.toml")).good());
}

// A run records what the session tells once begun; close writes it and
// ends the recording.
TEST(RecordingRun, RecordsFromBeginUntilClose)
{
    SessionFixture f;
    auto owned = std::make_unique<RecordingWriter>();
    RecordingWriter &writer = *owned;
    const LineTime start{std::chrono::system_clock::now(), 0us};
    RecordingRun run(f.session, std::move(owned), [&start] { return start; });
    EXPECT_TRUE(run.recording());
    EXPECT_FALSE(run.begun());

    f.connect();
    run.begin(start);
    EXPECT_TRUE(run.begun());
    const std::size_t begun = writer.bytes().size();
    EXPECT_GT(begun, 0u);
    f.session.toggleCapture();
    EXPECT_GT(writer.bytes().size(), begun);
    EXPECT_TRUE(run.flush());

    EXPECT_TRUE(run.close());
    EXPECT_FALSE(run.recording());
    const std::size_t closed = writer.bytes().size();
    f.session.toggleCapture();
    EXPECT_EQ(writer.bytes().size(), closed) << "recorded after the close";
    EXPECT_TRUE(run.close()) << "a second close has nothing to say";
}

// A file that cannot be opened says so; one that cannot be written stops
// the recording at a flush, says why once, and the session goes on.
TEST(RecordingRun, AFailedWriteStopsTheRecordingWithItsReason)
{
    std::string error;
    EXPECT_EQ(RecordingRun::openFile(testing::TempDir() + "no/such/folder/x.gwrec", &error), nullptr);
    EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";

    SessionFixture f;
    std::unique_ptr<RecordingWriter> writer = RecordingRun::openFile("/dev/full", &error);
    ASSERT_NE(writer, nullptr) << error;
    const LineTime start{std::chrono::system_clock::now(), 0us};
    RecordingRun run(f.session, std::move(writer), [&start] { return start; });
    EXPECT_EQ(run.path(), "/dev/full");
    f.connect();
    run.begin(start);
    f.session.toggleCapture();
    // Written by the file's own thread: the failure shows at a flush after it.
    bool flushed = true;
    for (int i = 0; i < 500 && (flushed = run.flush()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(flushed);
    EXPECT_FALSE(run.recording());
    EXPECT_EQ(run.error().rfind("Recording stopped: the recording file /dev/full could not be written: ", 0), 0u)
        << run.error();
    // Stopped: the session goes on unrecorded, and nothing more is said.
    f.session.toggleCapture();
    EXPECT_FALSE(f.session.captureOn());
    EXPECT_TRUE(run.flush());
    EXPECT_TRUE(run.close());
}

} // namespace
