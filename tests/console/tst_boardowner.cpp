#include "CliProcess.h"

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
    startCli(quick, {"--no-wait"});
    EXPECT_EQ(quick.finish(), 4);
    EXPECT_NE(quick.err.find(ownerText), std::string::npos) << quick.err;

    Process list;
    startCli(list, {"--list"});
    EXPECT_EQ(list.finish(), 0);
    EXPECT_NE(list.out.find("Vantorix0 - VT012345 (in use by glintwatch-cli, pid "), std::string::npos) << list.out;

    Process second;
    startCli(second, {});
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
