/*
 * Plays small recordings through the virtual board and checks which bytes a reading program gets,
 * and when. A test writes a recording, starts it with the command-line tool or with startPlay, and
 * moves the manual clock to the times of the records. Reading drives the play: its time starts at
 * the first read with debug output on, so the tool's success alone does not yet show that the
 * board can play the file. The firmware's own stream is held meanwhile, and the status lines tell
 * the play's state, position and pass.
 */
#include "VirtualBoardTest.h"

// Recordings played by the board at their recorded pace.
class TestVirtualBoardPlayback : public VirtualBoardTest {
    Q_OBJECT

private slots:
    void playsAtRecordedPace();
    void playBeginsAfterLineInProgress();
    void playLoopsAndStops();
    void playRefused_data();
    void playRefused();
    void playOfAFileGoneMeanwhile();
    void playOfAReadCenturiesLater();
};

void TestVirtualBoardPlayback::playsAtRecordedPace()
{
    // Times are milliseconds from the start of the recording. Two records share the time 200,
    // which makes 4 reads but 2 + 2 + 1 + 1 = 6 bytes.
    const QString file = writeRecording(QStringLiteral("pace.gwrec"), {{0, "A\n"}, {100, "B\n"}, {200, "C"}, {200, "\n"}});
    QVERIFY(!file.isEmpty());
    QString output;
    QCOMPARE(runTool({QStringLiteral("play"), file}, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("4 reads, 6 bytes")), qPrintable(output));
    QVERIFY(status().contains(QStringLiteral("play_state=waiting")));

    // The recording's time starts at the first read with debug output on;
    // the firmware's banner and lines wait until it is over.
    const std::int32_t handle = open();
    // 0x80 switches output on without a read limit, so a drain returns whatever is due.
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("A\n"));
    // At 99 ms the record of 100 ms must still be held; the next millisecond releases it.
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
    // The status goes on naming the file after the last record, so it is play_state, not playing,
    // that tells whether the play is over.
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

// The play starts when four of the banner's seven bytes have been read. The other three must come
// out before the recording's first byte, so that the line stays whole. With the rate at 0 no
// firmware line gets in between.
void TestVirtualBoardPlayback::playBeginsAfterLineInProgress()
{
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x84); // four bytes a read
    std::array<std::uint8_t, 1025> buffer{};
    QCOMPARE(m_binding.ReadDebugBuffer(buffer.data(), handle, 128), 4);
    const QString file = writeRecording(QStringLiteral("line.gwrec"), {{0, "A\n"}});
    QVERIFY(vsim::startPlay(*m_state, file.toStdString(), false));
    const QByteArray rest = drain(handle);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 4) + rest, QByteArray("\xEF" "1.4.2\nA\n"));
    close(handle);
}

void TestVirtualBoardPlayback::playLoopsAndStops()
{
    const QString file = writeRecording(QStringLiteral("loop.gwrec"), {{0, "A\n"}, {100, "B\n"}, {200, "C\n"}});
    QCOMPARE(runTool({QStringLiteral("play"), file, QStringLiteral("--loop")}), 0);
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("A\n"));
    // The pass ends with its last record, at 200 ms: the next begins there.
    vsim::advanceClock(*m_state, 200);
    // B and C are due by 200 ms, and so is A of the second pass, whose time 0 is the end of the
    // first. Its B follows at 200 + 100 = 300 ms.
    QCOMPARE(drain(handle), QByteArray("B\nC\nA\n"));
    vsim::advanceClock(*m_state, 100);
    QCOMPARE(drain(handle), QByteArray("B\n"));
    QStringList lines = status();
    QVERIFY2(lines.contains(QStringLiteral("play_pass=2")) && lines.contains(QStringLiteral("play_loop=on")),
             qPrintable(lines.join(QLatin1Char('\n'))));

    QCOMPARE(runTool({QStringLiteral("play"), QStringLiteral("stop")}), 0);
    QVERIFY(status().contains(QStringLiteral("playing=off")));
    vsim::advanceClock(*m_state, 100);
    QCOMPARE(drain(handle), QByteArray()); // neither "C" nor the firmware lines of the time held
    // The firmware's line times count from the stop: 100 ms are less than a third of a second,
    // while 500 ms in all cover one line time, and the banner takes it.
    vsim::advanceClock(*m_state, 400);
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));
    close(handle);
}

// The tool exits with 1 in all these cases, so the message column is what tells one refusal from
// another. The kind column selects what playRefused puts at the path.
void TestVirtualBoardPlayback::playRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << QStringLiteral("missing") << QStringLiteral("cannot be read");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is not a file");
    QTest::newRow("not a recording") << QStringLiteral("text") << QStringLiteral("is not a recording");
    QTest::newRow("no reads") << QStringLiteral("empty session") << QStringLiteral("no data to play");
    QTest::newRow("path too long") << QStringLiteral("long") << QStringLiteral("longer than the board keeps");
}

void TestVirtualBoardPlayback::playRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path = m_dir.filePath(QStringLiteral("refused.gwrec"));
    // The rows share this path, so a file left by an earlier row has to go. For the missing file
    // this removal is the whole set-up, which is why it has no branch below.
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
        // The file name alone has kPlayPathSize characters, so the path is too long wherever the
        // test's folder lies.
        path = m_dir.filePath(QString(vsim::kPlayPathSize, QLatin1Char('x')));
    }
    QString output;
    QCOMPARE(runTool({QStringLiteral("play"), path}, &output), 1);
    QVERIFY2(output.startsWith(QStringLiteral("vantorix-sim: ")) && output.contains(message), qPrintable(output));
    // A refused recording must leave no play behind on the board.
    QVERIFY(status().contains(QStringLiteral("playing=off")));
}

void TestVirtualBoardPlayback::playOfAFileGoneMeanwhile()
{
    // The tool could read it; the program's board cannot any more: the play
    // fails there and the firmware's own output is not held back.
    const QString file = writeRecording(QStringLiteral("gone.gwrec"), {{0, "A\n"}});
    QCOMPARE(runTool({QStringLiteral("play"), file}), 0);
    // The file goes away after the tool has succeeded and before the board's first read, and it is
    // in that read that the play fails. The banner comes out in the same drain.
    QVERIFY(QFile::remove(file));
    const std::int32_t handle = open();
    m_binding.SetProperty(handle, 10, 0x80);
    QCOMPARE(drain(handle), QByteArray("\xEF" "1.4.2\n"));
    QVERIFY(status().contains(QStringLiteral("play_state=failed")));
    close(handle);
}

// A read recorded 2^62 us after the first (a damaged or forged file) is
// played a hundred years on, with a warning, not at once.
void TestVirtualBoardPlayback::playOfAReadCenturiesLater()
{
    const QString path = m_dir.filePath(QStringLiteral("far.gwrec"));
    QFile::remove(path);
    {
        // The writer is closed before the tool opens the file, so both records are in it by then.
        RecordingWriter writer;
        std::string error;
        QVERIFY2(writer.openFile(path.toStdString(), &error), error.c_str());
        writer.beginSession(RecordingSession{});
        writer.writeRead(0, {reinterpret_cast<const std::uint8_t *>("A\n"), 2});
        // 2^62 us are about 146,000 years, far past the hundred years at which the tool caps the
        // time.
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
    // One second is nowhere near the capped time, so Z must stay out. A time that had wrapped
    // round to a small or negative value would release it here.
    vsim::advanceClock(*m_state, 1000);
    QCOMPARE(drain(handle), QByteArray());
    // The play is still waiting for Z, so it is stopped rather than left to end.
    QCOMPARE(runTool({QStringLiteral("play"), QStringLiteral("stop")}), 0);
    close(handle);
}

QTEST_MAIN(TestVirtualBoardPlayback)
#include "tst_virtualboard_playback.moc"
