/*
 * Runs the control tool against the virtual board and checks its exit code, its output and the
 * board it leaves behind, then calls the tool's two text parsers directly. Qt Test runs each slot
 * once per row of the _data function that bears its name. The tool tests read the result back
 * through a separate status call, so a change has to outlive the call that made it. Every tool row
 * counts on a fresh board holding one plugged device, Vantorix:0:VT012345. After "no devices", for
 * example, "rate" again expects one listed.
 */
#include "VirtualBoardTest.h"

// The control tool, vantorix-sim: its commands, what it refuses and how it reads its words.
class TestVirtualBoardTool : public VirtualBoardTest {
    Q_OBJECT

private slots:
    void toolChangesBoard_data();
    void toolChangesBoard();
    void toolRejects_data();
    void toolRejects();
    void toolStatusShowsHandles();
    void parseDeviceSpec_data();
    void parseDeviceSpec();
    void parseHex_data();
    void parseHex();
};

void TestVirtualBoardTool::toolChangesBoard_data()
{
    // Rows must stream their values in this column order and with exactly these types, and QFETCH
    // must name the same types.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<int>("listed");  // devices GetDeviceInfo("Vantorix") finds afterwards
    // Unplugging keeps the device's record, with name and serial, in the status; only the
    // library's search stops finding it, hence 0 listed.
    QTest::newRow("unplug") << QStringList{QStringLiteral("unplug")}
                            << QStringLiteral("device.0=Vantorix:0:VT012345 unplugged debug=off lines_lost=0") << 0;
    QTest::newRow("unplug one") << QStringList{QStringLiteral("unplug"), QStringLiteral("0")}
                                << QStringLiteral("device.0=Vantorix:0:VT012345 unplugged debug=off lines_lost=0") << 0;
    // The given devices replace the starting one. device.1 is the second argument, counted from 0
    // and unrelated to its instance 4. Two are listed because "Other" does not match the name
    // searched for.
    QTest::newRow("device list") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:3:ABC"),
                                                QStringLiteral("Vantorix:4:123456789"), QStringLiteral("Other:0:X")}
                                 << QStringLiteral("device.1=Vantorix:4:123456789 plugged debug=off lines_lost=0") << 2;
    QTest::newRow("no devices") << QStringList{QStringLiteral("devices")} << QStringLiteral("devices=0") << 0;
    QTest::newRow("rate") << QStringList{QStringLiteral("rate"), QStringLiteral("12.5")} << QStringLiteral("rate=12.500") << 1;
    QTest::newRow("full rate") << QStringList{QStringLiteral("fullrate"), QStringLiteral("on")} << QStringLiteral("full_rate=on") << 1;
    // Without a count the fault is armed for one call.
    QTest::newRow("one-shot fault") << QStringList{QStringLiteral("fail"), QStringLiteral("read")} << QStringLiteral("fault.read=1") << 1;
    QTest::newRow("counted fault") << QStringList{QStringLiteral("fail"), QStringLiteral("detect"), QStringLiteral("4")}
                                   << QStringLiteral("fault.detect=4") << 1;
    QTest::newRow("lasting fault") << QStringList{QStringLiteral("fail"), QStringLiteral("open"), QStringLiteral("always")}
                                   << QStringLiteral("fault.open=always") << 1;
    // "hello" has five characters but six bytes are pending: the text form adds one byte of its
    // own.
    QTest::newRow("injected text") << QStringList{QStringLiteral("inject"), QStringLiteral("hello")}
                                   << QStringLiteral("injected_pending=6") << 1;
    // Spaces, commas, an 0x prefix and either letter case may be mixed. The four bytes are queued
    // as given, with nothing added.
    QTest::newRow("injected hex") << QStringList{QStringLiteral("inject-hex"), QStringLiteral("EF 0x31,2e 0A")}
                                  << QStringLiteral("injected_pending=4") << 1;
    QTest::newRow("real clock") << QStringList{QStringLiteral("clock"), QStringLiteral("real")} << QStringLiteral("clock=real") << 1;
}

void TestVirtualBoardTool::toolChangesBoard()
{
    QFETCH(QStringList, command);
    QFETCH(QString, statusLine);
    QFETCH(int, listed);
    QCOMPARE(runTool(command), 0);
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    // Comparing whole lines keeps fault.read=1 from matching a longer value such as fault.read=10.
    QVERIFY2(status.split(QLatin1Char('\n')).contains(statusLine), qPrintable(status));
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    QCOMPARE(int(m_binding.GetDeviceInfo("Vantorix", records.data())), listed);
}

void TestVirtualBoardTool::toolRejects_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("explode")};
    QTest::newRow("device without instance") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix")};
    // One past the highest instance, 255, which parseDeviceSpec accepts.
    QTest::newRow("instance out of range") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:256:S")};
    // Ten characters, one more than a serial can hold.
    QTest::newRow("serial too long") << QStringList{QStringLiteral("devices"), QStringLiteral("Vantorix:0:1234567890")};
    // The index is valid in form, but the board's only device is number 0.
    QTest::newRow("no such device") << QStringList{QStringLiteral("unplug"), QStringLiteral("1")};
    QTest::newRow("bad hex") << QStringList{QStringLiteral("inject-hex"), QStringLiteral("EF 3")};
    QTest::newRow("bad rate") << QStringList{QStringLiteral("rate"), QStringLiteral("fast")};
    QTest::newRow("bad fault") << QStringList{QStringLiteral("fail"), QStringLiteral("explode")};
    QTest::newRow("bad count") << QStringList{QStringLiteral("fail"), QStringLiteral("read"), QStringLiteral("-2")};
    QTest::newRow("unknown clock") << QStringList{QStringLiteral("clock"), QStringLiteral("sideways")};
    QTest::newRow("advance without milliseconds") << QStringList{QStringLiteral("clock"), QStringLiteral("advance")};
    QTest::newRow("play without a file") << QStringList{QStringLiteral("play")};
    QTest::newRow("play with an unknown flag")
        << QStringList{QStringLiteral("play"), QStringLiteral("x.gwrec"), QStringLiteral("--fast")};
}

void TestVirtualBoardTool::toolRejects()
{
    QFETCH(QStringList, command);
    QString output;
    // A refusal exits with 2, and its message carries the tool's name.
    QCOMPARE(runTool(command, &output), 2);
    QVERIFY(output.contains(QStringLiteral("vantorix-sim: ")));
    // The board is as it was.
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    // The space before "plugged" matters: "VT012345 unplugged" does not contain this text.
    QVERIFY(status.contains(QStringLiteral("\ndevice.0=Vantorix:0:VT012345 plugged")));
    QVERIFY(status.contains(QStringLiteral("\nfault.read=0\n")));
}

void TestVirtualBoardTool::toolStatusShowsHandles()
{
    const std::int32_t handle = open();
    // The top bit switches debug on and the lower seven carry the limit: 0x88 is 0x80 + 8, shown
    // below as debug=on limit=8.
    m_binding.SetProperty(handle, 10, 0x88);
    QString status;
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    const QStringList lines = status.split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("open_now=1")), qPrintable(status));
    // The pid is this test's own, since the handle was opened here and not by the tool.
    QVERIFY(lines.contains(QStringLiteral("handle.%1=device 0 pid %2").arg(handle).arg(QCoreApplication::applicationPid())));
    QVERIFY(lines.contains(QStringLiteral("property_write.0=handle %1 property 10 value 0x88").arg(handle)));
    QVERIFY(lines.contains(QStringLiteral("device.0=Vantorix:0:VT012345 plugged debug=on limit=8 lines_lost=0")));
    close(handle);
    QCOMPARE(runTool({QStringLiteral("status")}, &status), 0);
    // open_max is a high-water mark, so it stays 1 after the close.
    QVERIFY(status.contains(QStringLiteral("\nopen_now=0\nopen_max=1\n")));
}

void TestVirtualBoardTool::parseDeviceSpec_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("instance");
    QTest::addColumn<QByteArray>("serial");
    // Short serials are padded with zeros to nine bytes. The explicit length is needed because
    // QByteArray would otherwise stop at the first zero.
    QTest::newRow("plain") << QStringLiteral("Vantorix:2:AB12") << true << QStringLiteral("Vantorix") << 2
                           << QByteArray("AB12\0\0\0\0\0", 9);
    // Nine characters fill the field and leave no room for a terminating zero.
    QTest::newRow("nine characters") << QStringLiteral("V:255:123456789") << true << QStringLiteral("V") << 255
                                     << QByteArray("123456789");
    QTest::newRow("empty serial") << QStringLiteral("V:0:") << true << QStringLiteral("V") << 0 << QByteArray(9, '\0');
    // The last two colons separate the fields, so earlier ones belong to the name.
    QTest::newRow("colon in name") << QStringLiteral("a:b:1:S") << true << QStringLiteral("a:b") << 1
                                   << QByteArray("S\0\0\0\0\0\0\0\0", 9);
    QTest::newRow("empty name") << QStringLiteral(":1:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("instance not a number") << QStringLiteral("V:x:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("negative instance") << QStringLiteral("V:-1:S") << false << QString() << 0 << QByteArray();
    QTest::newRow("serial of ten") << QStringLiteral("V:0:1234567890") << false << QString() << 0 << QByteArray();
    QTest::newRow("one colon") << QStringLiteral("V:0") << false << QString() << 0 << QByteArray();
    // A name of 64 characters is already too long.
    QTest::newRow("name of 64") << QString(64, QLatin1Char('n')) + QStringLiteral(":0:S") << false << QString() << 0
                                << QByteArray();
}

void TestVirtualBoardTool::parseDeviceSpec()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    vsim::DeviceSpec spec;
    std::string error;
    QCOMPARE(vsim::parseDeviceSpec(text.toStdString(), &spec, &error), valid);
    // A refused text must come with an error message; the spec is not looked at then.
    if (!valid) {
        QVERIFY(!error.empty());
        return;
    }
    QFETCH(QString, name);
    QFETCH(int, instance);
    QFETCH(QByteArray, serial);
    QCOMPARE(QString::fromStdString(spec.name), name);
    QCOMPARE(int(spec.instance), instance);
    // Reads exactly nine bytes, since a full serial has no terminator to stop at.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(spec.serial), 9), serial);
}

void TestVirtualBoardTool::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("spaced") << QStringLiteral("EF 31 0a") << true << QByteArray("\xEF\x31\x0A");
    QTest::newRow("packed") << QStringLiteral("ef310A") << true << QByteArray("\xEF\x31\x0A");
    QTest::newRow("prefixed, commas") << QStringLiteral("0xC1,0x50, 0xDC") << true << QByteArray("\xC1\x50\xDC");
    // Built by count, because a literal would end at its first zero byte.
    QTest::newRow("zero byte") << QStringLiteral("00 0x00") << true << QByteArray(2, '\0');
    // No text is valid and gives no bytes.
    QTest::newRow("empty") << QString() << true << QByteArray();
    // A digit left without a partner fails the whole text, even though EF before it is good.
    QTest::newRow("odd digit") << QStringLiteral("EF 3") << false << QByteArray();
    QTest::newRow("not hex") << QStringLiteral("GG") << false << QByteArray();
}

void TestVirtualBoardTool::parseHex()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    std::vector<std::uint8_t> parsed;
    QCOMPARE(vsim::parseHex(text.toStdString(), &parsed), valid);
    // After a failure the contents of parsed are left unchecked. For the empty row a null data()
    // with size 0 still compares equal to an empty array.
    if (valid)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(parsed.data()), static_cast<qsizetype>(parsed.size())), bytes);
}

QTEST_MAIN(TestVirtualBoardTool)
#include "tst_virtualboard_tool.moc"
