/*
 * Checks how mapState, the device list and defaultStatePath treat the file through which processes
 * share the board's state. The mapping tests build a certain file in a temporary folder of their
 * own, map it, and expect either a refusal with an error text or a freshly set up board with one
 * default device. Two tests fork: one to read in a process that a signal may end, the other to get
 * the id of a process that is gone. The path test needs no board and works on the environment
 * alone.
 */
#include "VirtualBoardTest.h"

// The board's state file: private, of the right size and layout, safe to shrink, found by default.
class TestVirtualBoardState : public VirtualBoardTest {
    Q_OBJECT

private slots:
    void stateFileMustBePrivate_data();
    void stateFileMustBePrivate();
    void stateFileOfAnotherSizeOrContent_data();
    void stateFileOfAnotherSizeOrContent();
    void stateFileShrunkUnderAReader();
    void oddListCounterOfADeadToolRecovers();
    void defaultStatePath_data();
    void defaultStatePath();
};

// The kind column selects what stands at the path beforehand, and accepted tells whether mapState
// must return a board for it.
void TestVirtualBoardState::stateFileMustBePrivate_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("new file") << QStringLiteral("new") << true;
    QTest::newRow("file of another size") << QStringLiteral("short") << true;
    QTest::newRow("symbolic link") << QStringLiteral("link") << false;
    QTest::newRow("readable by others") << QStringLiteral("0644") << false;
    QTest::newRow("second hard link") << QStringLiteral("hardlink") << false;
    QTest::newRow("directory") << QStringLiteral("dir") << false;
}

void TestVirtualBoardState::stateFileMustBePrivate()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state"));
    const QByteArray native = QFile::encodeName(path);
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other")));
    // The short, linked and hard-linked files all hold the same five bytes with mode 0600. The
    // short one is replaced by a board, so a refusal of the other two comes from the link and not
    // from size or mode.
    if (kind == QLatin1String("short") || kind == QLatin1String("0644") || kind == QLatin1String("hardlink")
        || kind == QLatin1String("link")) {
        QFile file(kind == QLatin1String("link") ? dir.filePath(QStringLiteral("other")) : path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("stale");
        file.close();
        // The mode is set outright because the one a new file gets depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), kind == QLatin1String("0644") ? 0644 : 0600), 0);
    }
    if (kind == QLatin1String("link"))
        QCOMPARE(::symlink(other.constData(), native.constData()), 0);
    if (kind == QLatin1String("hardlink"))
        QCOMPARE(::link(native.constData(), other.constData()), 0);
    if (kind == QLatin1String("dir"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("state")));

    std::string error;
    vsim::State *state = vsim::mapState(path.toStdString(), &error);
    QCOMPARE(state != nullptr, accepted);
    // A refusal is a null pointer together with a text that tells why.
    if (!accepted) {
        QVERIFY(!error.empty());
        return;
    }
    // An accepted path ends as a file of exactly one State, which neither the group nor others can
    // read. In the short case the five stale bytes have given way to it.
    QCOMPARE(QFileInfo(path).size(), qint64(sizeof(vsim::State)));
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    std::vector<vsim::DeviceSpec> devices;
    QVERIFY(vsim::readDeviceList(*state, &devices));
    QCOMPARE(devices.size(), std::size_t(1));
    QCOMPARE(devices[0].name, std::string("Vantorix"));
}

// A file of another size is replaced by a new board (programs that map the
// old one keep it); one of the right size is taken as a board only when it
// is one of this layout, and set up anew, whole, when it is no board at all.
void TestVirtualBoardState::stateFileOfAnotherSizeOrContent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("4096 bytes") << QStringLiteral("short") << true;
    QTest::newRow("a board one byte longer") << QStringLiteral("long") << true;
    QTest::newRow("random bytes of the right size") << QStringLiteral("random") << true;
    QTest::newRow("a board of another layout") << QStringLiteral("layout") << false;
    QTest::newRow("a board with counts out of range") << QStringLiteral("counts") << true;
}

void TestVirtualBoardState::stateFileOfAnotherSizeOrContent()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("state")).toStdString();
    std::string error;
    vsim::State *old = nullptr;
    if (kind == QLatin1String("short") || kind == QLatin1String("long")) {
        old = vsim::mapState(path, &error);
        QVERIFY2(old != nullptr, error.c_str());
        // The empty list marks the old board. A new one lists one device, so the two can be told
        // apart at the end.
        vsim::setDevices(*old, {});
        // Cutting to 4096 bytes takes away part of the State, while one byte more leaves it
        // complete. That is why the old mapping can still be read at the end in the long case.
        QCOMPARE(::truncate(path.c_str(), kind == QLatin1String("short") ? 4096 : sizeof(vsim::State) + 1), 0);
        if (kind == QLatin1String("short"))
            old = nullptr; // its mapping now ends early
    } else {
        std::vector<unsigned char> bytes(sizeof(vsim::State));
        std::uint32_t seed = 12345;
        // The fixed seed gives the same bytes in each run. Bits 16 to 23 are taken because the
        // lowest bits of such a generator repeat after a few steps.
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        if (kind != QLatin1String("random")) {
            vsim::State *board = vsim::mapState(path, &error);
            QVERIFY2(board != nullptr, error.c_str());
            // A real board with another version number must be refused, not overwritten. In the
            // other case the version is right, but the head is one more than the capacity ahead of
            // the tail, a fill the queue cannot have, and the board is set up anew.
            if (kind == QLatin1String("layout"))
                board->layoutVersion.store(vsim::kLayoutVersion - 1);
            else
                board->injectHead.store(board->injectTail.load() + vsim::kInjectCapacity + 1);
        } else {
            // O_EXCL makes the open fail if something already stands at the path. Mode 0600 lets
            // the file be judged by its content and not by its permissions.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            ::close(fd);
        }
    }
    vsim::State *state = vsim::mapState(path, &error);
    QCOMPARE(state != nullptr, accepted);
    if (!accepted) {
        QVERIFY2(error.find("another version") != std::string::npos, error.c_str());
        return;
    }
    QCOMPARE(QFileInfo(QString::fromStdString(path)).size(), qint64(sizeof(vsim::State)));
    std::vector<vsim::DeviceSpec> devices;
    QVERIFY(vsim::readDeviceList(*state, &devices));
    QCOMPARE(devices.size(), std::size_t(1));
    QCOMPARE(devices[0].name, std::string("Vantorix"));
    // Set up whole: nothing of what was there before is left.
    QCOMPARE(state->stats.reads.load(), std::uint64_t(0));
    QCOMPARE(state->injectHead.load(), state->injectTail.load());
    // A board with one device does not use the last slot, so bytes of the old content would remain
    // here if just the part in use were written.
    QCOMPARE(state->devices[vsim::kMaxDevices - 1].name[0], '\0');
    if (old != nullptr) {
        // A program that had the old file mapped keeps it as it was.
        QVERIFY(vsim::readDeviceList(*old, &devices));
        QCOMPARE(devices.size(), std::size_t(0));
    }
}

// `truncate -s 4096` of the state file while a program reads the board:
// the lost part reads as zero, where it was a bus error. In a process of its
// own, as glintwatch-cli is.
void TestVirtualBoardState::stateFileShrunkUnderAReader()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("state")).toStdString();
    const pid_t reader = fork();
    // The child reports through exit codes, 2 for a failed set-up and 3 for wrong contents, since
    // a failing QVERIFY would return and carry the child on into the remaining tests. _exit also
    // skips the exit handlers and the buffered output inherited from the parent.
    if (reader == 0) {
        std::string error;
        vsim::State *state = vsim::mapState(path, &error);
        if (state == nullptr || ::truncate(path.c_str(), 4096) != 0)
            _exit(2);
        std::vector<vsim::DeviceSpec> devices;
        // The list still gives one device, as its count lies within the 4096 bytes that are left.
        // The device's name lies behind them and reads as empty.
        const bool listed = vsim::readDeviceList(*state, &devices);
        state->stats.reads.fetch_add(1); // written there too
        // Past the first page: zero.
        _exit(listed && devices.size() == 1 && devices[0].name.empty() && state->devices[0].debugOn.load() == 0 ? 0 : 3);
    }
    QVERIFY(reader > 0);
    int status = 0;
    QCOMPARE(waitpid(reader, &status, 0), reader);
    // This check comes first because a child ended by a signal has no exit status to compare.
    QVERIFY2(!WIFSIGNALED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A tool killed while it wrote the device list leaves the list's counter
// odd and its lock held: the list reads again, and the next tool writes.
void TestVirtualBoardState::oddListCounterOfADeadToolRecovers()
{
    // This child exists just for its process id. Once waitpid has collected it, the id names no
    // process; before that it would still exist as a zombie.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    QVERIFY(dead > 0);
    QCOMPARE(waitpid(dead, nullptr, 0), dead);

    for (const bool byTool : {false, true}) {
        // Both passes start from the same wreck: the lock held, a dead process as its holder and
        // the counter odd. A reader meets it in the first pass, a writer in the second.
        vsim::resetBoard(*m_state);
        m_state->writerLock.store(1);
        m_state->writerPid.store(dead);
        m_state->listSeq.fetch_add(1);
        std::vector<vsim::DeviceSpec> devices;
        if (byTool) {
            // Two devices are written because the reset board has one, so the count shows that the
            // new list went in despite the held lock.
            QVERIFY(vsim::setDevices(*m_state, {vsim::defaultDevice(), vsim::defaultDevice()}));
            QVERIFY(vsim::readDeviceList(*m_state, &devices));
            QCOMPARE(devices.size(), std::size_t(2));
        } else {
            QVERIFY(vsim::readDeviceList(*m_state, &devices));
            QCOMPARE(devices.size(), std::size_t(1));
            // No tool has written in this pass, so the test itself gives back the lock it set.
            m_state->writerLock.store(0);
        }
        // An even counter means that no write is under way. Reading alone must restore it too, not
        // merely get past the odd value.
        QCOMPARE(m_state->listSeq.load() % 2, 0u);
    }
}

void TestVirtualBoardState::defaultStatePath_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("runtimeDir");
    QTest::addColumn<QString>("expected");
    // The fallback in /tmp carries the effective user id, so the expected path has to be built
    // when the test runs.
    const QString uid = QString::number(::geteuid());
    QTest::newRow("setting wins") << QStringLiteral("/x/board") << QStringLiteral("/run/user/1") << QStringLiteral("/x/board");
    QTest::newRow("runtime folder") << QString() << QStringLiteral("/run/user/1") << QStringLiteral("/run/user/1/vantorix-sim.state");
    QTest::newRow("relative runtime folder ignored") << QString() << QStringLiteral("run") << QStringLiteral("/tmp/vantorix-sim-%1.state").arg(uid);
    QTest::newRow("nothing set") << QString() << QString() << QStringLiteral("/tmp/vantorix-sim-%1.state").arg(uid);
}

void TestVirtualBoardState::defaultStatePath()
{
    QFETCH(QString, setting);
    QFETCH(QString, runtimeDir);
    QFETCH(QString, expected);
    // The variables belong to the whole process, so their values are kept for later. qgetenv
    // returns an empty array for an unset variable as well as an empty one, and hadRuntime keeps
    // the two apart.
    const QByteArray savedSetting = qgetenv("VANTORIX_SIM_STATE");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // An empty column stands for a variable that is not set, so it is removed and not set to an
    // empty value.
    auto set = [](const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    };
    set("VANTORIX_SIM_STATE", setting);
    set("XDG_RUNTIME_DIR", runtimeDir);
    const QString path = QString::fromStdString(vsim::defaultStatePath());
    // The environment is restored before the comparison, because a failing QCOMPARE returns at
    // once and would leave this row's values in place.
    qputenv("VANTORIX_SIM_STATE", savedSetting);
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(path, expected);
}

// QTEST_MAIN supplies the main function that runs the slots above in the order of their
// declaration.
QTEST_MAIN(TestVirtualBoardState)
#include "tst_virtualboard_state.moc"
