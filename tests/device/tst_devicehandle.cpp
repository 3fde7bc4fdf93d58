#include "FakeVantorix.h"
#include "device/DeviceHandle.h"
#include "display/DebugWindow.h"

#include <QtTest>
#include <cstring>

namespace {
// What the library does to the name buffer of an open.
enum NameRewrite { Keep, Upper, CutAt4, OverwriteTerminator };
} // namespace

// The device handle operations over the recording fake: which library calls
// each one makes, in what order, and what they leave in the variables.
class TestDeviceHandle : public QObject {
    Q_OBJECT

private slots:
    void startValues();
    void checkDeviceWithoutInstanceCallsNothing();
    void checkDeviceOpensSelectedInstance();
    void checkDeviceOpenRefused();
    void checkDeviceAbsentKeepsHandle();
    void openWhileOpenClosesFirst();
    void openWithoutInstanceOnlyCloses();
    void failedCloseStillForgetsHandle();
    void closeWithoutHandleCallsNothing();
    void setDeviceInstanceChangesNothingElse();
    void nameReadBack_data();
    void nameReadBack();

private:
    struct Fixture {
        FakeVantorix fake;
        DebugWindow window;
        DeviceHandle device{fake, window};
        Fixture() { device.sDevSymName = QStringLiteral("Vantorix"); }
        // An open handle to instance 0, with the calls that took forgotten.
        void open()
        {
            device.SetDeviceInstance(0);
            QVERIFY(device.CheckDevice());
            fake.clearLog();
        }
    };
};

void TestDeviceHandle::startValues()
{
    FakeVantorix fake;
    DebugWindow window;
    DeviceHandle device(fake, window);
    QCOMPARE(device.lDevHandle, -1);
    QCOMPARE(device.bDevInstance, std::uint8_t(255));
    QVERIFY(fake.log.isEmpty());
}

void TestDeviceHandle::checkDeviceWithoutInstanceCallsNothing()
{
    Fixture f;
    QVERIFY(!f.device.CheckDevice());
    QCOMPARE(f.device.OpenDevice(), std::uint8_t(0));
    QVERIFY(f.fake.log.isEmpty());
    QCOMPARE(f.device.lDevHandle, -1);
}

void TestDeviceHandle::checkDeviceOpensSelectedInstance()
{
    Fixture f;
    f.device.SetDeviceInstance(3);
    QVERIFY(f.device.CheckDevice());
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("open Vantorix 3")});
    QCOMPARE(f.device.lDevHandle, 100);

    // With the handle open the check is a presence test on it, and it stays open.
    f.fake.clearLog();
    QVERIFY(f.device.CheckDevice());
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("detect 100")});
    QCOMPARE(f.device.lDevHandle, 100);
    QCOMPARE(f.fake.openHandles, 1);
}

void TestDeviceHandle::checkDeviceOpenRefused()
{
    Fixture f;
    f.fake.present = false;
    f.device.SetDeviceInstance(0);
    QVERIFY(!f.device.CheckDevice());
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("open Vantorix 0")});
    QCOMPARE(f.device.lDevHandle, -1);
    QVERIFY(f.window.text().isEmpty());
}

void TestDeviceHandle::checkDeviceAbsentKeepsHandle()
{
    Fixture f;
    f.open();
    f.fake.present = false;
    QVERIFY(!f.device.CheckDevice());
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("detect 100")});
    QCOMPARE(f.device.lDevHandle, 100);
}

void TestDeviceHandle::openWhileOpenClosesFirst()
{
    Fixture f;
    f.open();
    QCOMPARE(f.device.OpenDevice(), std::uint8_t(1));
    QCOMPARE(f.fake.log, (QStringList{QStringLiteral("close 100"), QStringLiteral("open Vantorix 0")}));
    QCOMPARE(f.device.lDevHandle, 101);
    QCOMPARE(f.fake.maxOpenHandles, 1);
    QCOMPARE(f.fake.openHandles, 1);
}

void TestDeviceHandle::openWithoutInstanceOnlyCloses()
{
    Fixture f;
    f.open();
    f.device.SetDeviceInstance(255);
    QCOMPARE(f.device.OpenDevice(), std::uint8_t(0));
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("close 100")});
    QCOMPARE(f.device.lDevHandle, -1);
    QCOMPARE(f.fake.openHandles, 0);
}

void TestDeviceHandle::failedCloseStillForgetsHandle()
{
    Fixture f;
    f.open();
    f.fake.closeResult = 0;
    f.device.CloseDevice();
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("close 100")});
    QCOMPARE(f.device.lDevHandle, -1);
    QCOMPARE(f.window.text(), QStringLiteral("Error closing handle to device instance\r\n"));
    QCOMPARE(f.window.bDbgLines, std::uint8_t(1));

    // Nothing left to close: no second call, no second line.
    f.device.CloseDevice();
    QCOMPARE(f.fake.count(QStringLiteral("close")), 1);
    QCOMPARE(f.window.bDbgLines, std::uint8_t(1));
}

void TestDeviceHandle::closeWithoutHandleCallsNothing()
{
    Fixture f;
    f.device.SetDeviceInstance(0);
    f.device.CloseDevice();
    QVERIFY(f.fake.log.isEmpty());
    QCOMPARE(f.device.lDevHandle, -1);
    QCOMPARE(f.device.bDevInstance, std::uint8_t(0));
}

void TestDeviceHandle::setDeviceInstanceChangesNothingElse()
{
    Fixture f;
    f.open();
    f.device.SetDeviceInstance(7);
    QCOMPARE(f.device.bDevInstance, std::uint8_t(7));
    QCOMPARE(f.device.lDevHandle, 100);
    QCOMPARE(f.device.sDevSymName, QStringLiteral("Vantorix"));
    QVERIFY(f.fake.log.isEmpty());
    QVERIFY(f.window.text().isEmpty());

    // The handle of the old instance is kept until the next open.
    QVERIFY(f.device.CheckDevice());
    QCOMPARE(f.fake.log, QStringList{QStringLiteral("detect 100")});
}

void TestDeviceHandle::nameReadBack_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rewrite");
    QTest::addColumn<QString>("stored");

    QTest::newRow("left alone") << QStringLiteral("Vantorix") << int(Keep) << QStringLiteral("Vantorix");
    QTest::newRow("rewritten in place") << QStringLiteral("vantorix") << int(Upper) << QStringLiteral("VANTORIX");
    QTest::newRow("shortened") << QStringLiteral("Vantorix") << int(CutAt4) << QStringLiteral("Vant");
    // A library that writes over the terminator: the text is read up to the
    // end of the buffer and no further.
    QTest::newRow("terminator overwritten") << QStringLiteral("Vantorix") << int(OverwriteTerminator)
                                            << QStringLiteral("VantorixX");
    QTest::newRow("empty name, terminator overwritten") << QString() << int(OverwriteTerminator) << QStringLiteral("X");
    QTest::newRow("non-ASCII") << QStringLiteral("Gerät-Ω") << int(Keep) << QStringLiteral("Gerät-Ω");
}

void TestDeviceHandle::nameReadBack()
{
    QFETCH(QString, name);
    QFETCH(int, rewrite);
    QFETCH(QString, stored);

    Fixture f;
    f.device.sDevSymName = name;
    QByteArray seen;
    f.fake.onOpenName = [&](char *buffer) {
        const std::size_t length = std::strlen(buffer);
        seen = QByteArray(buffer, static_cast<qsizetype>(length));
        switch (static_cast<NameRewrite>(rewrite)) {
        case Upper:
            for (std::size_t i = 0; i < length; ++i)
                buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
            break;
        case CutAt4:
            buffer[4] = '\0';
            break;
        case OverwriteTerminator:
            buffer[length] = 'X';
            break;
        case Keep:
            break;
        }
    };
    f.device.SetDeviceInstance(0);
    QCOMPARE(f.device.OpenDevice(), std::uint8_t(1));
    QCOMPARE(seen, name.toLocal8Bit());
    QCOMPARE(f.device.sDevSymName, stored);
}

QTEST_MAIN(TestDeviceHandle)
#include "tst_devicehandle.moc"
