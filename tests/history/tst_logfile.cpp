// The log file: what it writes, that it appends, and how it stops on errors.
#include "display/History.h"
#include "display/LogFile.h"
#include "display/LogLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

const RecordTime kTime = RecordTime(std::chrono::seconds(1797386584)) + 567ms;

struct Observer : LogFileObserver {
    void logFailed(const std::string &message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        path = testing::TempDir() + "glintwatch-log-" + testing::UnitTest::GetInstance()->current_test_info()->name()
               + ".log";
        std::remove(path.c_str());
        log.setObserver(&observer);
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::string path;
    History history;
    LogFile log{history};
    Observer observer;
};

} // namespace

TEST_F(LogFileTest, WritesEachLineWithItsTimeAtFlushAndStop)
{
    std::string error;
    history.append(kTime, HistoryKind::Line, "before the log");
    ASSERT_TRUE(log.start(path, &error)) << error;
    EXPECT_TRUE(log.isActive());
    EXPECT_EQ(log.path(), path);

    history.append(kTime, HistoryKind::Line, "VR_SetTest: 1");
    history.append(kTime + 1500ms, HistoryKind::Event, "*** Vantorix0 unplugged");
    // The lines wait for the flush.
    EXPECT_EQ(readFile(path), "");
    ASSERT_TRUE(log.flush());
    ASSERT_TRUE(log.waitWritten(5s));
    const std::string expected = formatLogLine(kTime, "VR_SetTest: 1") + "\n"
                                 + formatLogLine(kTime + 1500ms, "*** Vantorix0 unplugged") + "\n";
    EXPECT_EQ(readFile(path), expected);

    history.append(kTime + 2s, HistoryKind::Line, std::string("ctl\x01", 4));
    log.stop();
    EXPECT_FALSE(log.isActive());
    EXPECT_EQ(readFile(path), expected + formatLogLine(kTime + 2s, std::string("ctl\x01", 4)) + "\n");
    // Stopped, it takes nothing more.
    history.append(kTime + 3s, HistoryKind::Line, "after");
    EXPECT_FALSE(log.flush());
    EXPECT_EQ(readFile(path).find("after"), std::string::npos);
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(LogFileTest, AppendsToWhatTheFileHeld)
{
    {
        std::ofstream(path, std::ios::binary) << "earlier run\n";
    }
    std::string error;
    ASSERT_TRUE(log.start(path, &error)) << error;
    history.append(kTime, HistoryKind::Line, "first");
    log.stop();
    ASSERT_TRUE(log.start(path, &error)) << error;
    history.append(kTime, HistoryKind::Line, "second");
    log.stop();
    EXPECT_EQ(readFile(path), "earlier run\n" + formatLogLine(kTime, "first") + "\n" + formatLogLine(kTime, "second") + "\n");
}

TEST_F(LogFileTest, FullBufferIsWrittenWithoutWaitingForTheFlush)
{
    std::string error;
    ASSERT_TRUE(log.start(path, &error)) << error;
    const std::string line(100, 'x');
    const std::size_t perLine = formatLogLine(kTime, line).size() + 1;
    std::size_t lines = 0;
    while ((lines + 1) * perLine < LogFile::kBufferLimit) {
        history.append(kTime, HistoryKind::Line, line);
        ++lines;
    }
    EXPECT_EQ(readFile(path), "");
    history.append(kTime, HistoryKind::Line, line);
    ASSERT_TRUE(log.waitWritten(5s));
    EXPECT_EQ(readFile(path).size(), (lines + 1) * perLine);
}

TEST_F(LogFileTest, FileThatCannotBeOpenedIsNotStarted)
{
    for (const std::string &bad : {testing::TempDir() + "no-such-folder/x.log", testing::TempDir(), std::string()}) {
        std::string error;
        EXPECT_FALSE(log.start(bad, &error)) << bad;
        EXPECT_FALSE(log.isActive());
        EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
    }
    // That is the caller's to show: the observer hears of failures of a running log only.
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(LogFileTest, WriteErrorStopsTheLogOnce)
{
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/full";
#endif
    std::string error;
    // Every write to /dev/full fails with "No space left on device".
    ASSERT_TRUE(log.start("/dev/full", &error)) << error;
    history.append(kTime, HistoryKind::Line, "lost");
    // Written by the log's own thread: the failure shows at the flush after it.
    log.flush();
    EXPECT_FALSE(log.waitWritten(5s));
    EXPECT_FALSE(log.flush());
    EXPECT_FALSE(log.isActive());
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0],
              "Logging stopped: the log file /dev/full could not be written: No space left on device.");
    // Later lines, flushes and the stop say nothing more.
    history.append(kTime, HistoryKind::Line, "later");
    log.flush();
    log.stop();
    EXPECT_EQ(observer.messages.size(), 1u);
}

TEST_F(LogFileTest, RemovedOrReplacedFileStopsTheLog)
{
#if defined(_WIN32)
    GTEST_SKIP() << "a file open for writing cannot be removed here";
#endif
    for (const bool replace : {false, true}) {
        observer.messages.clear();
        std::string error;
        ASSERT_TRUE(log.start(path, &error)) << error;
        history.append(kTime, HistoryKind::Line, "one");
        ASSERT_TRUE(log.flush());
        ASSERT_TRUE(log.waitWritten(5s));
        std::remove(path.c_str());
        if (replace)
            std::ofstream(path) << "another file\n";
        history.append(kTime, HistoryKind::Line, "two");
        EXPECT_FALSE(log.flush());
        EXPECT_FALSE(log.isActive());
        ASSERT_EQ(observer.messages.size(), 1u);
        EXPECT_EQ(observer.messages[0], "Logging stopped: the log file " + path + " is no longer there.");
    }
    // The file that took its place was left alone.
    EXPECT_EQ(readFile(path), "another file\n");
}

#if !defined(_WIN32)
// Two writers of one file: the second is refused, told who holds it, and
// writes nothing; a recording of the same file is refused alike.
TEST_F(LogFileTest, SecondWriterOfOneFileIsRefused)
{
    std::string error;
    ASSERT_TRUE(log.start(path, &error)) << error;
    History otherHistory;
    LogFile other(otherHistory);
    EXPECT_FALSE(other.start(path, &error));
    EXPECT_FALSE(other.isActive());
    const std::string holder = " (process " + std::to_string(::getpid()) + ") is writing it";
    EXPECT_NE(error.find("is in use: "), std::string::npos) << error;
    EXPECT_NE(error.find(holder), std::string::npos) << error;
    otherHistory.append(kTime, HistoryKind::Line, "not mine");
    history.append(kTime, HistoryKind::Line, "mine");
    log.stop();
    EXPECT_EQ(readFile(path), formatLogLine(kTime, "mine") + "\n");
    // Free again once the first one stopped.
    EXPECT_TRUE(other.start(path, &error)) << error;
}

// A FIFO whose reader does not read: appending lines and flushing never
// wait; lines beyond the limit are dropped and counted; the stop waits a
// moment at most, then says what it dropped.
TEST_F(LogFileTest, StalledFifoNeverHoldsTheCaller)
{
    const std::string fifo = path + ".fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // No reader yet: refused at once, not waited for.
    EXPECT_FALSE(log.start(fifo, &error));
    EXPECT_NE(error.find("a FIFO that no program reads"), std::string::npos) << error;

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(log.start(fifo, &error)) << error;
    // More than the pipe, the writing thread's queue and the waiting lines
    // hold together.
    const std::string line(4000, 'x');
    for (int i = 0; i < 4000; ++i) {
        history.append(kTime, HistoryKind::Line, line);
        if (i % 100 == 0) {
            EXPECT_TRUE(log.flush());
        }
    }
    EXPECT_GT(log.droppedLines(), 0u);
    log.stop();
    EXPECT_FALSE(log.isActive());
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_NE(observer.messages[0].find("did not take the last "), std::string::npos) << observer.messages[0];
    ::close(reader);
    std::remove(fifo.c_str());
}
#endif
