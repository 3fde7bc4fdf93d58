/*
 * Works the main form's capture controls and checks the check marks and the indicator colour they
 * leave. Every test builds its own MainFixture and connects it before touching a control, so the
 * tests can run in any order. Toggles go through the menu action, except in the check-box row,
 * which clicks the mouse and so needs the window on screen. The tests with a _data slot run once
 * per row, with QFETCH taking the row's values by column name.
 */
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
    void heldCaptureResentOnMaxChoice();
    void closeDeviceWhileCapturingClearsTheMark();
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
    // Both calls use the row's control, while the checks below look at both controls: whichever
    // one is used, the other must follow.
    auto toggle = [&] {
        if (fromBox)
            QTest::mouseClick(f.frm.cbDbgCapture, Qt::LeftButton);
        else
            f.frm.mnuDbgCapture->trigger();
    };

    toggle();
    QVERIFY(f.frm.mnuDbgCapture->isChecked());
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);

    toggle();
    QVERIFY(!f.frm.mnuDbgCapture->isChecked());
    QVERIFY(!f.frm.cbDbgCapture->isChecked());
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Red);
}

void TestCapture::maxDataWhileCapturing_data()
{
    QTest::addColumn<int>("item");
    QTest::newRow("8 Bytes") << 0;
    QTest::newRow("16 Bytes") << 1;
    QTest::newRow("32 Bytes") << 2;
    QTest::newRow("64 Bytes") << 3;
    QTest::newRow("Maximum") << 4;
}

void TestCapture::maxDataWhileCapturing()
{
    QFETCH(int, item);
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    const std::array<QAction *, 5> items{f.frm.mnuDebugMax8, f.frm.mnuDebugMax16, f.frm.mnuDebugMax32,
                                         f.frm.mnuDebugMax64, f.frm.mnuDebugMaxMax};

    items[item]->trigger();

    // The five items act as one exclusive choice: for item 2 (32 Bytes), items[2] is checked and
    // the other four are not.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(items[i]->isChecked(), i == item);
    QVERIFY(f.frm.mnuDbgCapture->isChecked());
}

void TestCapture::maxDataWhileNotCapturing()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDebugMaxMax->trigger();
    QVERIFY(f.frm.mnuDebugMaxMax->isChecked());
    QVERIFY(!f.frm.mnuDebugMax8->isChecked());
    QVERIFY(!f.frm.mnuDbgCapture->isChecked());
}

void TestCapture::heldCaptureResentOnMaxChoice()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // The board goes away before the event is handled. Capture is then held, which shows light
    // yellow, and not switched off, which would show red.
    f.fake.present = false;
    f.mod.machine.HandleAppEvent(AE_DISCON);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::LightYellow);

    // Capture-on is sent again (tried: the board is still away) and shows green.
    f.frm.mnuDebugMax16->trigger();
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
}

void TestCapture::closeDeviceWhileCapturingClearsTheMark()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.frm.mnuCloseDevice->trigger();
    QVERIFY(!f.frm.mnuDbgCapture->isChecked());
}

void TestCapture::idleLeavesBoxChecked()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.frm.mnuCloseDevice->trigger();
    // Closing the device clears the menu mark but not the box's, so the two controls differ here
    // and the disabled box does not tell whether capture is on.
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QVERIFY(!f.frm.cbDbgCapture->isEnabled());

    // Connected again, the box is checked while capture is off; the next toggle switches it on.
    f.connect();
    QVERIFY(f.frm.cbDbgCapture->isEnabled());
    f.frm.mnuDbgCapture->trigger();
    QVERIFY(f.frm.cbDbgCapture->isChecked());
    QVERIFY(f.frm.mnuDbgCapture->isChecked());
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
