/*
 * Checks the virtual board's debug stream from the reading program's side: a test opens a board,
 * writes property 10 to switch debug output on, moves the board's clock and reads through the
 * binding. The bytes are compared raw, or go through the debug decoder into a window whose text is
 * then matched. With the manual clock the line counts are exact, at three lines a second after the
 * banner, so the order matters: property first, then advanceClock, then the reads. Statistics and
 * the property log are read directly from m_state.
 */
#include "VirtualBoardTest.h"

// The firmware's output: the banner, its lines, the read limit, injected bytes and the two clocks.
class TestVirtualBoardFirmware : public VirtualBoardTest {
    Q_OBJECT

private slots:
    void captureStartsWithBanner();
    void firmwareLinesDecode();
    void firmwareOutputIsRealistic();
    void streamDoesNotDependOnReads();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs the latter once
    // for each row, so the two names must change together.
    void propertyLimitsRead_data();
    void propertyLimitsRead();
    void propertyZeroStopsOutput();
    void limitChangeKeepsStream();
    void injectedBytesArrive_data();
    void injectedBytesArrive();
    void injectionWaitsForLineEnd();
    void fullRateStreamIsCheckable();
    void realClockStreamFlows();
};

// The raw banner is seven bytes: the token 0xEF, the characters 1.4.2 and a line feed. The decoder
// expands the token to text and the line feed to a carriage return and line feed, so both forms
// are compared.
void TestVirtualBoardFirmware::captureStartsWithBanner()
{
    const std::int32_t handle = open();
    Capture capture;
    QVERIFY(drain(handle).isEmpty()); // debug output is off until property 10 says otherwise
    m_binding.SetProperty(handle, 10, 0x88);
    // The literal is split after \xEF because a hex escape takes in the hex digits that follow it,
    // and the 1 would become part of it.
    QCOMPARE(drain(handle, &capture), QByteArray("\xEF" "1.4.2\n"));
    QCOMPARE(textOf(capture.window), QStringLiteral("Vantorix Standard Firmware, version 1.4.2\r\n"));
    close(handle);
}

void TestVirtualBoardFirmware::firmwareLinesDecode()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 7000); // three lines a second: 21 after the banner
    Capture capture;
    int largest = 0;
    drain(handle, &capture, &largest);
    // 0x88 is the on bit 0x80 plus a limit of 8. Lines are therefore cut across reads, and the
    // decoder has to carry on in the middle of one.
    QCOMPARE(largest, 8);
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 22);
    QCOMPARE(lines.first(), QStringLiteral("Vantorix Standard Firmware, version 1.4.2"));
    const QRegularExpression pattern = firmwareLinePattern();
    for (const QString &line : lines.mid(1))
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
    QVERIFY(textOf(capture.window).endsWith(QStringLiteral("\r\n")));
    close(handle);
}

void TestVirtualBoardFirmware::firmwareOutputIsRealistic()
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
    for (std::uint64_t k = 1; k <= kLines; ++k) {
        std::uint8_t bytes[vsim::kMaxLineSize];
        const std::size_t size = vsim::firmwareLine(k, device.serial, bytes);
        QVERIFY(size >= 2 && size <= vsim::kMaxLineSize);
        QCOMPARE(bytes[size - 1], std::uint8_t('\n'));
        // Clearing the window leaves just line k in it, so the counts below are counts of lines.
        window.ClearDebugWindow();
        decoder.DecodeDebugData(bytes, static_cast<std::int32_t>(size));
        // The carriage return and line feed come off first, or the endsWith tests below would not
        // match.
        const QString line = textOf(window).chopped(2);
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
        naks += line.endsWith(QStringLiteral(" nak"));
        timeouts += line.endsWith(QStringLiteral(" timeout"));
        successes += line.endsWith(QStringLiteral(" no error"));
        errors += line.startsWith(QStringLiteral("Error")) || line.contains(QStringLiteral("Unexpected"))
                  || line.contains(QStringLiteral("Failure"));
    }
    // A bool adds 0 or 1. With 3000 lines the second check allows 1 to 299 error lines.
    QVERIFY(naks > 0 && timeouts > 0 && successes > naks);
    QVERIFY2(errors > 0 && errors < kLines / 10, qPrintable(QString::number(errors)));
}

// Two runs over the same 20 s of board time differ in the read limit, 127 bytes against 8, and
// must give the same bytes.
void TestVirtualBoardFirmware::streamDoesNotDependOnReads()
{
    QByteArray streams[2];
    for (int run = 0; run < 2; ++run) {
        // The reset gives both runs the same starting point, without which their streams could not
        // be compared.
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
    // Four steps of 5 s at three lines a second are 60 lines, plus the banner's own line feed.
    // This count also rules out two empty streams, which would compare equal.
    QCOMPARE(streams[0].count('\n'), 1 + 60);
}

// The low seven bits of the property are the largest read: 0x90 - 0x80 = 16, 0xFF - 0x80 = 127.
// Zero there means no limit, so the 128 bytes asked for come back.
void TestVirtualBoardFirmware::propertyLimitsRead_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("8 bytes") << 0x88 << 8;
    QTest::newRow("16 bytes") << 0x90 << 16;
    QTest::newRow("32 bytes") << 0xA0 << 32;
    QTest::newRow("64 bytes") << 0xC0 << 64;
    QTest::newRow("maximum") << 0xFF << 127;
    QTest::newRow("no limit") << 0x80 << 128;
}

void TestVirtualBoardFirmware::propertyLimitsRead()
{
    QFETCH(int, value);
    QFETCH(int, expected);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, static_cast<std::uint8_t>(value));
    // 20 s leave 60 lines waiting behind the banner, so the limit, not a lack of data, decides the
    // size of the read.
    vsim::advanceClock(*m_state, 20000);
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), expected);
    QCOMPARE(buffer[0], std::uint8_t(0xEF));
    close(handle);
}

// Writing 0 ends the stream rather than pausing it: the lines of the 10 s spent off do not turn up
// later, and the first drain after switching on gives the banner alone.
void TestVirtualBoardFirmware::propertyZeroStopsOutput()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 2000);
    QVERIFY(!drain(handle).isEmpty());
    m_binding.SetProperty(handle, 10, 0);
    vsim::advanceClock(*m_state, 10000);
    QVERIFY(drain(handle).isEmpty());

    // Switched on again, the firmware starts over with its banner.
    m_binding.SetProperty(handle, 10, 0x90);
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));

    // The log counts from zero: entry 0 is the 0x88, entry 1 the 0 and entry 2 the 0x90.
    QCOMPARE(m_state->stats.propertyWrites.load(), std::uint64_t(3));
    QCOMPARE(m_state->propertyLog[1].property.load(), 10u);
    QCOMPARE(m_state->propertyLog[1].value.load(), 0u);
    QCOMPARE(m_state->propertyLog[2].value.load(), 0x90u);
    QCOMPARE(m_state->propertyLog[2].handle.load(), handle);
    close(handle);
}

// Going from one nonzero value to another keeps the stream, unlike the way through 0, which
// restarts it.
void TestVirtualBoardFirmware::limitChangeKeepsStream()
{
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    vsim::advanceClock(*m_state, 10000);
    std::array<std::uint8_t, 1025> buffer{};
    // These 8 bytes are the banner's 7 and the first of the next line, so the limit changes in the
    // middle of a line.
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 8);
    QByteArray stream(reinterpret_cast<const char *>(buffer.data()), 8);
    m_binding.SetProperty(handle, 10, 0xFF);
    int largest = 0;
    stream += drain(handle, nullptr, &largest);
    QCOMPARE(largest, 127);
    // A single 0xEF shows that the banner was not sent again, and 31 line feeds that none of the
    // 30 lines of 10 s was lost or repeated.
    QCOMPARE(stream.count('\xEF'), 1);
    QCOMPARE(stream.count('\n'), 1 + 30);
    close(handle);
}

void TestVirtualBoardFirmware::injectedBytesArrive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("text") << QByteArray("hello board\n") << QStringList{QStringLiteral("hello board")};
    // The literals are split so that \xC1 does not take in the digits 50, nor \x80 the 12. The
    // decoder expands the tokens and passes the digits through.
    QTest::newRow("tokens") << QByteArray("\xC1" "50" "\xDC\n")
                            << QStringList{QStringLiteral("I2C_TRANS_8ADR 0x50 nak")};
    QTest::newRow("two lines") << QByteArray("\x80" "12\n\x87\n")
                               << QStringList{QStringLiteral("Error - VR_Set = default case: 0x12"),
                                              QStringLiteral("(UnDefined Debug String Code) ")};
}

void TestVirtualBoardFirmware::injectedBytesArrive()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    vsim::setRateMilli(*m_state, 0); // only the banner and what is injected
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    Capture capture;
    drain(handle, &capture);
    // injectBytes returns how many bytes it took. The banner has been drained by now, so the
    // injected bytes begin a line of their own, and injectedOut counts them without the banner's
    // 7.
    QCOMPARE(vsim::injectBytes(*m_state, reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())),
             static_cast<std::size_t>(bytes.size()));
    drain(handle, &capture);
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Vantorix Standard Firmware, version 1.4.2")} + lines);
    QCOMPARE(m_state->stats.injectedOut.load(), static_cast<std::uint64_t>(bytes.size()));
    close(handle);
}

// Four of the banner's seven bytes are out when the injection comes. The other three must be read
// before it, or the injected text would split the banner in two.
void TestVirtualBoardFirmware::injectionWaitsForLineEnd()
{
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x84); // four bytes a read
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 4);
    const QByteArray injected("X\n");
    vsim::injectBytes(*m_state, reinterpret_cast<const std::uint8_t *>(injected.constData()), 2);
    const QByteArray rest = drain(handle);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 4) + rest, QByteArray("\xEF" "1.4.2\nX\n"));
    close(handle);
}

// At full rate a byte depends on its position alone, so a lost, repeated or swapped byte can be
// found. The position runs on over 50 reads of 128 bytes and is not set back between them.
void TestVirtualBoardFirmware::fullRateStreamIsCheckable()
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
    // The window's count stands at 23 after 200 lines, so the checks below look at the last line
    // and not at the first.
    QCOMPARE(capture.window.bDbgLines, std::uint8_t(23));
    const QStringList lines = capture.lines();
    // 6400 bytes are 200 lines of 32: the last one is numbered 199, and its
    // letters run on from one to the next.
    const QRegularExpression form(QStringLiteral("^VR_SetTest: 000000C7 ([a-z]{21})$"));
    const QRegularExpressionMatch match = form.match(lines.last());
    QVERIFY2(match.hasMatch(), qPrintable(lines.last()));
    const QString letters = match.captured(1);
    // Adding 26 before the remainder covers the step from z to a: 0 + 26 - 25 = 1.
    for (qsizetype i = 1; i < letters.size(); ++i)
        QCOMPARE((letters[i].unicode() - 'a' + 26 - (letters[i - 1].unicode() - 'a')) % 26, 1);
    QCOMPARE(m_state->stats.bytesOut.load(), std::uint64_t(50 * 128));
    close(handle);
}

void TestVirtualBoardFirmware::realClockStreamFlows()
{
    vsim::setManualClock(*m_state, false);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x88);
    Capture capture;
    // The comma expression drains at each poll and then tests the count. Reading just once would
    // find no more than the banner, as the first line is due a third of a second later. The
    // capture outlives the polls, so lines add up in it.
    QTRY_VERIFY_WITH_TIMEOUT((drain(handle, &capture), capture.window.bDbgLines >= 2), 10000);
    const QStringList lines = capture.lines();
    QCOMPARE(lines.first(), QStringLiteral("Vantorix Standard Firmware, version 1.4.2"));
    QVERIFY2(firmwareLinePattern().match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    close(handle);
}

// The moc output is included below because a class with Q_OBJECT is declared in this source file
// and not in a header.
QTEST_MAIN(TestVirtualBoardFirmware)
#include "tst_virtualboard_firmware.moc"
