/*
 * Drives the binding's device calls against a simulated board. The tests set up the board's state
 * through m_state (device list, presence, injected faults) and read the outcome back from its
 * counters. Some tests pass raw handles straight to the binding. Others go through DeviceHandle,
 * which keeps the current handle in lDevHandle and reports failures to a DebugWindow. The counters
 * are compared with absolute values, so each test relies on starting with fresh counts and the
 * default board, a single Vantorix at instance 0.
 */
#include "VirtualBoardTest.h"

// The board's library as the production binding meets it: the device list, open, presence, faults and close.
class TestVirtualBoardBinding : public VirtualBoardTest {
    Q_OBJECT

private slots:
    void bindingFindsTheBoard();
    // Qt Test pairs a slot with its table by the _data suffix, so the two must be renamed
    // together.
    void listsDevices_data();
    void listsDevices();
    void openDetectClose();
    void openRefused_data();
    void openRefused();
    void unplugFailsPresenceTest();
    void faults_data();
    void faults();
    void failedCloseReported();
    void reopeningKeepsOneHandle();
};

void TestVirtualBoardBinding::bindingFindsTheBoard()
{
    // GetDeviceInfo gets a bare pointer and no size, so the array must have room for
    // kMaxDeviceRecords entries.
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    QCOMPARE(m_binding.GetDeviceInfo("Vantorix", records.data()), std::uint8_t(1));
    QCOMPARE(QFileInfo(QString::fromStdString(m_binding.libraryPath())).canonicalFilePath(),
             QFileInfo(QStringLiteral(SIM_LIBRARY_DIR "/libVantorix.so")).canonicalFilePath());
}

void TestVirtualBoardBinding::listsDevices_data()
{
    QTest::addColumn<QStringList>("devices");   // NAME:INSTANCE:SERIAL, "-" first = unplugged
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");  // INSTANCE:SERIAL

    // An empty device list means the default board stays in place.
    QTest::newRow("default board") << QStringList() << QStringLiteral("Vantorix") << QStringList{QStringLiteral("0:VT012345")};
    QTest::newRow("name in other case") << QStringList() << QStringLiteral("VANTORIX") << QStringList{QStringLiteral("0:VT012345")};
    // The query is the board's name less its last letter, so a match on a prefix would fail here.
    QTest::newRow("other name") << QStringList() << QStringLiteral("Vantori") << QStringList();
    QTest::newRow("empty name") << QStringList() << QString() << QStringList();
    // Instance 4 is listed before 1 to show that the result is not sorted, and the device with
    // another name is dropped from between them.
    QTest::newRow("several, in list order")
        << QStringList{QStringLiteral("Vantorix:4:AAAA0004"), QStringLiteral("Other:0:OTHER000"),
                       QStringLiteral("Vantorix:1:AAAA0001")}
        << QStringLiteral("Vantorix") << QStringList{QStringLiteral("4:AAAA0004"), QStringLiteral("1:AAAA0001")};
    QTest::newRow("unplugged left out")
        << QStringList{QStringLiteral("-Vantorix:0:GONE0000"), QStringLiteral("Vantorix:2:HERE0002")}
        << QStringLiteral("Vantorix") << QStringList{QStringLiteral("2:HERE0002")};
    // With no terminator after the ninth character, the serial has to be read by its length.
    QTest::newRow("serial of nine, no terminator")
        << QStringList{QStringLiteral("Vantorix:0:123456789")} << QStringLiteral("Vantorix")
        << QStringList{QStringLiteral("0:123456789")};
    QStringList many;
    QStringList first128;
    // Serials are padded to seven digits, so i = 7 gives "Vantorix:7:S0000007". The expected list
    // ends at "127:S0000127", which shows that the surplus devices are cut off without an error
    // and the first ones kept.
    for (int i = 0; i < 200; ++i) {
        many << QStringLiteral("Vantorix:%1:S%2").arg(i).arg(i, 7, 10, QLatin1Char('0'));
        if (i < 128)
            first128 << QStringLiteral("%1:S%2").arg(i).arg(i, 7, 10, QLatin1Char('0'));
    }
    QTest::newRow("200 devices, 128 records") << many << QStringLiteral("Vantorix") << first128;
}

void TestVirtualBoardBinding::listsDevices()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);

    if (!devices.isEmpty()) {
        std::vector<vsim::DeviceSpec> specs;
        for (QString text : devices) {
            // The leading dash is this table's own mark, so it is cut off before parsing and
            // carried over to spec.present afterwards.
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
    // The byte array has to be a named variable, because constData() points into it during the
    // call.
    const QByteArray name = query.toLocal8Bit();
    const int count = m_binding.GetDeviceInfo(name.constData(), records.data());
    QStringList listed;
    // Only the first count records were filled in; the rest of the array is still zero.
    for (int i = 0; i < count; ++i) {
        const std::string_view serial = serialIdBytes(records[static_cast<std::size_t>(i)]);
        listed << QStringLiteral("%1:%2").arg(records[static_cast<std::size_t>(i)].bInstance)
                      .arg(QString::fromLatin1(serial.data(), static_cast<qsizetype>(serial.size())));
    }
    QCOMPARE(listed, expected);
}

void TestVirtualBoardBinding::openDetectClose()
{
    // The board writes the name it knows the device by over the caller's text.
    QByteArray name("vantorix");
    // The call writes through name.data(), so it needs a writable buffer. The stored name is as
    // long as the one passed in, so it fits.
    const std::int32_t handle = m_binding.OpenDeviceInstance(name.data(), 0);
    QVERIFY(handle > 0);
    QCOMPARE(name, QByteArray("Vantorix"));
    QCOMPARE(m_binding.DetectDevice(handle), std::uint16_t(1));
    QCOMPARE(m_state->stats.openNow.load(), 1);

    // The same device may be opened twice, and each open gives a handle of its own. openMax is a
    // high-water mark, while openNow falls back to 0 after the closes.
    const std::int32_t second = open();
    QVERIFY(second > 0 && second != handle);
    QCOMPARE(m_state->stats.openMax.load(), 2);
    close(second);
    close(handle);
    QCOMPARE(m_state->stats.openNow.load(), 0);
    // A closed handle reads as not present, the same answer as for an unplugged device.
    QCOMPARE(m_binding.DetectDevice(handle), std::uint16_t(0));
    // A handle that is gone cannot be closed twice.
    QCOMPARE(m_binding.CloseDeviceInstance(handle), std::uint16_t(0));
}

void TestVirtualBoardBinding::openRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("instance");
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<bool>("fault");
    QTest::newRow("unknown name") << QStringLiteral("Vantorax") << 0 << false << false;
    QTest::newRow("unknown instance") << QStringLiteral("Vantorix") << 1 << false << false;
    QTest::newRow("unplugged") << QStringLiteral("Vantorix") << 0 << true << false;
    QTest::newRow("injected fault") << QStringLiteral("Vantorix") << 0 << false << true;
}

void TestVirtualBoardBinding::openRefused()
{
    QFETCH(QString, name);
    QFETCH(int, instance);
    QFETCH(bool, unplugged);
    QFETCH(bool, fault);
    if (unplugged)
        QCOMPARE(vsim::setPresent(*m_state, 0, false), 1);
    // A count of 1 makes just the next open fail.
    if (fault)
        vsim::setFault(*m_state, vsim::Fault::Open, 1);
    QCOMPARE(open(name.toLatin1().constData(), static_cast<std::uint8_t>(instance)), -1);
    // Whatever the reason for the refusal, no handle may be left open and the refusal is counted
    // once.
    QCOMPARE(m_state->stats.openNow.load(), 0);
    QCOMPARE(m_state->stats.openRefused.load(), std::uint64_t(1));
}

void TestVirtualBoardBinding::unplugFailsPresenceTest()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    // With no handle held, CheckDevice opens the device itself.
    QVERIFY(device.CheckDevice());
    const std::int32_t first = device.lDevHandle;

    vsim::setPresent(*m_state, 0, false);
    QVERIFY(!device.CheckDevice());
    // A failed presence test does not drop the handle, so it stays held until CloseDevice is
    // called.
    QCOMPARE(device.lDevHandle, first);
    std::array<std::uint8_t, 1025> buffer{};
    QVERIFY(m_binding.ReadDebugBuffer(buffer.data(), first, 128) < 0);
    device.CloseDevice();
    QVERIFY(!device.CheckDevice()); // cannot open what is not there
    QCOMPARE(device.lDevHandle, -1);

    vsim::setPresent(*m_state, 0, true);
    QVERIFY(device.CheckDevice());
    QVERIFY(device.lDevHandle != first);
    // A maximum of 1 proves that the first handle was really released before the second was
    // opened.
    QCOMPARE(m_state->stats.openMax.load(), 1);
    device.CloseDevice();
    // Neither the failed checks nor closing the unplugged device wrote a message.
    QVERIFY(window.text().empty());
}

void TestVirtualBoardBinding::faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("results");
    using F = vsim::Fault;
    // The count is how many calls fail before the board recovers, and -1 never runs out. A count
    // of 3 on presence gives 0, 0, 0 and then 1.
    QTest::newRow("presence flaps once") << int(F::Detect) << 1 << QList<int>{0, 1, 1};
    QTest::newRow("presence flaps three times") << int(F::Detect) << 3 << QList<int>{0, 0, 0, 1};
    QTest::newRow("read fails once") << int(F::Read) << 1 << QList<int>{-1, 0, 0};
    QTest::newRow("read fails twice") << int(F::Read) << 2 << QList<int>{-1, -1, 0};
    QTest::newRow("read fails always") << int(F::Read) << -1 << QList<int>{-1, -1, -1, -1};
}

void TestVirtualBoardBinding::faults()
{
    QFETCH(int, fault);
    QFETCH(int, count);
    QFETCH(QList<int>, results);
    // At rate zero a good read returns 0 bytes, which makes it predictable and distinct from the
    // failing -1.
    vsim::setRateMilli(*m_state, 0);
    const std::int32_t handle = open();
    vsim::setFault(*m_state, static_cast<vsim::Fault>(fault), count);
    QList<int> seen;
    std::array<std::uint8_t, 1025> buffer{};
    // The length of the expected list decides how many calls are made.
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (static_cast<vsim::Fault>(fault) == vsim::Fault::Detect)
            seen << m_binding.DetectDevice(handle);
        else
            seen << m_binding.ReadDebugBuffer(buffer.data(), handle, 128);
    }
    QCOMPARE(seen, results);
    // The fault that never runs out has to be cleared by hand.
    vsim::setFault(*m_state, static_cast<vsim::Fault>(fault), 0);
    close(handle);
}

void TestVirtualBoardBinding::failedCloseReported()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    QVERIFY(device.CheckDevice());
    vsim::setFault(*m_state, vsim::Fault::Close, 1);
    device.CloseDevice();
    // The handle is given up even when the close fails, so the next CheckDevice would open afresh.
    QCOMPARE(device.lDevHandle, -1);
    QCOMPARE(textOf(window), QStringLiteral("Error closing handle to device instance\r\n"));
    QCOMPARE(m_state->stats.closeFailures.load(), std::uint64_t(1));
}

void TestVirtualBoardBinding::reopeningKeepsOneHandle()
{
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(m_binding, messages);
    device.sDevSymName = "Vantorix";
    device.SetDeviceInstance(0);
    // Each OpenDevice closes the handle already held, so five opens make four closes and the final
    // CloseDevice the fifth.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(device.OpenDevice(), std::uint8_t(1));
    QCOMPARE(m_state->stats.openNow.load(), 1);
    QCOMPARE(m_state->stats.openMax.load(), 1);
    QCOMPARE(m_state->stats.opens.load(), std::uint64_t(5));
    device.CloseDevice();
    QCOMPARE(m_state->stats.closes.load(), std::uint64_t(5));
}

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestVirtualBoardBinding)
#include "tst_virtualboard_binding.moc"
