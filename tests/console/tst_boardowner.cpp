#include "CliProcess.h"
#include "record/StreamRecords.h"

// One owner per board: a second glintwatch-cli on a board another one holds
// waits for it, naming the owner, and never opens it meanwhile; the board is
// free the moment its owner dies.

TEST_F(CliTest, ASecondRunWaitsForTheOwnerAndTakesTheBoardWhenItDies)
{
    Process owner;
    startCli(owner, {});
    waitUntilReading(owner);
    const std::string ownerText = "Vantorix0 (VT012345) is in use by glintwatch-cli, pid ";

    Process quick;
    startCli(quick, {"--no-wait", "--no-share"});
    EXPECT_EQ(quick.finish(), 4);
    EXPECT_NE(quick.err.find(ownerText), std::string::npos) << quick.err;

    Process list;
    startCli(list, {"--list"});
    EXPECT_EQ(list.finish(), 0);
    EXPECT_NE(list.out.find("Vantorix0 - VT012345 (in use by glintwatch-cli, pid "), std::string::npos) << list.out;

    Process second;
    startCli(second, {"--no-share"});
    ASSERT_TRUE(second.waitForErr(ownerText)) << second.err;
    EXPECT_NE(second.err.find("; waiting for it"), std::string::npos) << second.err;
    // Only the owner ever had the board open; its lines stay whole.
    inject("first line\n");
    ASSERT_TRUE(owner.waitForOut("first line\n")) << owner.err;
    EXPECT_EQ(m_board->stats.openNow.load(), 1);
    EXPECT_EQ(second.out, "");

    owner.signal(SIGKILL);
    owner.finish();
    // The virtual board cannot see a process die: its handle is forgotten
    // here, as a real board's driver forgets it.
    m_board->stats.openNow.fetch_sub(1);
    m_board->stats.closes.fetch_add(1);
    ASSERT_TRUE(second.waitForErr("opened Vantorix0 - VT012345, capture on")) << second.err;
    ASSERT_TRUE(second.waitFor([&] { return captureOn(); })) << second.err;
    inject("second line\n");
    ASSERT_TRUE(second.waitForOut("second line\n")) << second.err;
    EXPECT_EQ(count(second.err, "is in use by"), 1u) << "one status line while waiting:\n" << second.err;
    second.signal(SIGTERM);
    EXPECT_EQ(second.finish(), 0);
    expectCleanEnd();
}

// By default a second run on a board that another program of the same user
// owns and offers watches it instead of waiting: the board is opened once,
// and the watcher's --until ends it at its match. A run that asks for what a
// watcher cannot do (--max) waits as before.
TEST_F(CliTest, ASecondRunWatchesTheOwnersBoardByDefault)
{
    const fs::path runtime = m_dir / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.string()};
    Process owner;
    startCli(owner, {"-q"}, env);
    ASSERT_TRUE(owner.waitForOut(kBanner + "\n")) << owner.err;
    ASSERT_TRUE(owner.waitFor([&] { return fs::exists(runtime / "glintwatch" / "watch-VT012345.sock"); }));

    Process waiter;
    startCli(waiter, {"--max", "8"}, env);
    ASSERT_TRUE(waiter.waitForErr("is in use by glintwatch-cli, pid ")) << waiter.err;
    EXPECT_NE(waiter.err.find("; waiting for it"), std::string::npos) << waiter.err;

    // The recording stream on stdout (the far side of --remote): the
    // owner's stream, handed on.
    Process far;
    startCli(far, {"--record", "-", "-q"}, env);
    Process second;
    startCli(second, {"--until", "second line"}, env);
    // Watching from when the owner took it in: its stream begins there.
    ASSERT_TRUE(second.waitForErr("opened Vantorix0 - VT012345, capture on")) << second.err;
    EXPECT_NE(second.err.find("Vantorix0 (VT012345) is in use by glintwatch-cli, pid "), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("; watching it\n"), std::string::npos) << second.err;
    ASSERT_TRUE(far.waitFor([&] { return !far.out.empty(); })) << far.err;
    inject("first line\n");
    ASSERT_TRUE(second.waitForOut("first line\n")) << second.err;
    inject("second line\n");
    EXPECT_EQ(second.finish(), 0) << second.err;
    ASSERT_TRUE(owner.waitForOut("second line\n")) << owner.err;
    EXPECT_EQ(second.out, "first line\nsecond line\n");
    EXPECT_EQ(m_board->stats.openNow.load(), 1);
    const auto streamed = [&far] {
        StreamRecords records("far");
        records.append({reinterpret_cast<const std::uint8_t *>(far.out.data()), far.out.size()});
        std::string bytes;
        for (RecordSource::Item item; (item = records.next()) != RecordSource::Item::Pending
                                      && item != RecordSource::Item::End;) {
            if (item == RecordSource::Item::Read)
                bytes.append(reinterpret_cast<const char *>(records.read().bytes.data()), records.read().bytes.size());
        }
        return bytes;
    };
    ASSERT_TRUE(far.waitFor([&] { return streamed().find("second line\n") != std::string::npos; })) << far.err;
    EXPECT_NE(streamed().find("first line\nsecond line\n"), std::string::npos);
    far.signal(SIGTERM);
    EXPECT_EQ(far.finish(), 0) << far.err;

    waiter.signal(SIGTERM);
    EXPECT_EQ(waiter.finish(), 0) << waiter.err;
    owner.signal(SIGTERM);
    EXPECT_EQ(owner.finish(), 0) << owner.err;
    expectCleanEnd();
}
