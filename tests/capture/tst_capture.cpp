#include "MainFixture.h"
#include "forms/Indicator.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestCapture : public QObject {
    Q_OBJECT
private slots:
    void toggleFromEitherControl_data();
    void toggleFromEitherControl();
    void maxDataWhileCapturing_data();
    void maxDataWhileCapturing();
    void maxDataWhileNotCapturing();
    void noMaxItemCheckedSends0x80();
    void heldCaptureResentOnMaxChoice();
    void closeDeviceWhileCapturingSendsNothing();
    void idleLeavesBoxChecked();
};

void TestCapture::toggleFromEitherControl_data()
{
    QTest::addColumn<bool>("fromBox");
    QTest::newRow("menu item") << false;
    QTest::newRow("check box") << true;
}

void TestCapture::toggleFromEitherControl()
{
    QFETCH(bool, fromBox);
    MainFixture f;
    f.frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.frm));
    f.connect();
    auto toggle = [&] {
        if (fromBox)
            QTest::mouseClick(f.frm.cbDbgCapture, Qt::LeftButton);
        else
            f.frm.mnuDbgCapture->trigger();
    };

    toggle();
    QVERIFY(f.frm.mnuDbgCapture->isChecked());
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(1));
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
    QCOMPARE(f.calls(), QStringLiteral("detect 100; prop 100 10 136"));

    f.fake.clearLog();
    toggle();
    QVERIFY(!f.frm.mnuDbgCapture->isChecked());
    QVERIFY(!f.frm.cbDbgCapture->isChecked());
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(0));
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Red);
    QCOMPARE(f.calls(), QStringLiteral("detect 100; prop 100 10 0"));
}

void TestCapture::maxDataWhileCapturing_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("value");
    QTest::newRow("8 Bytes") << 0 << 8 << 0x88;
    QTest::newRow("16 Bytes") << 1 << 16 << 0x90;
    QTest::newRow("32 Bytes") << 2 << 32 << 0xA0;
    QTest::newRow("64 Bytes") << 3 << 64 << 0xC0;
    QTest::newRow("Maximum") << 4 << 127 << 0xFF;
}

void TestCapture::maxDataWhileCapturing()
{
    QFETCH(int, item);
    QFETCH(int, setting);
    QFETCH(int, value);
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.fake.clearLog();
    const std::array<QAction *, 5> items{f.frm.mnuDebugMax8, f.frm.mnuDebugMax16, f.frm.mnuDebugMax32,
                                         f.frm.mnuDebugMax64, f.frm.mnuDebugMaxMax};

    items[item]->trigger();

    for (int i = 0; i < 5; ++i)
        QCOMPARE(items[i]->isChecked(), i == item);
    QCOMPARE(int(f.frm.GetDebugMaxSetting()), setting);
    QCOMPARE(f.calls(), QStringLiteral("detect 100; prop 100 10 %1").arg(value));
}

void TestCapture::maxDataWhileNotCapturing()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDebugMaxMax->trigger();
    QVERIFY(f.frm.mnuDebugMaxMax->isChecked());
    QVERIFY(!f.frm.mnuDebugMax8->isChecked());
    QCOMPARE(f.calls(), QString());
    // The new setting goes out with the next capture-on.
    f.frm.mnuDbgCapture->trigger();
    QCOMPARE(f.calls(), QStringLiteral("detect 100; prop 100 10 255"));
}

void TestCapture::noMaxItemCheckedSends0x80()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDebugMax8->setChecked(false);
    QCOMPARE(int(f.frm.GetDebugMaxSetting()), 0);
    f.frm.mnuDbgCapture->trigger();
    QCOMPARE(f.calls(), QStringLiteral("detect 100; prop 100 10 128"));
}

void TestCapture::heldCaptureResentOnMaxChoice()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.fake.present = false;
    f.mod.machine.HandleAppEvent(AE_DISCON);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::LightYellow);
    f.fake.clearLog();

    // The presence test of the send tries to open the selected instance; it is still away.
    f.frm.mnuDebugMax16->trigger();
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
    QCOMPARE(f.calls(), QStringLiteral("open Vantorix 0"));
}

void TestCapture::closeDeviceWhileCapturingSendsNothing()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.fake.clearLog();
    f.frm.mnuCloseDevice->trigger();
    QCOMPARE(f.calls(), QStringLiteral("close 100"));
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(0));
    QVERIFY(!f.frm.mnuDbgCapture->isChecked());
}

void TestCapture::idleLeavesBoxChecked()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.frm.mnuCloseDevice->trigger();
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QVERIFY(!f.frm.cbDbgCapture->isEnabled());

    // Connected again, the box is checked while capture is off; the next toggle switches it on.
    f.connect();
    QVERIFY(f.frm.cbDbgCapture->isEnabled());
    f.frm.mnuDbgCapture->trigger();
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(1));
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
