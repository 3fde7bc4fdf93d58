/*
 * Drives the device selection dialog against a fake library that logs its calls, so a test can
 * tell from the log when the dialog listed, closed or opened devices. Each test function and each
 * data row gets a new main window and session from init(). The dialog shares the notification flag
 * and the device list memory with the test object, which raises the flag and reads the list back.
 * Tests of modal behaviour go through execWith(), which queues its step before the blocking
 * exec(); the others work on a dialog that is merely built or shown. Tests usually clear the log
 * just before the action they check.
 */
#include <QTimer>

#include "MainFixture.h"
#include "device/BoardLock.h"
#include "core/WatchOffer.h"
#include "display/LineFormat.h"
#include "forms/frmListDevices.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Builds a device entry as the library would report it. The value-initialised struct leaves zeros
// behind a short serial: "AB" fills two bytes and the rest stay 0.
DeviceInfo record(std::uint8_t instance, const QByteArray &serial)
{
    DeviceInfo info{};
    info.bInstance = instance;
    // Copies nine bytes at most, so a nine-byte serial arrives with no terminator, a case that
    // itemTexts() relies on.
    std::memcpy(info.abSerialId, serial.constData(), static_cast<std::size_t>(std::min<qsizetype>(serial.size(), 9)));
    return info;
}

// The library calls that open and close devices, in order.
QStringList openCloseCalls(const FakeVantorix &fake)
{
    QStringList calls;
    for (const QString &entry : qLog(fake))
        if (entry.startsWith(QLatin1String("open ")) || entry.startsWith(QLatin1String("close ")))
            calls << entry;
    return calls;
}

// The widgets that Tab visits, once round from first.
QList<QWidget *> tabOrder(QWidget *first)
{
    // The focus chain is a ring that also holds widgets Tab skips, so the loop ends on coming back
    // to first and filters by focus policy. The starting widget is taken without that check.
    QList<QWidget *> order{first};
    for (QWidget *w = first->nextInFocusChain(); w != first; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order << w;
    return order;
}

// Stands for one period of the dialog's timer without waiting for it. A failed check in here
// leaves this helper but not the calling test.
void tick(frmListDevices &dialog)
{
    // QTimer::timeout is a private signal that outside code can't emit directly, so it is invoked
    // by name.
    QVERIFY(QMetaObject::invokeMethod(dialog.tmrCheckPnP, "timeout"));
}

} // namespace

class DeviceListTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void opensCentredWithFocusOnOk();
    void loadRefreshesOnlyForANonEmptyName();
    void everyKeystrokeRefreshes();
    void doubleClickOnBackgroundRefreshes_data();
    void doubleClickOnBackgroundRefreshes();
    void itemTexts_data();
    void itemTexts();
    void closedBoxShowsWholeDefaultItem_data();
    void closedBoxShowsWholeDefaultItem();
    void listsEveryDevice();
    void countAbove128IsCut();
    void notificationFollowUp_data();
    void notificationFollowUp();
    void notificationTimerRunsByItself();
    void okReopensTheChosenDevice_data();
    void okReopensTheChosenDevice();
    void okWithNoDevicesStoresNameOnly();
    void okWithNothingSelectedStoresNameOnly();
    void okFromTheMainWindowMenu();
    void aBoardAnotherProgramOwnsIsLeftAlone();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void memoryOutlivesTheDialog();

private:
    // Opens instance on the fake device and forgets the calls that took.
    void openDevice(std::uint8_t instance);
    std::unique_ptr<frmListDevices> makeDialog();
    // Runs the dialog modally; step runs once it is the active modal window.
    int execWith(frmListDevices &dialog, const std::function<void()> &step);

    // Owns the main window that is the dialogs' parent. Each dialog is also held by a unique_ptr
    // and must be gone before this is reset, or the parent would delete it as well.
    std::unique_ptr<MainFixture> f;
    // The dialog works on this very variable: tests raise it and see a tick clear it. It therefore
    // has to outlive each dialog.
    bool bPnPEvent = false;
    DeviceListMemory memory;
};

// One test object serves all the test functions, so the flag and the memory are put back by hand;
// otherwise a list left by one test would show up in the next.
void DeviceListTest::init()
{
    f = std::make_unique<MainFixture>();
    f->frm.move(200, 150);
    f->frm.show();
    // The position of the window frame can be relied on once the window is exposed, and the
    // centring test compares frames.
    QVERIFY(QTest::qWaitForWindowExposed(&f->frm));
    f->mod.device.sDevSymName = "Vantorix";
    bPnPEvent = false;
    memory = DeviceListMemory{};
}

void DeviceListTest::cleanup()
{
    // A modal dialog left open by a test would block the following ones, so it is reported here.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    f.reset();
}

// Sets the instance first, because the open event acts on the instance the session holds. The
// tests that call this find handle 100 afterwards, and the next open gives 101.
void DeviceListTest::openDevice(std::uint8_t instance)
{
    f->mod.device.SetDeviceInstance(instance);
    f->mod.machine.HandleAppEvent(AE_OPEN);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
    f->fake.clearLog();
}

std::unique_ptr<frmListDevices> DeviceListTest::makeDialog()
{
    return std::make_unique<frmListDevices>(f->mod, bPnPEvent, memory, &f->frm);
}

// exec() blocks, so the step is queued first and runs inside the dialog's own event loop. Returns
// the dialog's result code. The step has to end the dialog itself, by a click, close() or
// reject().
int DeviceListTest::execWith(frmListDevices &dialog, const std::function<void()> &step)
{
    bool ran = false;
    // With the dialog as context the call is dropped if the dialog is destroyed first. Capturing
    // by reference works because this function stays in exec() meanwhile.
    QTimer::singleShot(0, &dialog, [&] {
        ran = true;
        // QCOMPARE returns from the function it stands in. The inner lambda confines that return,
        // so the failure check below it is still reached.
        [&] {
            QCOMPARE(QApplication::activeModalWidget(), &dialog);
            step();
        }();
        // A failed check must not leave the test waiting in the dialog.
        if (QTest::currentTestFailed())
            dialog.reject();
    });
    const int result = dialog.exec();
    // Without this a dialog that closed before its step would pass unnoticed. The plain qFail() is
    // used because QVERIFY contains a bare return, which a function returning int can't have.
    if (!ran)
        QTest::qFail("the dialog step never ran", __FILE__, __LINE__);
    return result;
}

// Checks the sizes relative to grow. With grow 10 the dialog is 305 wide, the box covers 155 from
// x 24, and the buttons start at 202, so the gap of 23 between box and buttons stays the same.
void DeviceListTest::layout()
{
    auto dialog = makeDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Select device"));
    // The closed box is widened to show the longest default item whole; the
    // name box, the buttons and the dialog move and grow with it.
    const int grow = dialog->cmbSelectDevice->width() - 145;
    QVERIFY(grow >= 0);
    QCOMPARE(dialog->size(), QSize(295 + grow, 150));
    // Equal limits mean that the user can't resize the dialog.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    const Qt::WindowFlags flags = dialog->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dialog->parentWidget(), &f->frm);

    QCOMPARE(dialog->lblDevSymName->text(), QStringLiteral("Device Symbolic Name:"));
    // Labels keep their place and grow only where the text would be cut.
    QCOMPARE(dialog->lblDevSymName->geometry().topLeft(), QPoint(24, 24));
    QCOMPARE(dialog->lblDevSymName->height(), 17);
    // The width depends on the font: 113 is the least, and a longer text widens the label.
    QCOMPARE(dialog->lblDevSymName->width(), std::max(113, dialog->lblDevSymName->sizeHint().width()));
    QCOMPARE(dialog->txtDevSymName->geometry(), QRect(24, 43, 145 + grow, 19));
    QCOMPARE(dialog->txtDevSymName->toolTip(), QStringLiteral("Enter the symbolic name of the devices to list"));
    QCOMPARE(dialog->lblDeviceList->geometry(), QRect(24, 72, std::max(137, dialog->lblDeviceList->sizeHint().width()), 17));
    QCOMPARE(dialog->cmbSelectDevice->geometry(), QRect(24, 90, 145 + grow, 21));
    QVERIFY(!dialog->cmbSelectDevice->isEditable());
    QCOMPARE(dialog->OKButton->text(), QStringLiteral("OK"));
    QCOMPARE(dialog->OKButton->geometry(), QRect(192 + grow, 40, 81, 25));
    QCOMPARE(dialog->CancelButton->text(), QStringLiteral("Cancel"));
    QCOMPARE(dialog->CancelButton->geometry(), QRect(192 + grow, 88, 81, 25));
    QCOMPARE(dialog->tmrCheckPnP->interval(), 1000);
    QVERIFY(dialog->tmrCheckPnP->isActive());
    QCOMPARE(dialog->bRefreshPending, 0);

    // Walks the ring from OK, so the expected list begins with the button that has the focus on
    // opening.
    QCOMPARE(tabOrder(dialog->OKButton),
             (QList<QWidget *>{dialog->OKButton, dialog->CancelButton, dialog->cmbSelectDevice, dialog->txtDevSymName}));
}

void DeviceListTest::opensCentredWithFocusOnOk()
{
    auto dialog = makeDialog();
    execWith(*dialog, [&] {
        QVERIFY(dialog->isModal());
        // Retries, since the focus may arrive after the step has begun.
        QTRY_COMPARE(dialog->focusWidget(), dialog->OKButton);
        const QPoint offset = dialog->frameGeometry().center() - f->frm.frameGeometry().center();
        // Halving odd sizes can put the centres a pixel apart each way: an offset of 1,1 adds up
        // to 2 and passes, 2,1 does not.
        QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
        dialog->reject();
    });
}

// Building the dialog already queries the library, before it is shown. The first dialog lives in
// its own block, so it is gone before the name is emptied and the second one is built.
void DeviceListTest::loadRefreshesOnlyForANonEmptyName()
{
    f->fake.devices = {record(0, "AB")};
    {
        auto dialog = makeDialog();
        QCOMPARE(qLog(f->fake), QStringList{QStringLiteral("info Vantorix")});
        QCOMPARE(dialog->txtDevSymName->text(), QStringLiteral("Vantorix"));
        QCOMPARE(dialog->lblDeviceList->text(), QStringLiteral("Attached Devices:  1"));
        QCOMPARE(dialog->cmbSelectDevice->currentIndex(), 0);
    }
    f->fake.clearLog();
    f->mod.device.sDevSymName.clear();
    auto dialog = makeDialog();
    QCOMPARE(qLog(f->fake), QStringList{});
    QCOMPARE(dialog->cmbSelectDevice->count(), 0);
    QCOMPARE(dialog->lblDeviceList->text(), QStringLiteral("Attached Devices:  0"));
}

// Starts from an empty name so that building the dialog logs nothing. Three keys then give three
// queries, each with the name typed so far, and the entries are rewritten with that name as well.
void DeviceListTest::everyKeystrokeRefreshes()
{
    f->mod.device.sDevSymName.clear();
    f->fake.devices = {record(2, "S1")};
    auto dialog = makeDialog();
    dialog->show();
    QTest::keyClicks(dialog->txtDevSymName, QStringLiteral("Vtx"));
    QCOMPARE(qLog(f->fake), (QStringList{"info V", "info Vt", "info Vtx"}));
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("Vtx2 - S1"));
    QTest::keyClick(dialog->txtDevSymName, Qt::Key_Backspace);
    QCOMPARE(qLog(f->fake).last(), QStringLiteral("info Vt"));
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("Vt2 - S1"));
    dialog->reject();
}

void DeviceListTest::doubleClickOnBackgroundRefreshes_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("background") << "background" << 1;
    QTest::newRow("label") << "label" << 0;
    QTest::newRow("button") << "button" << 0;
}

// Qt hands a mouse event that a child ignores on to its parent, so a double click on the label can
// reach the dialog too. The label row makes sure that it does not count as the background.
void DeviceListTest::doubleClickOnBackgroundRefreshes()
{
    QFETCH(QString, target);
    QFETCH(int, refreshes);
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // Drops the query made on building, leaving the count to the double click alone.
    f->fake.clearLog();
    QWidget *widget = dialog.get();
    // Left of the controls, which start at x 24, and below the buttons, which end at y 113.
    QPoint pos(8, 140);
    if (target == QLatin1String("label")) {
        widget = dialog->lblDeviceList;
        pos = QPoint(5, 5);
    } else if (target == QLatin1String("button")) {
        widget = dialog->CancelButton;
        pos = QPoint(5, 5);
    }
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QCOMPARE(f->fake.count("info Vantorix"), refreshes);
    dialog->reject();
}

// An entry is the name, the instance, " - " and the serial up to its first NUL or eight
// characters: "ABCDEFGHI" on instance 7 gives "Vantorix7 - ABCDEFGH". The byte arrays carry
// explicit lengths, since the literals contain NULs that would otherwise end them early.
void DeviceListTest::itemTexts_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("instance");
    QTest::addColumn<QString>("expected");
    QTest::newRow("eight characters and a terminator") << QByteArray("AB12CD34\0", 9) << 0 << "Vantorix0 - AB12CD34";
    QTest::newRow("nine bytes, no terminator") << QByteArray("ABCDEFGHI", 9) << 7 << "Vantorix7 - ABCDEFGH";
    QTest::newRow("short serial") << QByteArray("XY\0\0\0\0\0\0\0", 9) << 12 << "Vantorix12 - XY";
    QTest::newRow("text after a NUL is not shown") << QByteArray("AB\0CDEFGH", 9) << 1 << "Vantorix1 - AB";
    QTest::newRow("empty serial") << QByteArray(9, '\0') << 3 << "Vantorix3 - ";
    QTest::newRow("instance 255") << QByteArray("S", 1) << 255 << "Vantorix255 - S";
    // Eight characters, not eight bytes: two bytes make one letter here.
    QTest::newRow("multi-byte character") << QByteArray("\xC3\xA9" "ABCDEFG", 9) << 4
                                          << QString::fromUtf8("Vantorix4 - \xC3\xA9" "ABCDEFG");
}

void DeviceListTest::itemTexts()
{
    QFETCH(QByteArray, serial);
    QFETCH(int, instance);
    QFETCH(QString, expected);
    // The expected letter comes out only where the local encoding reads these two bytes as UTF-8.
    // Rows with plain serials run everywhere.
    if (QString::fromLocal8Bit("\xC3\xA9") != QString::fromUtf8("\xC3\xA9") && serial.startsWith("\xC3"))
        QSKIP("the local 8-bit code page is not UTF-8");
    f->fake.devices = {record(static_cast<std::uint8_t>(instance), serial)};
    auto dialog = makeDialog();
    QCOMPARE(dialog->cmbSelectDevice->count(), 1);
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), expected);
}

// Which text is widest depends on the font, so wide letters, digits and three-digit instances are
// all tried.
void DeviceListTest::closedBoxShowsWholeDefaultItem_data()
{
    QTest::addColumn<int>("instance");
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("a board's serial") << 0 << QByteArray("VT012345");
    QTest::newRow("three-digit instance") << 255 << QByteArray("VT012345");
    QTest::newRow("wide capitals") << 255 << QByteArray("WWWWWWWW");
    QTest::newRow("wide capitals, other") << 188 << QByteArray("MMMMMMMM");
    QTest::newRow("digits") << 200 << QByteArray("88888888");
}

// Measures the text with the box's own font and compares it with the edit field, because the frame
// and the arrow take part of the box's width.
void DeviceListTest::closedBoxShowsWholeDefaultItem()
{
    QFETCH(int, instance);
    QFETCH(QByteArray, serial);
    f->fake.devices = {record(static_cast<std::uint8_t>(instance), serial)};
    auto dialog = makeDialog();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QComboBox *box = dialog->cmbSelectDevice;
    const QString text = QStringLiteral("Vantorix%1 - ").arg(instance) + QString::fromLatin1(serial);
    QCOMPARE(box->currentText(), text);

    // The room the style leaves for the text of the closed box.
    QStyleOptionComboBox option;
    // Copies the size, state and font of the real box; the style works out the field from these.
    option.initFrom(box);
    option.currentText = text;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    QVERIFY2(field.width() >= box->fontMetrics().horizontalAdvance(text),
             qPrintable(QStringLiteral("%1 px for %2 px of text").arg(field.width()).arg(box->fontMetrics().horizontalAdvance(text))));
    // Everything still fits in the dialog, in the same order.
    QVERIFY(box->geometry().right() < dialog->OKButton->geometry().left());
    QVERIFY(dialog->OKButton->geometry().right() < dialog->width());
}

// The entries keep the order in which the library reports the devices: 4, 0, 9, not sorted. The
// memory holds the instances at the same indexes, which is how a chosen row leads to its device.
void DeviceListTest::listsEveryDevice()
{
    f->fake.devices = {record(4, "AAAA"), record(0, "BBBB"), record(9, "CCCC")};
    auto dialog = makeDialog();
    QCOMPARE(dialog->lblDeviceList->text(), QStringLiteral("Attached Devices:  3"));
    QCOMPARE(dialog->cmbSelectDevice->count(), 3);
    QCOMPARE(dialog->cmbSelectDevice->itemText(2), QStringLiteral("Vantorix9 - CCCC"));
    QCOMPARE(dialog->cmbSelectDevice->currentIndex(), 0);
    QCOMPARE(memory.bDevCount, 3);
    QCOMPARE(memory.abDevInstance[0], 4);
    QCOMPARE(memory.abDevInstance[1], 0);
    QCOMPARE(memory.abDevInstance[2], 9);

    f->fake.devices.clear();
    // Setting the text refreshes just as typing does. The box then holds one line saying that
    // nothing was found, so its count is 1 while bDevCount is 0: the number of rows is no measure
    // of the number of devices.
    dialog->txtDevSymName->setText(QStringLiteral("Other"));
    QCOMPARE(dialog->cmbSelectDevice->count(), 1);
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("no devices detected"));
    QCOMPARE(dialog->cmbSelectDevice->currentIndex(), 0);
    QCOMPARE(dialog->lblDeviceList->text(), QStringLiteral("Attached Devices:  0"));
    QCOMPARE(memory.bDevCount, 0);
}

// The library reports 200 devices and the list stops at 128, so the last index is 127. As instance
// and serial both equal the index here, entry 127 must read "Vantorix127 - 127".
void DeviceListTest::countAbove128IsCut()
{
    for (int i = 0; i < 200; ++i)
        f->fake.devices.push_back(record(static_cast<std::uint8_t>(i), QByteArray::number(i)));
    f->fake.reportedCount = 200;
    auto dialog = makeDialog();
    QCOMPARE(memory.bDevCount, 128);
    QCOMPARE(dialog->cmbSelectDevice->count(), 128);
    QCOMPARE(dialog->lblDeviceList->text(), QStringLiteral("Attached Devices:  128"));
    QVERIFY(dialog->lblDeviceList->width() >= dialog->lblDeviceList->sizeHint().width());
    QCOMPARE(dialog->cmbSelectDevice->itemText(127), QStringLiteral("Vantorix127 - 127"));
    QCOMPARE(memory.abDevInstance[127], 127);

    // The last entry of the list opens as any other.
    openDevice(1);
    dialog->cmbSelectDevice->setCurrentIndex(127);
    // click() works on the button directly, so the dialog need not be shown.
    dialog->OKButton->click();
    QCOMPARE(openCloseCalls(f->fake), (QStringList{"close 100", "open Vantorix 127"}));
}

void DeviceListTest::notificationFollowUp_data()
{
    // Before each tick of the timer a notification comes ('N') or not ('.');
    // refreshes: the library list calls counted after each tick.
    QTest::addColumn<bool>("pendingAtOpen");
    // One character for each tick, matched by the digit at the same place in refreshes. The digits
    // are running totals, so "011122" means a refresh on the second tick and another on the fifth.
    QTest::addColumn<QString>("notifications");
    QTest::addColumn<QString>("refreshes");
    QTest::newRow("none") << false << "...." << "0000";
    QTest::newRow("one") << false << "N..." << "0111";
    QTest::newRow("unplug and replug within a second") << false << "NN..." << "00111";
    QTest::newRow("burst") << false << "NNNN..." << "0000111";
    QTest::newRow("two bursts") << false << "N..N.." << "011122";
    QTest::newRow("taken while closed") << true << "...." << "0111";
    QTest::newRow("taken while closed, then another") << true << ".N.." << "0011";
}

// A tick that finds the flag raised clears it and notes a refresh; the next tick without a new
// notification carries it out. So "NN..." gives "00111": the second notification puts the refresh
// off to the third tick. The loop never enters the event loop, so the dialog's real timer adds no
// ticks.
void DeviceListTest::notificationFollowUp()
{
    QFETCH(bool, pendingAtOpen);
    QFETCH(QString, notifications);
    QFETCH(QString, refreshes);
    bPnPEvent = pendingAtOpen;
    auto dialog = makeDialog();
    QCOMPARE(dialog->bRefreshPending, 0);
    // Building the dialog neither takes the flag nor acts on it; that is left to the first tick.
    QCOMPARE(bPnPEvent, pendingAtOpen);
    f->fake.clearLog();
    for (qsizetype i = 0; i < notifications.size(); ++i) {
        if (notifications.at(i) == QLatin1Char('N'))
            bPnPEvent = true;
        tick(*dialog);
        // Each tick takes the flag, including one that puts the refresh off.
        QVERIFY(!bPnPEvent);
        QCOMPARE(f->fake.count("info Vantorix"), refreshes.at(i).digitValue());
    }
}

void DeviceListTest::notificationTimerRunsByItself()
{
    auto dialog = makeDialog();
    // Two real ticks are needed, one to take the notification and one to refresh, so the period is
    // cut from 1000 ms.
    dialog->tmrCheckPnP->setInterval(20);
    f->fake.clearLog();
    bPnPEvent = true;
    execWith(*dialog, [&] {
        QTRY_COMPARE(f->fake.count("info"), 1);
        QVERIFY(!bPnPEvent);
        QCOMPARE(dialog->bRefreshPending, 0);
        dialog->reject();
    });
}

// An empty typed leaves the name alone. In the last row "2" is added to "Vantorix", which makes
// "Vantorix2".
void DeviceListTest::okReopensTheChosenDevice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("instance");
    QTest::newRow("same instance again") << QString() << 0 << "Vantorix" << 3;
    QTest::newRow("another instance") << QString() << 1 << "Vantorix" << 5;
    QTest::newRow("another name") << "2" << 1 << "Vantorix2" << 5;
}

// Choosing the device that is already open still closes and reopens it: the first row expects
// "close 100", then "open Vantorix 3", and handle 101.
void DeviceListTest::okReopensTheChosenDevice()
{
    QFETCH(QString, typed);
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, instance);
    f->fake.devices = {record(3, "AAA"), record(5, "BBB")};
    openDevice(3);
    auto dialog = makeDialog();
    const int result = execWith(*dialog, [&] {
        // Typing comes before choosing, because each keystroke rebuilds the list and could undo
        // the choice.
        QTest::keyClicks(dialog->txtDevSymName, typed);
        dialog->cmbSelectDevice->setCurrentIndex(index);
        // The queries caused by typing are dropped, leaving the calls that OK makes.
        f->fake.clearLog();
        QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(openCloseCalls(f->fake), (QStringList{"close 100", QStringLiteral("open %1 %2").arg(name).arg(instance)}));
    QCOMPARE(QString::fromStdString(f->mod.device.sDevSymName), name);
    QCOMPARE(f->mod.device.bDevInstance, instance);
    QCOMPARE(f->mod.device.lDevHandle, 101);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
}

// The line that reports no devices must not be taken for one. OK stores the name and the instance
// becomes 255, yet no library call is made: handle 100 stays open and the state connected.
void DeviceListTest::okWithNoDevicesStoresNameOnly()
{
    openDevice(3);
    auto dialog = makeDialog();
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("no devices detected"));
    execWith(*dialog, [&] {
        dialog->txtDevSymName->setText(QStringLiteral("Nothing here"));
        f->fake.clearLog();
        QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    });
    QCOMPARE(qLog(f->fake), QStringList{});
    QCOMPARE(f->mod.device.sDevSymName, std::string("Nothing here"));
    QCOMPARE(f->mod.device.bDevInstance, 255);
    QCOMPARE(f->mod.device.lDevHandle, 100);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
}

// The memory still counts two devices while the box is empty, so the index of -1 has to be caught
// before it is used to look up an instance.
void DeviceListTest::okWithNothingSelectedStoresNameOnly()
{
    // An earlier showing found devices for the empty name; this one opens
    // with the empty name, so nothing refreshes and nothing is listed.
    f->mod.device.sDevSymName.clear();
    f->fake.devices = {record(3, "AAA"), record(5, "BBB")};
    memory.bDevCount = 2;
    memory.abDevInstance[0] = 3;
    openDevice(3);
    auto dialog = makeDialog();
    QCOMPARE(dialog->cmbSelectDevice->currentIndex(), -1);
    execWith(*dialog, [&] { dialog->OKButton->click(); });
    QCOMPARE(qLog(f->fake), QStringList{});
    QCOMPARE(f->mod.device.sDevSymName, std::string());
    QCOMPARE(f->mod.device.bDevInstance, 255);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
}

void DeviceListTest::okFromTheMainWindowMenu()
{
    f->fake.devices = {record(6, "MENU")};
    // trigger() blocks while the dialog is up, so the answer has to be queued beforehand.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<frmListDevices *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &f->frm);
        QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("Vantorix6 - MENU"));
        dialog->OKButton->click();
    });
    f->frm.mnuOpenDevice->trigger();
    QCOMPARE(f->mod.device.bDevInstance, 6);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
    QCOMPARE(f->frm.windowTitle(), QStringLiteral("Glintwatch - Vantorix6"));
}

void DeviceListTest::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close box") << "close";
}

// Changes both the name and the choice before leaving, so that anything carried over would show:
// the session must keep "Vantorix", instance 3 and handle 100.
void DeviceListTest::cancelChangesNothing()
{
    QFETCH(QString, how);
    f->fake.devices = {record(3, "AAA"), record(5, "BBB")};
    openDevice(3);
    auto dialog = makeDialog();
    const int result = execWith(*dialog, [&] {
        QTest::keyClicks(dialog->txtDevSymName, QStringLiteral("X"));
        dialog->cmbSelectDevice->setCurrentIndex(1);
        f->fake.clearLog();
        if (how == QLatin1String("cancel"))
            QTest::mouseClick(dialog->CancelButton, Qt::LeftButton);
        else
            dialog->close();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(qLog(f->fake), QStringList{});
    QCOMPARE(f->mod.device.sDevSymName, std::string("Vantorix"));
    QCOMPARE(f->mod.device.bDevInstance, 3);
    QCOMPARE(f->mod.device.lDevHandle, 100);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);
}

// The list stays in the memory after its dialog is gone, while a refresh that was noted but not
// yet carried out goes with the dialog.
void DeviceListTest::memoryOutlivesTheDialog()
{
    f->fake.devices = {record(8, "KEEP")};
    // The temporary dialog is destroyed at the end of this statement, so the checks below read
    // what it left behind.
    makeDialog()->reject();
    QCOMPARE(memory.bDevCount, 1);
    QCOMPARE(memory.abDevInstance[0], 8);

    // The next showing has its own pending flag.
    auto first = makeDialog();
    bPnPEvent = true;
    tick(*first);
    QCOMPARE(first->bRefreshPending, 1);
    first.reset();
    QCOMPARE(makeDialog()->bRefreshPending, 0);
}


// Takes the lock for the second board under another program's name but from this same process,
// which is why the owner text carries this process's pid. The first half expects a plain refusal,
// the second an owner that can be watched.
void DeviceListTest::aBoardAnotherProgramOwnsIsLeftAlone()
{
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    // Set before any board is claimed, so the locks of this test lie in a directory of its own.
    qputenv("GLINTWATCH_LOCK_DIR", QFile::encodeName(locks.path()));
    f->mod.claimBoardsAs("glintwatch");
    f->fake.devices = {record(3, "AAA"), record(5, "BBB")};
    openDevice(3);
    const BoardLock::Attempt held = BoardLock::take("BBB", "glintwatch-cli");
    QCOMPARE(int(held.outcome), int(BoardLock::Outcome::Taken));
    const QString owner = QStringLiteral("glintwatch-cli, pid %1, user ").arg(QCoreApplication::applicationPid());

    auto dialog = makeDialog();
    QCOMPARE(dialog->cmbSelectDevice->itemText(0), QStringLiteral("Vantorix3 - AAA"));
    QVERIFY2(dialog->cmbSelectDevice->itemText(1).startsWith(QStringLiteral("Vantorix5 - BBB (in use by ") + owner),
             qPrintable(dialog->cmbSelectDevice->itemText(1)));
    QString told;
    execWith(*dialog, [&] {
        dialog->cmbSelectDevice->setCurrentIndex(1);
        // The click on OK blocks while the message box is up, so the reply is queued first and
        // runs in the box's event loop. If no box appears, told stays empty and the check after it
        // fails.
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
    });
    QVERIFY2(told.startsWith(QStringLiteral("Vantorix5 (BBB) is in use by ") + owner), qPrintable(told));
    // The board stays with its owner, and this session as it was.
    QCOMPARE(openCloseCalls(f->fake), QStringList{});
    QCOMPARE(f->mod.device.bDevInstance, 3);
    QCOMPARE(f->mod.device.lDevHandle, 100);
    QCOMPARE(f->mod.machine.bAppState, AS_ACTIVE_CONN);

    // An owner of this user's that offers the board: Watch is offered, and
    // hands the board's serial on.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Declared before the offer, which calls it through a reference, and therefore destroyed after
    // it.
    LineClock clock;
    WatchOffer offer(f->mod, [&clock] { return clock.now(); }, clock.startTime());
    std::string why;
    QVERIFY2(offer.open("BBB", &why), why.c_str());
    auto offering = makeDialog();
    std::string watched;
    // Replaces the action behind Watch by one that records the serial, so the test sees what was
    // handed on without a second viewer.
    offering->watch = [&](const std::string &serial) { watched = serial; };
    QString objectName;
    execWith(*offering, [&] {
        offering->cmbSelectDevice->setCurrentIndex(1);
        QTimer::singleShot(0, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                objectName = box->objectName();
                if (auto *watch = box->findChild<QPushButton *>(QStringLiteral("cmdWatch")))
                    watch->click();
            }
        });
        QTest::mouseClick(offering->OKButton, Qt::LeftButton);
    });
    QCOMPARE(objectName, QStringLiteral("msgInUse"));
    QCOMPARE(watched, std::string("BBB"));
    QCOMPARE(openCloseCalls(f->fake), QStringList{});
    QCOMPARE(f->mod.device.lDevHandle, 100);
    offer.close();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    // qgetenv() gives an empty array both for an unset variable and for an empty one; either way
    // the variable ends up unset.
    if (savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("GLINTWATCH_LOCK_DIR");
}

QTEST_MAIN(DeviceListTest)
#include "tst_devicelist.moc"
