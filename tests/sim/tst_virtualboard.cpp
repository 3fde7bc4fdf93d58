/*
 * Drives the simulated board library through the production binding and checks what comes back:
 * device lists, handles, decoded output, injected bytes, faults, replayed recordings and the state
 * file itself. The tests and the loaded library share one State mapped from a file in a temporary
 * folder; the path reaches the library through the environment and the control tool, a separate
 * process, on its command line. Before a test the board is reset and its clock is held, so a
 * typical test sets the board up, opens a handle, writes property 10, advances the clock and then
 * compares exact bytes or line counts. Afterwards the fixture checks that no error was reported
 * and no handle is left open.
 */
#include "WindowMessages.h"
#include "capture/DebugDecoder.h"
#include "device/DeviceHandle.h"
#include "device/VantorixBinding.h"
#include "display/DebugWindow.h"
#include "record/RecordingWriter.h"
#include "sim/Firmware.h"
#include "sim/SimCommands.h"
#include "sim/SimState.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// The window's text (bytes; the board's output is ASCII) for comparing.
QString textOf(const DebugWindow &window)
{
    // fromStdString() reads the bytes as UTF-8, which gives the same characters as long as the
    // text is ASCII.
    return QString::fromStdString(window.text());
}
} // namespace

// The virtual board as Glintwatch meets it: through the production binding,
// which finds libVantorix.so in the build's lib folder, with the board
// changed through the state file that the control tool uses too.
class TestVirtualBoard : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds these three by name: initTestCase() runs once before the first test, while
    // init() and cleanup() run around each test function and, where there is a table, around each
    // row. A row may therefore leave the board changed without disturbing the next one.
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test runs these slots as tests. A slot whose name ends in _data is not a test itself: it
    // fills the table for the slot of the same name without the ending, so the two have to be
    // renamed together.
    void bindingFindsTheBoard();
    void listsDevices_data();
    void listsDevices();
    void openDetectClose();
    void openRefused_data();
    void openRefused();
    void captureStartsWithBanner();
    void firmwareLinesDecode();
    void firmwareOutputIsRealistic();
    void streamDoesNotDependOnReads();
    void propertyLimitsRead_data();
    void propertyLimitsRead();
    void propertyZeroStopsOutput();
    void limitChangeKeepsStream();
    void injectedBytesArrive_data();
    void injectedBytesArrive();
    void injectionWaitsForLineEnd();
    void unplugFailsPresenceTest();
    void faults_data();
    void faults();
    void failedCloseReported();
    void fullRateStreamIsCheckable();
    void realClockStreamFlows();
    void reopeningKeepsOneHandle();
    void toolChangesBoard_data();
    void toolChangesBoard();
    void toolRejects_data();
    void toolRejects();
    void toolStatusShowsHandles();
    void playsAtRecordedPace();
    void playBeginsAfterLineInProgress();
    void playLoopsAndStops();
    void playRefused_data();
    void playRefused();
    void playOfAFileGoneMeanwhile();
    void playOfAReadCenturiesLater();
    void parseDeviceSpec_data();
    void parseDeviceSpec();
    void parseHex_data();
    void parseHex();
    void stateFileMustBePrivate_data();
    void stateFileMustBePrivate();
    void stateFileOfAnotherSizeOrContent_data();
    void stateFileOfAnotherSizeOrContent();
    void stateFileShrunkUnderAReader();
    void oddListCounterOfADeadToolRecovers();
    void defaultStatePath_data();
    void defaultStatePath();

private:
    // A debug window with a decoder writing into it, so that a test can compare decoded text. The
    // window is declared first because members are built in that order and the decoder is
    // constructed on it.
    struct Capture {
        DebugWindow window;
        DebugDecoder decoder{window};
        Capture() { decoder.InitDebugStrings(); }
        // Gives the finished lines. Text that ends in a line break splits into one more, empty,
        // piece, and an unfinished line is the last piece, so dropping the last piece is right in
        // both cases. An empty window splits into one empty piece, which leaves an empty list.
        QStringList lines() const
        {
            QStringList all = textOf(window).split(QStringLiteral("\r\n"));
            all.removeLast(); // the unfinished rest
            return all;
        }
    };

    std::int32_t open(const char *name = "Vantorix", std::uint8_t instance = 0);
    // Demands that the close succeeds. A failed comparison returns from this helper, not from the
    // calling test, but the test still counts as failed.
    void close(std::int32_t handle) { QCOMPARE(m_binding.CloseDeviceInstance(handle), std::uint16_t(1)); }
    // Reads until the board has nothing more, as the poll cycle would.
    QByteArray drain(std::int32_t handle, Capture *capture = nullptr, int *largestRead = nullptr);
    int runTool(const QStringList &args, QString *output = nullptr);
    QStringList status();
    // A recording of one session with these reads (ms since its start).
    QString writeRecording(const QString &name, const QList<QPair<int, QByteArray>> &reads);
    static QRegularExpression firmwareLinePattern();

    // Holds the state file and the recordings of the whole run; the folder is deleted with its
    // contents when the fixture object goes.
    QTemporaryDir m_dir;
    QString m_statePath;
    // Points into the mapped state file, null until initTestCase() has run. The library and the
    // tool change the same memory, which is why the tests read its counters with load().
    vsim::State *m_state = nullptr;
    VantorixBinding m_binding;
    // Filled by the binding's error sink and looked at in cleanup(). It collects over the whole
    // run, so once an error is in it the cleanup of later tests fails too: look at the first
    // failure.
    QStringList m_errors;
};

// Puts the state file's path into the environment before the binding is first used, so that the
// library loaded into this process works on the same file that m_state maps. mapState() creates
// the file, as the folder is still empty.
void TestVirtualBoard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_statePath = m_dir.filePath(QStringLiteral("board.state"));
    qputenv("VANTORIX_SIM_STATE", QFile::encodeName(m_statePath));
    std::string error;
    m_state = vsim::mapState(m_statePath.toStdString(), &error);
    QVERIFY2(m_state != nullptr, error.c_str());
    m_binding.setErrorSink([this](const std::string &line) { m_errors << QString::fromStdString(line); });
}

// After the reset the board has one plugged device, Vantorix instance 0 with serial VT012345, and
// makes three lines a second. The manual clock is switched on again here because some tests turn
// it off; from then on time moves by advanceClock() alone.
void TestVirtualBoard::init()
{
    vsim::resetBoard(*m_state);
    vsim::setManualClock(*m_state, true);
}

// Runs after a failed test as well, so a test that stops before its close() is reported a second
// time here for the open handle.
void TestVirtualBoard::cleanup()
{
    QVERIFY(m_errors.isEmpty());
    // No test leaves a handle open.
    QCOMPARE(m_state->stats.openNow.load(), 0);
}

// Returns the handle, above zero on success and -1 when the board refuses. The name is copied into
// a writable buffer because the board writes its own spelling of the name back over it, which a
// string literal would not allow.
std::int32_t TestVirtualBoard::open(const char *name, std::uint8_t instance)
{
    QByteArray buffer(name);
    return m_binding.OpenDeviceInstance(buffer.data(), instance);
}

// Collects what the board has due at the current clock, in reads of 128 bytes. The loop ends at 0
// as well as at a negative result, so an empty return can mean a failed read as much as no data.
// The caller sets largestRead to a starting value, since it is raised here and not reset.
QByteArray TestVirtualBoard::drain(std::int32_t handle, Capture *capture, int *largestRead)
{
    QByteArray all;
    std::array<std::uint8_t, 1025> buffer{};
    // The bound keeps the loop finite when the board has data for each read, as it does at full
    // rate.
    for (int i = 0; i < 100000; ++i) {
        const std::int32_t n = m_binding.ReadDebugBuffer(buffer.data(), handle, 128);
        if (n <= 0)
            break;
        if (largestRead != nullptr)
            *largestRead = std::max(*largestRead, n);
        all.append(reinterpret_cast<const char *>(buffer.data()), n);
        // The decoder gets the bytes in the same pieces as the reads gave them, so a token or line
        // cut in two by the read limit is put together by the decoder and not by this helper.
        if (capture != nullptr)
            capture->decoder.DecodeDebugData(buffer.data(), n);
    }
    return all;
}

// Runs the control tool on this run's state file and waits for it. The result is its exit code, or
// -1 if it did not start, did not finish within 30 seconds or crashed. In the tests below 0 is
// success, 1 a recording that could not be played and 2 a command line that was rejected.
int TestVirtualBoard::runTool(const QStringList &args, QString *output)
{
    QProcess tool;
    tool.start(QStringLiteral(SIM_TOOL), QStringList{QStringLiteral("--state"), m_statePath} + args);
    if (!tool.waitForFinished(30000))
        return -1;
    // Standard output comes first and standard error after it, whatever the order in which the
    // tool wrote them.
    if (output != nullptr)
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Gives the tool's status as separate lines, so that contains() on the list matches a whole line
// and not part of one. If the tool fails the list is empty and such a check fails with it.
QStringList TestVirtualBoard::status()
{
    QString output;
    if (runTool({QStringLiteral("status")}, &output) != 0)
        return {};
    return output.split(QLatin1Char('\n'));
}

// Writes the reads, in the order given, into one session. Times turn from milliseconds into
// microseconds, so 100 becomes 100000, and two entries with the same time stay two records. An
// empty string comes back if the file cannot be opened or closed properly.
QString TestVirtualBoard::writeRecording(const QString &name, const QList<QPair<int, QByteArray>> &reads)
{
    const QString path = m_dir.filePath(name);
    // Table rows and tests share one folder, so a recording left under this name is removed first.
    QFile::remove(path);
    RecordingWriter writer;
    std::string error;
    if (!writer.openFile(path.toStdString(), &error))
        return {};
    RecordingSession session;
    session.deviceName = "Vantorix";
    session.serial = "VT012345";
    writer.beginSession(session);
    for (const auto &[ms, bytes] : reads)
        writer.writeRead(static_cast<RecordTimeUs>(ms) * 1000,
                         {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
    return writer.close() ? path : QString();
}

// Matches one decoded line, without its line break, against the forms the firmware script can
// produce. The banner is not among them, so callers skip the first line of a stream. The serial
// form holds the default device's serial and would not fit another device.
QRegularExpression TestVirtualBoard::firmwareLinePattern()
{
    const QStringList forms = {
        QStringLiteral("VR_SetProperty: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetProperty: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteIoPorts: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetReadIoPorts: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetIoConfig: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteI2C: I2C_TRANS_8ADR 0x[0-9A-F]{2} no error"),
        QStringLiteral("VR_GetReadI2C: I2C_TRANS_8ADR 0x[0-9A-F]{2} nak"),
        QStringLiteral("VR_GetReadI2C: I2C_TRANS_16ADR 0xA0 timeout"),
        QStringLiteral("I2C_TRANS_NOADR 0x[0-9A-F]{2} busy"),
        QStringLiteral("Eeprom Nak Polling Success, Count = 0x[0-9A-F]{2}"),
        QStringLiteral("Eeprom Nak Polling Failure, Count = 0x[0-9A-F]{2}"),
        QStringLiteral("VR_GetVersion: 1\\.4\\.2"),
        QStringLiteral("VR_GetSerialId: VT012345"),
        QStringLiteral("Error - VR_Set = default case: 0x[0-9A-F]{2}"),
        QStringLiteral("Error - VR_Get = default case: 0x[0-9A-F]{2}"),
        QStringLiteral("VR_SetWriteFastXfer: 0x40 Unexpected byte count, expected 0x[0-9A-F]{2}"),
    };
    // The parentheses make the anchors hold for the whole choice. Without them ^ would belong to
    // the first form and $ to the last, and a line that merely contains one of the others would
    // pass.
    return QRegularExpression(QStringLiteral("^(") + forms.join(QLatin1Char('|')) + QStringLiteral(")$"));
}

// Shows that the tests run against the library from the build's folder and not some other copy.
// Canonical paths are compared so that links or relative parts in either path make no difference.
void TestVirtualBoard::bindingFindsTheBoard()
{
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    QCOMPARE(m_binding.GetDeviceInfo("Vantorix", records.data()), std::uint8_t(1));
    QCOMPARE(QFileInfo(QString::fromStdString(m_binding.libraryPath())).canonicalFilePath(),
             QFileInfo(QStringLiteral(SIM_LIBRARY_DIR "/libVantorix.so")).canonicalFilePath());
}

void TestVirtualBoard::listsDevices_data()
{
    QTest::addColumn<QStringList>("devices");   // NAME:INSTANCE:SERIAL, "-" first = unplugged
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");  // INSTANCE:SERIAL

    QTest::newRow("default board") << QStringList() << QStringLiteral("Vantorix") << QStringList{QStringLiteral("0:VT012345")};
    QTest::newRow("name in other case") << QStringList() << QStringLiteral("VANTORIX") << QStringList{QStringLiteral("0:VT012345")};
    QTest::newRow("other name") << QStringList() << QStringLiteral("Vantori") << QStringList();
    QTest::newRow("empty name") << QStringList() << QString() << QStringList();
    // The result keeps the order of the board's list: instance 4 stands before 1, and the device
    // with another name between them is left out.
    QTest::newRow("several, in list order")
        << QStringList{QStringLiteral("Vantorix:4:AAAA0004"), QStringLiteral("Other:0:OTHER000"),
                       QStringLiteral("Vantorix:1:AAAA0001")}
        << QStringLiteral("Vantorix") << QStringList{QStringLiteral("4:AAAA0004"), QStringLiteral("1:AAAA0001")};
    QTest::newRow("unplugged left out")
        << QStringList{QStringLiteral("-Vantorix:0:GONE0000"), QStringLiteral("Vantorix:2:HERE0002")}
        << QStringLiteral("Vantorix") << QStringList{QStringLiteral("2:HERE0002")};
    // Nine characters fill the serial field completely, so the reader has to stop at the end of
    // the field and not look for a zero byte.
    QTest::newRow("serial of nine, no terminator")
        << QStringList{QStringLiteral("Vantorix:0:123456789")} << QStringLiteral("Vantorix")
        << QStringList{QStringLiteral("0:123456789")};
    QStringList many;
    QStringList first128;
    // Builds serials padded to seven digits: 42 becomes S0000042. The board gets 200 devices, but
    // the caller's array has room for 128 records, so instances 0 to 127 are expected and the rest
    // are dropped without an error.
    for (int i = 0; i < 200; ++i) {
        many << QStringLiteral("Vantorix:%1:S%2").arg(i).arg(i, 7, 10, QLatin1Char('0'));
        if (i < 128)
            first128 << QStringLiteral("%1:S%2").arg(i).arg(i, 7, 10, QLatin1Char('0'));
    }
    QTest::newRow("200 devices, 128 records") << many << QStringLiteral("Vantorix") << first128;
}

// An empty device column means that the default board from init() is used as it stands.
void TestVirtualBoard::listsDevices()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);

    if (!devices.isEmpty()) {
        std::vector<vsim::DeviceSpec> specs;
        for (QString text : devices) {
            // The leading minus is this table's own notation. It is cut off before parsing, which
            // would otherwise take it as part of the name, and is turned into the present flag.
            const bool unplugged = text.startsWith(QLatin1Char('-'));
            vsim::DeviceSpec spec;
            std::string error;
            QVERIFY2(vsim::parseDeviceSpec(text.mid(unplugged ? 1 : 0).toStdString(), &spec, &error), error.c_str());
            spec.present = !unplugged;
            specs.push_back(spec);
        }
        QVERIFY(vsim::setDevices(*m_state, specs));
    }
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    const QByteArray name = query.toLocal8Bit();
    const int count = m_binding.GetDeviceInfo(name.constData(), records.data());
    QStringList listed;
    for (int i = 0; i < count; ++i) {
        // Takes the serial by length, because a full field has no terminator.
        const std::string_view serial = serialIdBytes(records[static_cast<std::size_t>(i)]);
        listed << QStringLiteral("%1:%2").arg(records[static_cast<std::size_t>(i)].bInstance)
                      .arg(QString::fromLatin1(serial.data(), static_cast<qsizetype>(serial.size())));
    }
    QCOMPARE(listed, expected);
}

void TestVirtualBoard::openDetectClose()
{
    // The board writes the name it knows the device by over the caller's text.
    QByteArray name("vantorix");
    // Opening with a name in lower case shows two things at once: the match ignores case, and the
    // buffer afterwards holds the board's own spelling.
    const std::int32_t handle = m_binding.OpenDeviceInstance(name.data(), 0);
    QVERIFY(handle > 0);
    QCOMPARE(name, QByteArray("Vantorix"));
    QCOMPARE(m_binding.DetectDevice(handle), std::uint16_t(1));
    QCOMPARE(m_state->stats.openNow.load(), 1);

    // The same device may be open twice, under two different handles. openMax keeps the peak, so
    // it would still say 2 after both are closed, while openNow goes back to 0.
    const std::int32_t second = open();
    QVERIFY(second > 0 && second != handle);
    QCOMPARE(m_state->stats.openMax.load(), 2);
    close(second);
    close(handle);
    QCOMPARE(m_state->stats.openNow.load(), 0);
    QCOMPARE(m_binding.DetectDevice(handle), std::uint16_t(0));
    // A handle that is gone cannot be closed twice.
    QCOMPARE(m_binding.CloseDeviceInstance(handle), std::uint16_t(0));
}

void TestVirtualBoard::openRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("instance");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<bool>("fault");
    // Each row has exactly one reason for the refusal, so the other conditions for an open are met
    // and cannot hide it.
    QTest::newRow("unknown name") << QStringLiteral("Vantorax") << 0 << false << false;
    QTest::newRow("unknown instance") << QStringLiteral("Vantorix") << 1 << false << false;
    QTest::newRow("unplugged") << QStringLiteral("Vantorix") << 0 << true << false;
    QTest::newRow("injected fault") << QStringLiteral("Vantorix") << 0 << false << true;
}

void TestVirtualBoard::openRefused()
{
    QFETCH(QString, name);
    QFETCH(int, instance);
    QFETCH(bool, unplugged);
    QFETCH(bool, fault);
    if (unplugged)
        QCOMPARE(vsim::setPresent(*m_state, 0, false), 1);
    if (fault)
        vsim::setFault(*m_state, vsim::Fault::Open, 1);
    // The caller sees the same -1 whatever the reason. The board counts the attempt as refused and
    // must not count a handle as open.
    QCOMPARE(open(name.toLatin1().constData(), static_cast<std::uint8_t>(instance)), -1);
    QCOMPARE(m_state->stats.openNow.load(), 0);
    QCOMPARE(m_state->stats.openRefused.load(), std::uint64_t(1));
}

void TestVirtualBoard::captureStartsWithBanner()
{
    const std::int32_t handle = open();
    Capture capture;
    QVERIFY(drain(handle).isEmpty()); // debug output is off until property 10 says otherwise
    // Bit 7 of property 10 switches the output on and the lower seven bits limit the bytes per
    // read: 0x88 is on with a limit of 8.
    m_binding.SetProperty(handle, 10, 0x88);
    // The literal is in two parts because a hex escape takes in all hex digits that follow;
    // written together, the 1 of the version would become part of the escape. The decoder turns
    // the byte 0xEF into the banner's text, and the line feed into a carriage return and line
    // feed.
    QCOMPARE(drain(handle, &capture), QByteArray("\xEF" "1.4.2\n"));
    QCOMPARE(textOf(capture.window), QStringLiteral("Vantorix Standard Firmware, version 1.4.2\r\n"));
    close(handle);
}

// Seven seconds at three lines each give 21 lines, and the banner makes 22. The reads ask for 128
// bytes, so a largest read of 8 shows that the limit held and was reached.
void TestVirtualBoard::firmwareLinesDecode()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 7000); // three lines a second: 21 after the banner
    Capture capture;
    int largest = 0;
    drain(handle, &capture, &largest);
    QCOMPARE(largest, 8);
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 22);
    QCOMPARE(lines.first(), QStringLiteral("Vantorix Standard Firmware, version 1.4.2"));
    const QRegularExpression pattern = firmwareLinePattern();
    for (const QString &line : lines.mid(1))
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
    // The text ends with a line break, so no half line was dropped by lines() and the count above
    // is complete.
    QVERIFY(textOf(capture.window).endsWith(QStringLiteral("\r\n")));
    close(handle);
}

void TestVirtualBoard::firmwareOutputIsRealistic()
{
    // Many lines of the script, decoded with the program's token table: every
    // one is of a known form, and transfers fail and errors occur now and then.
    DebugWindow window;
    DebugDecoder decoder(window);
    decoder.InitDebugStrings();
    const QRegularExpression pattern = firmwareLinePattern();
    const vsim::DeviceSpec device = vsim::defaultDevice();
    int naks = 0, timeouts = 0, errors = 0, successes = 0;
    constexpr int kLines = 3000;
    // Asks the line generator directly, without a handle or a clock, so the 3000 lines do not
    // depend on the board's state.
    for (std::uint64_t k = 1; k <= kLines; ++k) {
        std::uint8_t bytes[vsim::kMaxLineSize];
        const std::size_t size = vsim::firmwareLine(k, device.serial, bytes);
        QVERIFY(size >= 2 && size <= vsim::kMaxLineSize);
        QCOMPARE(bytes[size - 1], std::uint8_t('\n'));
        // The window is emptied before each line, so the text below is that line alone.
        window.ClearDebugWindow();
        decoder.DecodeDebugData(bytes, static_cast<std::int32_t>(size));
        // Cuts off the carriage return and line feed, which the pattern does not allow for.
        const QString line = textOf(window).chopped(2);
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
        // A comparison adds 0 or 1, so these are counts of lines with that ending.
        naks += line.endsWith(QStringLiteral(" nak"));
        timeouts += line.endsWith(QStringLiteral(" timeout"));
        successes += line.endsWith(QStringLiteral(" no error"));
        errors += line.startsWith(QStringLiteral("Error")) || line.contains(QStringLiteral("Unexpected"))
                  || line.contains(QStringLiteral("Failure"));
    }
    // The script has to contain failures, but they must stay the exception: more successes than
    // naks, and fewer than 300 error lines in 3000.
    QVERIFY(naks > 0 && timeouts > 0 && successes > naks);
    QVERIFY2(errors > 0 && errors < kLines / 10, qPrintable(QString::number(errors)));
}

// The same 20 seconds are read twice, once with up to 127 bytes a read and once with 8, and have
// to give the same bytes. What the firmware says therefore depends on its clock and not on how the
// reads cut it up. Each run starts from a reset board, so that both begin with the banner.
void TestVirtualBoard::streamDoesNotDependOnReads()
{
    QByteArray streams[2];
    for (int run = 0; run < 2; ++run) {
        vsim::resetBoard(*m_state);
        vsim::setManualClock(*m_state, true);
        const std::int32_t handle = open();
        m_binding.SetProperty(handle, 10, run == 0 ? 0xFF : 0x88);
        for (int step = 0; step < 4; ++step) {
            vsim::advanceClock(*m_state, 5000);
            streams[run] += drain(handle);
        }
        close(handle);
    }
    QCOMPARE(streams[0], streams[1]);
    // Four steps of five seconds at three lines a second give 60 lines, plus one for the banner.
    QCOMPARE(streams[0].count('\n'), 1 + 60);
}

void TestVirtualBoard::propertyLimitsRead_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    // The limit is the value without its top bit: 0x90 gives 16 and 0xFF gives 127. With 0x80 the
    // lower bits are zero, which means no limit from the board, so the 128 bytes the test asks for
    // come back.
    QTest::newRow("8 bytes") << 0x88 << 8;
    QTest::newRow("16 bytes") << 0x90 << 16;
    QTest::newRow("32 bytes") << 0xA0 << 32;
    QTest::newRow("64 bytes") << 0xC0 << 64;
    QTest::newRow("maximum") << 0xFF << 127;
    QTest::newRow("no limit") << 0x80 << 128;
}

void TestVirtualBoard::propertyLimitsRead()
{
    QFETCH(int, value);
    QFETCH(int, expected);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, static_cast<std::uint8_t>(value));
    // Twenty seconds of output are more than one read can take, so the limit decides the size and
    // not a lack of data.
    vsim::advanceClock(*m_state, 20000);
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), expected);
    // The first byte is the banner's token: the stream starts there whatever the limit is.
    QCOMPARE(buffer[0], std::uint8_t(0xEF));
    close(handle);
}

void TestVirtualBoard::propertyZeroStopsOutput()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 2000);
    QVERIFY(!drain(handle).isEmpty());
    m_binding.SetProperty(handle, 10, 0);
    // The ten seconds with the output off are lost, not saved up: after switching on again the
    // drain below gives the banner and nothing else.
    vsim::advanceClock(*m_state, 10000);
    QVERIFY(drain(handle).isEmpty());

    // Switched on again, the firmware starts over with its banner.
    m_binding.SetProperty(handle, 10, 0x90);
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));

    // The log keeps the writes in the order they were made: entry 0 is 0x88, entry 1 the zero and
    // entry 2 is 0x90.
    QCOMPARE(m_state->stats.propertyWrites.load(), std::uint64_t(3));
    QCOMPARE(m_state->propertyLog[1].property.load(), 10u);
    QCOMPARE(m_state->propertyLog[1].value.load(), 0u);
    QCOMPARE(m_state->propertyLog[2].value.load(), 0x90u);
    QCOMPARE(m_state->propertyLog[2].handle.load(), handle);
    close(handle);
}

// Changes the limit while output is on and waiting. The banner is seven bytes, so the first read
// of eight ends one byte into the next line, and the change comes in the middle of that line.
// Nothing may be lost or repeated by it.
void TestVirtualBoard::limitChangeKeepsStream()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 10000);
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 8);
    QByteArray stream(reinterpret_cast<const char *>(buffer.data()), 8);
    m_binding.SetProperty(handle, 10, 0xFF);
    int largest = 0;
    stream += drain(handle, nullptr, &largest);
    QCOMPARE(largest, 127);
    // One banner token in the whole stream shows that going from one non-zero value to another
    // does not restart the firmware, as going through zero does.
    QCOMPARE(stream.count('\xEF'), 1);
    // Ten seconds at three lines a second, plus the banner.
    QCOMPARE(stream.count('\n'), 1 + 30);
    close(handle);
}

void TestVirtualBoard::injectedBytesArrive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("text") << QByteArray("hello board\n") << QStringList{QStringLiteral("hello board")};
    // Tokens are bytes from 0x80 up which the decoder replaces with text, while ASCII passes
    // through: 0xC1 becomes "I2C_TRANS_8ADR 0x", then comes 50, and 0xDC becomes " nak".
    QTest::newRow("tokens") << QByteArray("\xC1" "50" "\xDC\n")
                            << QStringList{QStringLiteral("I2C_TRANS_8ADR 0x50 nak")};
    // 0x87 has no text in the decoder's table, so its placeholder for undefined codes is expected.
    QTest::newRow("two lines") << QByteArray("\x80" "12\n\x87\n")
                               << QStringList{QStringLiteral("Error - VR_Set = default case: 0x12"),
                                              QStringLiteral("(UnDefined Debug String Code) ")};
}

// The banner is read before anything is injected, so the injected lines have to follow it in the
// same window. No clock advance is needed: injected bytes are due at once.
void TestVirtualBoard::injectedBytesArrive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    vsim::setRateMilli(*m_state, 0); // only the banner and what is injected
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    Capture capture;
    drain(handle, &capture);
    // The return value is the number of bytes taken, which has to be all of them here.
    QCOMPARE(vsim::injectBytes(*m_state, reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())),
             static_cast<std::size_t>(bytes.size()));
    drain(handle, &capture);
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Vantorix Standard Firmware, version 1.4.2")} + lines);
    // The board counts the raw bytes it handed out, tokens as one byte each, and not the decoded
    // characters.
    QCOMPARE(m_state->stats.injectedOut.load(), static_cast<std::uint64_t>(bytes.size()));
    close(handle);
}

void TestVirtualBoard::injectionWaitsForLineEnd()
{
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x84); // four bytes a read
    std::array<std::uint8_t, 1025> buffer{};
    // Four of the banner's seven bytes are out now, so its line is unfinished when the bytes are
    // injected. They have to wait for the remaining \".2\" and the line feed, or they would end up
    // inside the version number.
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 4);
    const QByteArray injected("X\n");
    vsim::injectBytes(*m_state, reinterpret_cast<const std::uint8_t *>(injected.constData()), 2);
    const QByteArray rest = drain(handle);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 4) + rest, QByteArray("\xEF" "1.4.2\nX\n"));
    close(handle);
}

// Follows a DeviceHandle through unplugging and plugging in again. CheckDevice() opens the device
// if no handle is held and otherwise asks whether it is still there.
void TestVirtualBoard::unplugFailsPresenceTest()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    QVERIFY(device.CheckDevice());
    const std::int32_t first = device.lDevHandle;

    vsim::setPresent(*m_state, 0, false);
    // A failed presence test leaves the handle in place; giving it up is the caller's step, with
    // CloseDevice(). Until then reads on it fail with a negative result and not with 0, which
    // would mean no data.
    QVERIFY(!device.CheckDevice());
    QCOMPARE(device.lDevHandle, first);
    std::array<std::uint8_t, 1025> buffer{};
    QVERIFY(m_binding.ReadDebugBuffer(buffer.data(), first, 128) < 0);
    device.CloseDevice();
    QVERIFY(!device.CheckDevice()); // cannot open what is not there
    QCOMPARE(device.lDevHandle, -1);

    vsim::setPresent(*m_state, 0, true);
    QVERIFY(device.CheckDevice());
    // The new handle has another number, so a stale one cannot be taken for it. A peak of one open
    // handle shows that the old one was closed before the new one was opened.
    QVERIFY(device.lDevHandle != first);
    QCOMPARE(m_state->stats.openMax.load(), 1);
    device.CloseDevice();
    // Neither the missing device nor closing its handle may put a message into the window.
    QVERIFY(window.text().empty());
}

void TestVirtualBoard::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("results");
    using F = vsim::Fault;
    // The count says how many calls fail, and each failing call uses one up: with 3 the fourth
    // presence test succeeds. A count of -1 lasts until it is cleared. For reads, -1 is the
    // failure and 0 a good read with nothing to give.
    QTest::newRow("presence flaps once") << int(F::Detect) << 1 << QList<int>{0, 1, 1};
    QTest::newRow("presence flaps three times") << int(F::Detect) << 3 << QList<int>{0, 0, 0, 1};
    QTest::newRow("read fails once") << int(F::Read) << 1 << QList<int>{-1, 0, 0};
    QTest::newRow("read fails twice") << int(F::Read) << 2 << QList<int>{-1, -1, 0};
    QTest::newRow("read fails always") << int(F::Read) << -1 << QList<int>{-1, -1, -1, -1};
}

// One test serves both kinds of fault; the length of the expected list decides how many calls are
// made.
void TestVirtualBoard::faults()
{
    QFETCH(int, fault);
    QFETCH(int, count);
    QFETCH(QList<int>, results);
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    vsim::setFault(*m_state, static_cast<vsim::Fault>(fault), count);
    QList<int> seen;
    std::array<std::uint8_t, 1025> buffer{};
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (static_cast<vsim::Fault>(fault) == vsim::Fault::Detect)
            seen << m_binding.DetectDevice(handle);
        else
            seen << m_binding.ReadDebugBuffer(buffer.data(), handle, 128);
    }
    QCOMPARE(seen, results);
    // Takes the fault away before closing, which matters for the lasting one.
    vsim::setFault(*m_state, static_cast<vsim::Fault>(fault), 0);
    close(handle);
}

// The failure is told to the user in the window and not through the binding's error sink, which
// cleanup() expects to be silent. The handle is forgotten although the close failed, and cleanup()
// also expects the board to count it as no longer open.
void TestVirtualBoard::failedCloseReported()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    QVERIFY(device.CheckDevice());
    vsim::setFault(*m_state, vsim::Fault::Close, 1);
    device.CloseDevice();
    QCOMPARE(device.lDevHandle, -1);
    QCOMPARE(textOf(window), QStringLiteral("Error closing handle to device instance\r\n"));
    QCOMPARE(m_state->stats.closeFailures.load(), std::uint64_t(1));
}

// At full rate each read is filled to the 128 bytes asked for, without any clock advance, and
// there is no banner. Each byte follows from its position in the stream alone, so a lost, doubled
// or swapped byte shows up at once.
void TestVirtualBoard::fullRateStreamIsCheckable()
{
    vsim::setFullRate(*m_state, true);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88); // the limit does not hold at full rate
    std::array<std::uint8_t, 1025> buffer{};
    Capture capture;
    std::uint64_t position = 0;
    for (int read = 0; read < 50; ++read) {
        QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 128);
        for (std::size_t i = 0; i < 128; ++i, ++position)
            QCOMPARE(buffer[i], vsim::fullRateByte(position));
        capture.decoder.DecodeDebugData(buffer.data(), 128);
    }
    // The window's line counter stands at 23 here although 200 lines went through, so it cannot be
    // used to count a long stream; the board's bytesOut below gives the whole amount.
    QCOMPARE(capture.window.bDbgLines, std::uint8_t(23));
    const QStringList lines = capture.lines();
    // 6400 bytes are 200 lines of 32: the last one is numbered 199, and its
    // letters run on from one to the next.
    const QRegularExpression form(QStringLiteral("^VR_SetTest: 000000C7 ([a-z]{21})$"));
    // The line number is in hex: 0xC7 is 199. The last line can have it if the decoder lost no
    // line on the way.
    const QRegularExpressionMatch match = form.match(lines.last());
    QVERIFY2(match.hasMatch(), qPrintable(lines.last()));
    const QString letters = match.captured(1);
    // The distance is taken around the alphabet. From a to b it is (1 + 26 - 0) % 26 = 1, and from
    // z back to a it is (0 + 26 - 25) % 26 = 1.
    for (qsizetype i = 1; i < letters.size(); ++i)
        QCOMPARE((letters[i].unicode() - 'a' + 26 - (letters[i - 1].unicode() - 'a')) % 26, 1);
    QCOMPARE(m_state->stats.bytesOut.load(), std::uint64_t(50 * 128));
    close(handle);
}

// The one test here that lets the board follow real time, so it waits for output and does not
// expect exact counts.
void TestVirtualBoard::realClockStreamFlows()
{
    vsim::setManualClock(*m_state, false);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    Capture capture;
    // The comma expression drains on each try and then looks at the line count. The capture lives
    // outside it, so what earlier tries read is kept. Two lines are the banner and the first
    // firmware line, due well within the ten seconds at three lines a second.
    QTRY_VERIFY_WITH_TIMEOUT((drain(handle, &capture), capture.window.bDbgLines >= 2), 10000);
    const QStringList lines = capture.lines();
    QCOMPARE(lines.first(), QStringLiteral("Vantorix Standard Firmware, version 1.4.2"));
    QVERIFY2(firmwareLinePattern().match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    close(handle);
}

void TestVirtualBoard::reopeningKeepsOneHandle()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    // Each OpenDevice() after the first has to give up the handle it holds before it takes a new
    // one. Otherwise the peak would be above one, or handles would be left over.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(device.OpenDevice(), std::uint8_t(1));
    QCOMPARE(m_state->stats.openNow.load(), 1);
    QCOMPARE(m_state->stats.openMax.load(), 1);
    QCOMPARE(m_state->stats.opens.load(), std::uint64_t(5));
    device.CloseDevice();
    // Four closes come from the reopenings and the fifth from CloseDevice(), so opens and closes
    // balance.
    QCOMPARE(m_state->stats.closes.load(), std::uint64_t(5));
}

// Each row names a command, one whole line the status must then contain, and the number of devices
// the binding must list. That number also shows that rate, faults, clock and injected data do not
// change the listing.
void TestVirtualBoard::toolChangesBoard_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<int>("listed");  // devices GetDeviceInfo("Vantorix") finds afterwards
    QTest::newRow("unplug") << QStringList{QStringLiteral("unplug")}
                            << QStringLiteral("device.0=Vantorix:0:VT012345 unplugged debug=off lines_lost=0") << 0;
    QTest::newRow("unplug one") << QStringList{QStringLiteral("unplug"), QStringLiteral("0")}
                                << QStringLiteral("device.0=Vantorix:0:VT012345 unplugged debug=off lines_lost=0") << 0;
    // Three devices are set but two are listed, since the third has another name. The numbers in
    // the status count from zero, so device.1 is the second one.
    QTest::newRow("device list") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:3:ABC"),
                                                QStringLiteral("Vantorix:4:123456789"), QStringLiteral("Other:0:X")}
                                 << QStringLiteral("device.1=Vantorix:4:123456789 plugged debug=off lines_lost=0") << 2;
    QTest::newRow("no devices") << QStringList{QStringLiteral("devices")} << QStringLiteral("devices=0") << 0;
    QTest::newRow("rate") << QStringList{QStringLiteral("rate"), QStringLiteral("12.5")} << QStringLiteral("rate=12.500") << 1;
    QTest::newRow("full rate") << QStringList{QStringLiteral("fullrate"), QStringLiteral("on")} << QStringLiteral("full_rate=on") << 1;
    QTest::newRow("one-shot fault") << QStringList{QStringLiteral("fail"), QStringLiteral("read")} << QStringLiteral("fault.read=1") << 1;
    QTest::newRow("counted fault") << QStringList{QStringLiteral("fail"), QStringLiteral("detect"), QStringLiteral("4")}
                                   << QStringLiteral("fault.detect=4") << 1;
    QTest::newRow("lasting fault") << QStringList{QStringLiteral("fail"), QStringLiteral("open"), QStringLiteral("always")}
                                   << QStringLiteral("fault.open=always") << 1;
    // Text is injected as a line: five letters and the line feed the tool adds make six bytes. The
    // hex row below gets nothing added and stays at four.
    QTest::newRow("injected text") << QStringList{QStringLiteral("inject"), QStringLiteral("hello")}
                                   << QStringLiteral("injected_pending=6") << 1;
    QTest::newRow("injected hex") << QStringList{QStringLiteral("inject-hex"), QStringLiteral("EF 0x31,2e 0A")}
                                  << QStringLiteral("injected_pending=4") << 1;
    QTest::newRow("real clock") << QStringList{QStringLiteral("clock"), QStringLiteral("real")} << QStringLiteral("clock=real") << 1;
}

// The change is checked from two sides. A second tool process reads it back, so it is in the file
// and not just in the first process, and the library in this process has to see it as well.
void TestVirtualBoard::toolChangesBoard()
{
    QFETCH(QStringList, command);
    QFETCH(QString, statusLine);
    QFETCH(int, listed);
    QCOMPARE(runTool(command), 0);
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    QVERIFY2(status.split(QLatin1Char('\n')).contains(statusLine), qPrintable(status));
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    QCOMPARE(int(m_binding.GetDeviceInfo("Vantorix", records.data())), listed);
}

void TestVirtualBoard::toolRejects_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("explode")};
    QTest::newRow("device without instance") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix")};
    QTest::newRow("instance out of range") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:256:S")};
    QTest::newRow("serial too long") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:0:1234567890")};
    QTest::newRow("no such device") << QStringList{QStringLiteral("unplug"), QStringLiteral("1")};
    QTest::newRow("bad hex") << QStringList{QStringLiteral("inject-hex"), QStringLiteral("EF 3")};
    QTest::newRow("bad rate") << QStringList{QStringLiteral("rate"), QStringLiteral("fast")};
    QTest::newRow("bad fault") << QStringList{QStringLiteral("fail"), QStringLiteral("explode")};
    QTest::newRow("bad count") << QStringList{QStringLiteral("fail"), QStringLiteral("read"), QStringLiteral("-2")};
    QTest::newRow("unknown clock") << QStringList{QStringLiteral("clock"), QStringLiteral("sideways")};
    QTest::newRow("advance without milliseconds") << QStringList{QStringLiteral("clock"), QStringLiteral("advance")};
    QTest::newRow("play without a file") << QStringList{QStringLiteral("play")};
    // The file does not exist, yet 2 is expected and not the 1 for a recording that cannot be
    // read, so the unknown flag has to decide the result.
    QTest::newRow("play with an unknown flag")
        << QStringList{QStringLiteral("play"), QStringLiteral("x.gwrec"), QStringLiteral("--fast")};
}

// A rejected command has to end with 2, say why under the tool's name and change nothing. The
// count of the fault is looked at because the row with -2 names a real fault and could have stored
// it.
void TestVirtualBoard::toolRejects()
{
    QFETCH(QStringList, command);
    QString output;
    QCOMPARE(runTool(command, &output), 2);
    QVERIFY(output.contains(QStringLiteral("vantorix-sim: ")));
    // The board is as it was.
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    QVERIFY(status.contains(QStringLiteral("\ndevice.0=Vantorix:0:VT012345 plugged")));
    // The line breaks on both sides make this match the whole line, so a value that merely begins
    // with 0 does not pass.
    QVERIFY(status.contains(QStringLiteral("\nfault.read=0\n")));
}

void TestVirtualBoard::toolStatusShowsHandles()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    const QStringList lines = status.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("open_now=1")), qPrintable(status));
    // The process id is this test's own, because the library that holds the handle runs inside the
    // test process while the tool only looks on.
    QVERIFY(lines.contains(QStringLiteral("handle.%1=device 0 pid %2").arg(handle).arg(QCoreApplication::applicationPid())));
    QVERIFY(lines.contains(QStringLiteral("property_write.0=handle %1 property 10 value 0x88").arg(handle)));
    // The status shows property 10 taken apart: 0x88 is debug output on with a limit of 8.
    QVERIFY(lines.contains(QStringLiteral("device.0=Vantorix:0:VT012345 plugged debug=on limit=8 lines_lost=0")));
    close(handle);
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    QVERIFY(status.contains(QStringLiteral("\nopen_now=0\nopen_max=1\n")));
}

// The format is name, instance and serial with colons between them. Serials are given here as the
// full nine bytes of the field, so that the zero padding of a short one is checked too; the
// explicit length keeps those zeros in the array.
void TestVirtualBoard::parseDeviceSpec_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("instance");
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("plain") << QStringLiteral("Vantorix:2:AB12") << true << QStringLiteral("Vantorix") << 2
                           << QByteArray("AB12\0\0\0\0\0", 9);
    QTest::newRow("nine characters") << QStringLiteral("V:255:123456789") << true << QStringLiteral("V") << 255
                                     << QByteArray("123456789");
    QTest::newRow("empty serial") << QStringLiteral("V:0:") << true << QStringLiteral("V") << 0 << QByteArray(9, '\0');
    // The last two colons divide the text, so a name may contain colons itself: \"a:b:1:S\" is the
    // name a:b, instance 1 and serial S.
    QTest::newRow("colon in name") << QStringLiteral("a:b:1:S") << true << QStringLiteral("a:b") << 1
                                   << QByteArray("S\0\0\0\0\0\0\0\0", 9);
    QTest::newRow("empty name") << QStringLiteral(":1:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("instance not a number") << QStringLiteral("V:x:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("negative instance") << QStringLiteral("V:-1:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("serial of ten") << QStringLiteral("V:0:1234567890") << false << QString() << 0 << QByteArray();
    QTest::newRow("one colon") << QStringLiteral("V:0") << false << QString() << 0 << QByteArray();
    QTest::newRow("name of 64") << QString(64, QLatin1Char('n')) + QStringLiteral(":0:S") << false << QString() << 0
                                << QByteArray();
}

// A refused text must come with a message. The test then returns, since the remaining columns of
// such a row are just fillers.
void TestVirtualBoard::parseDeviceSpec()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    vsim::DeviceSpec spec;
    std::string error;
    QCOMPARE(vsim::parseDeviceSpec(text.toStdString(), &spec, &error), valid);
    if (!valid) {
        QVERIFY(!error.empty());
        return;
    }
    QFETCH(QString, name);
    QFETCH(int, instance);
    QFETCH(QByteArray, serial);
    QCOMPARE(QString::fromStdString(spec.name), name);
    QCOMPARE(int(spec.instance), instance);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(spec.serial), 9), serial);
}

// Bytes may stand apart, be packed together, have commas between them or a 0x in front, in either
// case of letters. A digit left without a partner is an error and is not read as a small number.
// Empty text is valid and gives no bytes.
void TestVirtualBoard::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("spaced") << QStringLiteral("EF 31 0a") << true << QByteArray("\xEF\x31\x0A");
    QTest::newRow("packed") << QStringLiteral("ef310A") << true << QByteArray("\xEF\x31\x0A");
    QTest::newRow("prefixed, commas") << QStringLiteral("0xC1,0x50, 0xDC") << true << QByteArray("\xC1\x50\xDC");
    QTest::newRow("zero byte") << QStringLiteral("00 0x00") << true << QByteArray(2, '\0');
    QTest::newRow("empty") << QString() << true << QByteArray();
    QTest::newRow("odd digit") << QStringLiteral("EF 3") << false << QByteArray();
    QTest::newRow("not hex") << QStringLiteral("GG") << false << QByteArray();
}

// After a refusal the contents of the vector are not looked at, so callers should not count on
// them.
void TestVirtualBoard::parseHex()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    std::vector<std::uint8_t> parsed;
    QCOMPARE(vsim::parseHex(text.toStdString(), &parsed), valid);
    if (valid)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(parsed.data()), static_cast<qsizetype>(parsed.size())), bytes);
}

// The rule these rows pin down: a state file has to be a regular file with one name that others
// cannot read. A wrong size alone is no reason to refuse.
void TestVirtualBoard::stateFileMustBePrivate_data()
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

void TestVirtualBoard::stateFileMustBePrivate()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state"));
    const QByteArray native = QFile::encodeName(path);
    const QByteArray other = QFile::encodeName(dir.filePath(QStringLiteral("other")));
    // These kinds need a file that exists already. For the symbolic link it is the target that is
    // made here, under the other name, so that the link can take the state file's place.
    if (kind == QLatin1String("short") || kind == QLatin1String("0644") || kind == QLatin1String("hardlink")
        || kind == QLatin1String("link")) {
        QFile file(kind == QLatin1String("link") ? dir.filePath(QStringLiteral("other")) : path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("stale");
        file.close();
        // The mode is set outright because the one given at creation depends on the umask. All but
        // the 0644 case get 0600, so that a link is refused for being a link and not for its mode.
        QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), kind == QLatin1String("0644") ? 0644 : 0600), 0);
    }
    if (kind == QLatin1String("link"))
        QCOMPARE(::symlink(other.constData(), native.constData()), 0);
    // Gives the same file a second name; the path under test is otherwise in order.
    if (kind == QLatin1String("hardlink"))
        QCOMPARE(::link(native.constData(), other.constData()), 0);
    if (kind == QLatin1String("dir"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("state")));

    std::string error;
    vsim::State *state = vsim::mapState(path.toStdString(), &error);
    QCOMPARE(state != nullptr, accepted);
    if (!accepted) {
        QVERIFY(!error.empty());
        return;
    }
    // The five bytes of the old file are gone and the file has the full size of a board. The
    // permission check below covers files that mapState() made itself.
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
void TestVirtualBoard::stateFileOfAnotherSizeOrContent_data()
{
    // The one row refused is a proper board of another layout, which another build of the program
    // may be using. Bytes that form no board, or a board with impossible counts, are replaced.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("4096 bytes") << QStringLiteral("short") << true;
    QTest::newRow("a board one byte longer") << QStringLiteral("long") << true;
    QTest::newRow("random bytes of the right size") << QStringLiteral("random") << true;
    QTest::newRow("a board of another layout") << QStringLiteral("layout") << false;
    QTest::newRow("a board with counts out of range") << QStringLiteral("counts") << true;
}

void TestVirtualBoard::stateFileOfAnotherSizeOrContent()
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
        // Emptying the old board's list marks it: the new board has one device again, so at the
        // end the two can be told apart.
        vsim::setDevices(*old, {});
        // The long case grows the file by one byte, so the old mapping stays fully backed and can
        // be read later. The short case cuts it to 4096 bytes.
        QCOMPARE(::truncate(path.c_str(), kind == QLatin1String("short") ? 4096 : sizeof(vsim::State) + 1), 0);
        if (kind == QLatin1String("short"))
            old = nullptr; // its mapping now ends early
    } else {
        std::vector<unsigned char> bytes(sizeof(vsim::State));
        // The seed is fixed, so the bytes are the same in each run and a failure can be repeated.
        // The shift by 16 uses the generator's upper bits, because the lowest ones repeat after a
        // few steps.
        std::uint32_t seed = 12345;
        for (unsigned char &b : bytes)
            b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        if (kind != QLatin1String("random")) {
            vsim::State *board = vsim::mapState(path, &error);
            QVERIFY2(board != nullptr, error.c_str());
            // Both changes are made in a valid board. The layout case lowers the version by one.
            // The other puts the head of the injected bytes one further ahead of the tail than the
            // buffer has room for, which no sequence of writes could reach.
            if (kind == QLatin1String("layout"))
                board->layoutVersion.store(vsim::kLayoutVersion - 1);
            else
                board->injectHead.store(board->injectTail.load() + vsim::kInjectCapacity + 1);
        } else {
            // O_EXCL makes the call fail if the file is there already, so the random bytes are
            // known to be all of it. Mode 0600 keeps the privacy rule from being the reason for a
            // refusal.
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
    // The last slot of the device table is looked at because a setup that wrote just the first
    // device would leave random bytes there.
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
void TestVirtualBoard::stateFileShrunkUnderAReader()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("state")).toStdString();
    // The child works in a process of its own so that a bus error ends the child and not the test
    // run. It maps the file, cuts it, reads and writes, and reports by exit code: 0 for the
    // expected result, 2 if the setup failed and 3 for wrong contents.
    const pid_t reader = fork();
    if (reader == 0) {
        std::string error;
        vsim::State *state = vsim::mapState(path, &error);
        // _exit() ends the child without running destructors or exit handlers, so it neither
        // deletes the folder the parent still uses nor prints the test log's buffered text twice.
        if (state == nullptr || ::truncate(path.c_str(), 4096) != 0)
            _exit(2);
        std::vector<vsim::DeviceSpec> devices;
        // The device count survives in the part that is left, so one device is still listed, but
        // its name lies beyond the cut and reads as empty.
        const bool listed = vsim::readDeviceList(*state, &devices);
        state->stats.reads.fetch_add(1); // written there too
        // Past the first page: zero.
        _exit(listed && devices.size() == 1 && devices[0].name.empty() && state->devices[0].debugOn.load() == 0 ? 0 : 3);
    }
    QVERIFY(reader > 0);
    int status = 0;
    QCOMPARE(waitpid(reader, &status, 0), reader);
    // The signal is checked first, because the exit code has a meaning only for a process that
    // ended by itself.
    QVERIFY2(!WIFSIGNALED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

// A tool killed while it wrote the device list leaves the list's counter
// odd and its lock held: the list reads again, and the next tool writes.
void TestVirtualBoard::oddListCounterOfADeadToolRecovers()
{
    // A child that has ended and been waited for gives a process id that no longer stands for a
    // running process, which is what the board has to notice about the lock's owner.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    QVERIFY(dead > 0);
    QCOMPARE(waitpid(dead, nullptr, 0), dead);

    // The first round recovers by reading, the second by writing. An odd listSeq means that a
    // write is under way, so without recovery a reader would wait for an end that does not come.
    for (const bool byTool : {false, true}) {
        vsim::resetBoard(*m_state);
        m_state->writerLock.store(1);
        m_state->writerPid.store(dead);
        m_state->listSeq.fetch_add(1);
        std::vector<vsim::DeviceSpec> devices;
        if (byTool) {
            // Two devices are written so that the new list differs from the reset board's single
            // one.
            QVERIFY(vsim::setDevices(*m_state, {vsim::defaultDevice(), vsim::defaultDevice()}));
            QVERIFY(vsim::readDeviceList(*m_state, &devices));
            QCOMPARE(devices.size(), std::size_t(2));
        } else {
            QVERIFY(vsim::readDeviceList(*m_state, &devices));
            QCOMPARE(devices.size(), std::size_t(1));
            // The lock was set by hand and reading the list is not asked to free it, so it is
            // given back here.
            m_state->writerLock.store(0);
        }
        // An even counter means that the list is at rest again, whichever side put it right.
        QCOMPARE(m_state->listSeq.load() % 2, 0u);
    }
}

// Order of choice: the setting, then the runtime folder if its path is absolute, then a file in
// /tmp with the effective user id in its name, which keeps users apart. The folders need not
// exist, since only the path is worked out.
void TestVirtualBoard::defaultStatePath_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("runtimeDir");
    QTest::addColumn<QString>("expected");
    const QString uid = QString::number(::geteuid());
    QTest::newRow("setting wins") << QStringLiteral("/x/board") << QStringLiteral("/run/user/1") << QStringLiteral("/x/board");
    QTest::newRow("runtime folder") << QString() << QStringLiteral("/run/user/1") << QStringLiteral("/run/user/1/vantorix-sim.state");
    QTest::newRow("relative runtime folder ignored") << QString() << QStringLiteral("run") << QStringLiteral("/tmp/vantorix-sim-%1.state").arg(uid);
    QTest::newRow("nothing set") << QString() << QString() << QStringLiteral("/tmp/vantorix-sim-%1.state").arg(uid);
}

void TestVirtualBoard::defaultStatePath()
{
    QFETCH(QString, setting);
    QFETCH(QString, runtimeDir);
    QFETCH(QString, expected);
    const QByteArray savedSetting = qgetenv("VANTORIX_SIM_STATE");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv() gives an empty result for a variable that is empty as well as for one that is not
    // set, so this has to be asked separately to restore it exactly. The board's own variable
    // needs no such flag: initTestCase() has set it.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // An empty table cell stands for a variable that is not set.
    auto set = [](const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    };
    set("VANTORIX_SIM_STATE", setting);
    set("XDG_RUNTIME_DIR", runtimeDir);
    const QString path = QString::fromStdString(vsim::defaultStatePath());
    // Restored before the comparison, because a failed QCOMPARE returns at once and later tests
    // would then start the tool and the library with the wrong environment.
    qputenv("VANTORIX_SIM_STATE", savedSetting);
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(path, expected);
}

void TestVirtualBoard::playsAtRecordedPace()
{
    // The last two records have the same time and together form one line, so four reads carry six
    // bytes.
    const QString file = writeRecording(QStringLiteral("pace.gwrec"), {{0, "A\n"}, {100, "B\n"}, {200, "C"}, {200, "\n"}});
    QVERIFY(!file.isEmpty());
    QString output;
    QCOMPARE(runTool({QStringLiteral("play"), file}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("4 reads, 6 bytes")), qPrintable(output));
    QVERIFY(status().contains(QStringLiteral("play_state=waiting")));

    // The recording's time starts at the first read with debug output on;
    // the firmware's banner and lines wait until it is over.
    const std::int32_t handle = open();
    // 0x80 is output on without a limit, so the sizes below come from the recording and from what
    // each read asks for.
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("A\n"));
    // The record at 100 ms must not come at 99 and must come at 100, which pins the pace to the
    // millisecond.
    vsim::advanceClock(*m_state, 99);
    QCOMPARE(drain(handle), QByteArray());
    vsim::advanceClock(*m_state, 1);
    QCOMPARE(drain(handle), QByteArray("B\n"));
    QVERIFY(status().contains(QStringLiteral("play_position=2/4")));
    vsim::advanceClock(*m_state, 100);
    // A read gets at most what it asks for; the rest waits for the next.
    std::array<std::uint8_t, 4> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 1), 1);
    QCOMPARE(buffer[0], std::uint8_t('C'));
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 1), 1);
    QCOMPARE(buffer[0], std::uint8_t('\n'));
    QCOMPARE(drain(handle), QByteArray());
    const QStringList lines = status();
    QVERIFY2(lines.contains(QStringLiteral("play_state=ended")) && lines.contains(QStringLiteral("play_position=4/4"))
                 && lines.contains(QStringLiteral("play_bytes_out=6")) && lines.contains(QStringLiteral("playing=") + file),
             qPrintable(lines.join(QLatin1Char('\n'))));

    // Then the firmware goes on from where it was held, without a burst.
    vsim::advanceClock(*m_state, 1100);
    Capture capture;
    drain(handle, &capture);
    QCOMPARE(capture.lines().size(), 3);
    QCOMPARE(capture.lines().first(), QStringLiteral("Vantorix Standard Firmware, version 1.4.2"));
    close(handle);
}

void TestVirtualBoard::playBeginsAfterLineInProgress()
{
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x84); // four bytes a read
    std::array<std::uint8_t, 1025> buffer{};
    // The banner is cut after four of its seven bytes, so the play starts while a line is open.
    // The rest of that line has to come before the recording's first byte.
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 4);
    const QString file = writeRecording(QStringLiteral("line.gwrec"), {{0, "A\n"}});
    QVERIFY(vsim::startPlay(*m_state, file.toStdString(), false));
    const QByteArray rest = drain(handle);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 4) + rest, QByteArray("\xEF" "1.4.2\nA\n"));
    close(handle);
}

void TestVirtualBoard::playLoopsAndStops()
{
    const QString file = writeRecording(QStringLiteral("loop.gwrec"), {{0, "A\n"}, {100, "B\n"}, {200, "C\n"}});
    QCOMPARE(runTool({QStringLiteral("play"), file, QStringLiteral("--loop")}), 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("A\n"));
    // The pass ends with its last record, at 200 ms: the next begins there.
    vsim::advanceClock(*m_state, 200);
    // At 200 ms B and C of the first pass are due, and so is the A of the second, whose time zero
    // is that same moment. Its B follows 100 ms later.
    QCOMPARE(drain(handle), QByteArray("B\nC\nA\n"));
    vsim::advanceClock(*m_state, 100);
    QCOMPARE(drain(handle), QByteArray("B\n"));
    QStringList lines = status();
    QVERIFY2(lines.contains(QStringLiteral("play_pass=2")) && lines.contains(QStringLiteral("play_loop=on")),
             qPrintable(lines.join(QLatin1Char('\n'))));

    QCOMPARE(runTool({QStringLiteral("play"), QStringLiteral("stop")}), 0);
    QVERIFY(status().contains(QStringLiteral("playing=off")));
    // C of the second pass would be due now but the play has been stopped, and the firmware's next
    // line is still more than 200 ms away.
    vsim::advanceClock(*m_state, 100);
    QCOMPARE(drain(handle), QByteArray()); // neither "C" nor the firmware lines of the time held
    // 500 ms after the stop one interval of about 333 ms has passed and the second has not, so the
    // banner comes alone.
    vsim::advanceClock(*m_state, 400);
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));
    close(handle);
}

// Each message is a part of what the tool prints, enough to tell the reasons apart. The session
// without reads is a valid recording and is refused for having nothing to play.
void TestVirtualBoard::playRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("cannot be read");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is not a file");
    QTest::newRow("not a recording") << QStringLiteral("text") << QStringLiteral("is not a recording");
    QTest::newRow("no reads") << QStringLiteral("empty session") << QStringLiteral("no data to play");
    QTest::newRow("path too long") << QStringLiteral("long") << QStringLiteral("longer than the board keeps");
}

void TestVirtualBoard::playRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path = m_dir.filePath(QStringLiteral("refused.gwrec"));
    // The rows share this path, so a file left by another row is removed; the row for the missing
    // file depends on it.
    QFile::remove(path);
    if (kind == QStringLiteral("folder")) {
        path = m_dir.path();
    } else if (kind == QStringLiteral("text")) {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello board\nnot a recording at all\n");
    } else if (kind == QStringLiteral("empty session")) {
        path = writeRecording(QStringLiteral("refused.gwrec"), {});
        QVERIFY(!path.isEmpty());
    } else if (kind == QStringLiteral("long")) {
        // The name alone is as long as the board's whole path field, so the folder in front makes
        // it too long in any case.
        path = m_dir.filePath(QString(vsim::kPlayPathSize, QLatin1Char('x')));
    }
    QString output;
    // The result is 1 and not 2: the command was understood but the file could not be played. The
    // board must not be left with a play begun.
    QCOMPARE(runTool({QStringLiteral("play"), path}, &output), 1);
    QVERIFY2(output.startsWith(QStringLiteral("vantorix-sim: ")) && output.contains(message), qPrintable(output));
    QVERIFY(status().contains(QStringLiteral("playing=off")));
}

// A read recorded 2^62 us after the first (a damaged or forged file) is
// played a hundred years on, with a warning, not at once.
void TestVirtualBoard::playOfAReadCenturiesLater()
{
    const QString path = m_dir.filePath(QStringLiteral("far.gwrec"));
    QFile::remove(path);
    {
        // Uses the writer directly, since writeRecording() takes milliseconds as int and cannot
        // express such a time. The block ends the writer before the tool opens the file.
        RecordingWriter writer;
        std::string error;
        QVERIFY2(writer.openFile(path.toStdString(), &error), error.c_str());
        writer.beginSession(RecordingSession{});
        writer.writeRead(0, {reinterpret_cast<const std::uint8_t *>("A\n"), 2});
        // 2^62 microseconds are about 146000 years, far beyond the hundred years the tool warns
        // about.
        writer.writeRead(RecordTimeUs{1} << 62, {reinterpret_cast<const std::uint8_t *>("Z\n"), 2});
        QVERIFY(writer.close());
    }
    QString output;
    QCOMPARE(runTool({QStringLiteral("play"), path}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("warning: 1 records more than a hundred years in are played at a hundred years")),
             qPrintable(output));
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("A\n"));
    // A second later the far record must still be waiting; a time that had overflowed would make
    // it due at once.
    vsim::advanceClock(*m_state, 1000);
    QCOMPARE(drain(handle), QByteArray());
    QCOMPARE(runTool({QStringLiteral("play"), QStringLiteral("stop")}), 0);
    close(handle);
}

void TestVirtualBoard::playOfAFileGoneMeanwhile()
{
    // The tool could read it; the program's board cannot any more: the play
    // fails there and the firmware's own output is not held back.
    const QString file = writeRecording(QStringLiteral("gone.gwrec"), {{0, "A\n"}});
    QCOMPARE(runTool({QStringLiteral("play"), file}), 0);
    // The tool has already accepted the file. The board opens it by itself when the play is to
    // start, at the first read with output on, and so it meets the missing file there.
    QVERIFY(QFile::remove(file));
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x80);
    // The banner comes at once, without the wait of an interval that follows a play that really
    // ran.
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));
    QVERIFY(status().contains(QStringLiteral("play_state=failed")));
    close(handle);
}

// Makes the main() that runs the slots. The .moc file is included after it because a class with
// Q_OBJECT that is declared in a source file needs its generated code in the same file.
QTEST_MAIN(TestVirtualBoard)
#include "tst_virtualboard.moc"
