/*
 * Checks the splash window: its layout, its labels and the ways it closes. It goes away on the
 * fifth tick of its timer, on a character key, or on a left click on the bare frame. Each test
 * builds its own splash over an owner window made by init(). Where a modal window is needed,
 * execWith() queues the step before the blocking exec(), and tick() stands in for the timer.
 */
#include "forms/frmSplash.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

namespace {

// Invokes the timer's private signal by name, so that ticks can be counted without waiting 500 ms
// for each.
void tick(frmSplash &splash)
{
    QVERIFY(QMetaObject::invokeMethod(splash.tmrSplashClear, "timeout"));
}

} // namespace

class SplashTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layout();
    void labelsFitTheirText_data();
    void labelsFitTheirText();
    void showsVersionOfThisBuild();
    void closesOnTheFifthTick();
    void closesByItselfWhenShownModally();
    void characterKeyCloses_data();
    void characterKeyCloses();
    void clickClosesOnlyOnTheFrame_data();
    void clickClosesOnlyOnTheFrame();
    void eachShowingCountsAfresh();

private:
    // Shows a splash modally over the owner; step runs once it is up.
    int execWith(frmSplash &splash, const std::function<void()> &step);

    // Made anew for each test and data row. The splashes are locals of the tests, so they are
    // destroyed before cleanup() resets their parent.
    std::unique_ptr<QWidget> owner;
};

void SplashTest::init()
{
    owner = std::make_unique<QWidget>();
    owner->setGeometry(150, 120, 568, 409);
    owner->show();
    QVERIFY(QTest::qWaitForWindowExposed(owner.get()));
}

void SplashTest::cleanup()
{
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    owner.reset();
}

// Queues the step to run inside exec(). The inner lambda confines the return of a failed QCOMPARE,
// so the splash is still rejected and exec() can end. The step itself has to close the splash when
// all goes well.
int SplashTest::execWith(frmSplash &splash, const std::function<void()> &step)
{
    bool ran = false;
    QTimer::singleShot(0, &splash, [&] {
        ran = true;
        [&] {
            QCOMPARE(QApplication::activeModalWidget(), &splash);
            step();
        }();
        if (QTest::currentTestFailed())
            splash.reject();
    });
    const int result = splash.exec();
    if (!ran)
        QTest::qFail("the splash step never ran", __FILE__, __LINE__);
    return result;
}

void SplashTest::layout()
{
    frmSplash splash(owner.get());
    const Qt::WindowFlags flags = splash.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::FramelessWindowHint);
    QVERIFY(splash.windowTitle().isEmpty());
    QCOMPARE(splash.minimumSize(), splash.maximumSize());
    // The fixed area of 487 by 276 has a border on each side, hence twice kBorder in both
    // directions.
    QCOMPARE(splash.size(), QSize(487 + 2 * frmSplash::kBorder, 276 + 2 * frmSplash::kBorder));
    QCOMPARE(splash.clientArea->geometry(), QRect(frmSplash::kBorder, frmSplash::kBorder, 487, 276));
    QCOMPARE(splash.fraSplash->geometry(), QRect(8, 0, 472, 270));
    QCOMPARE(splash.fraSplash->frameShape(), QFrame::Box);
    QCOMPARE(splash.fraSplash->frameShadow(), QFrame::Plain);
    QCOMPARE(splash.imgLogo->geometry(), QRect(40, 96, 187, 93));
    // The logo is drawn: its middle is not transparent.
    const QImage logo = splash.imgLogo->pixmap().toImage();
    QVERIFY(!logo.isNull());
    QVERIFY(qAlpha(logo.pixel(logo.width() / 2, logo.height() / 2)) > 0);
    QCOMPARE(splash.lblWarning->geometry(), QRect(10, 244, 457, 13));
    QCOMPARE(splash.lblWarning->text(), QString());
    QVERIFY(splash.lblWarning->alignment() & Qt::AlignHCenter);
    QCOMPARE(splash.lblProductName->text(), QStringLiteral("Vantorix Glintwatch "));
    QCOMPARE(splash.lblPlatform->text(), QStringLiteral("Windows 98"));
    QCOMPARE(splash.tmrSplashClear->interval(), 500);
    QVERIFY(splash.tmrSplashClear->isActive());
    // The timer already runs, but no events have been processed since the splash was built, so
    // nothing has been counted.
    QCOMPARE(splash.bSplashTicks, 0);

    execWith(splash, [&] {
        QVERIFY(splash.isModal());
        QCOMPARE(splash.frameGeometry().center(), owner->frameGeometry().center());
        splash.reject();
    });
}

void SplashTest::labelsFitTheirText_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<qreal>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("alignment");
    QTest::newRow("product name") << "lblProductName" << QPoint(208, 40) << 14.25 << true << int(Qt::AlignLeft);
    QTest::newRow("platform") << "lblPlatform" << QPoint(327, 176) << 15.75 << true << int(Qt::AlignRight);
    // The size is written 12.0 because the column holds qreal; a plain 12 would be an int and not
    // fit it.
    QTest::newRow("version") << "lblVersion" << QPoint(364, 200) << 12.0 << true << int(Qt::AlignRight);
}

void SplashTest::labelsFitTheirText()
{
    QFETCH(QString, label);
    QFETCH(QPoint, topLeft);
    QFETCH(qreal, pointSize);
    QFETCH(bool, bold);
    QFETCH(int, alignment);
    frmSplash splash(owner.get());
    const std::map<QString, QLabel *> labels{{"lblProductName", splash.lblProductName},
                                             {"lblPlatform", splash.lblPlatform},
                                             {"lblVersion", splash.lblVersion}};
    QLabel *widget = labels.at(label);
    QCOMPARE(widget->parentWidget(), splash.fraSplash);
    QCOMPARE(widget->pos(), topLeft);
    // A label exactly as large as its text needs has no slack, so nothing is cut off and the top
    // left corner alone fixes where the text stands.
    QCOMPARE(widget->size(), widget->sizeHint());
    QCOMPARE(widget->font().family(), QStringLiteral("Arial"));
    QCOMPARE(widget->font().pointSizeF(), pointSize);
    QCOMPARE(widget->font().bold(), bold);
    QCOMPARE(int(widget->alignment() & Qt::AlignHorizontal_Mask), alignment);
}

void SplashTest::showsVersionOfThisBuild()
{
    frmSplash splash(owner.get());
    QCOMPARE(splash.lblVersion->text(), QStringLiteral("Version 1.0.39"));
    QCOMPARE(frmSplash::versionText(), QStringLiteral("Version 1.0.39"));
}

// Ticks one to four raise the count to 1, 2, 3 and 4 and leave the splash up. The fifth closes it
// and stops the timer without counting, so the count stays at 4. At 500 ms a tick that makes two
// and a half seconds.
void SplashTest::closesOnTheFifthTick()
{
    frmSplash splash(owner.get());
    execWith(splash, [&] {
        for (int n = 1; n <= 4; ++n) {
            tick(splash);
            QCOMPARE(int(splash.bSplashTicks), n);
            QVERIFY(splash.isVisible());
        }
        tick(splash);
        QCOMPARE(int(splash.bSplashTicks), 4);
        QVERIFY(!splash.isVisible());
        QVERIFY(!splash.tmrSplashClear->isActive());
    });
}

void SplashTest::closesByItselfWhenShownModally()
{
    frmSplash splash(owner.get());
    splash.tmrSplashClear->setInterval(10);
    // Only a window that never closes by itself meets this one.
    QTimer::singleShot(10000, &splash, &QDialog::reject);
    // The result tells the two endings apart: the fifth tick accepts, while the fallback above
    // rejects.
    QCOMPARE(splash.exec(), int(QDialog::Accepted));
    QCOMPARE(int(splash.bSplashTicks), 4);
    QVERIFY(!splash.isVisible());
}

// Keys that produce a character close the splash, Enter, Escape and Backspace included. Keys
// without one do not, nor does a letter pressed with Alt.
void SplashTest::characterKeyCloses_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << true;
    QTest::newRow("capital") << int(Qt::Key_A) << int(Qt::ShiftModifier) << true;
    QTest::newRow("digit") << int(Qt::Key_7) << 0 << true;
    QTest::newRow("blank") << int(Qt::Key_Space) << 0 << true;
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0 << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 0 << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << true;
    QTest::newRow("arrow") << int(Qt::Key_Left) << 0 << false;
    QTest::newRow("function key") << int(Qt::Key_F1) << 0 << false;
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << false;
    QTest::newRow("Alt and a letter") << int(Qt::Key_X) << int(Qt::AltModifier) << false;
}

// Escape is the telling row: QDialog by itself would reject on it, but the result has to be
// Accepted, as for the other closing keys.
void SplashTest::characterKeyCloses()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);
    frmSplash splash(owner.get());
    const int result = execWith(splash, [&] {
        // One tick beforehand gives the count a value of 1, which the key must leave unchanged.
        tick(splash);
        QTest::keyClick(&splash, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(splash.isVisible(), !closes);
        QCOMPARE(splash.tmrSplashClear->isActive(), !closes);
        // A key that is ignored leaves the splash open, so the step has to end exec() itself.
        if (!closes)
            splash.reject();
    });
    QCOMPARE(int(splash.bSplashTicks), 1);
    if (closes)
        QCOMPARE(result, int(QDialog::Accepted));
}

void SplashTest::clickClosesOnlyOnTheFrame_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("closes");
    QTest::newRow("frame") << "frame" << true;
    QTest::newRow("frame near its edge") << "frameEdge" << true;
    QTest::newRow("logo") << "logo" << false;
    QTest::newRow("product name") << "productName" << false;
    QTest::newRow("version") << "version" << false;
    QTest::newRow("warning line") << "warning" << false;
    QTest::newRow("strip outside the frame") << "strip" << false;
    QTest::newRow("right button on the frame") << "frameRight" << false;
}

// Labels normally let mouse events through to their parent, here the frame. A click on the logo or
// a text can therefore reach the frame, and must still not close the splash.
void SplashTest::clickClosesOnlyOnTheFrame()
{
    QFETCH(QString, target);
    QFETCH(bool, closes);
    frmSplash splash(owner.get());
    execWith(splash, [&] {
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QWidget *widget = splash.fraSplash;
        // Clear of the children: the product name starts at 208,40 and the logo at 40,96 within
        // the frame.
        QPoint pos(20, 20);
        Qt::MouseButton button = Qt::LeftButton;
        if (target == QLatin1String("frameEdge"))
            pos = QPoint(2, 265);
        else if (target == QLatin1String("frameRight"))
            button = Qt::RightButton;
        else if (target == QLatin1String("logo"))
            widget = splash.imgLogo;
        else if (target == QLatin1String("productName"))
            widget = splash.lblProductName;
        else if (target == QLatin1String("version"))
            widget = splash.lblVersion;
        else if (target == QLatin1String("warning"))
            widget = splash.lblWarning;
        else if (target == QLatin1String("strip")) {
            widget = splash.clientArea;
            // The frame starts at x 8 within the client area, so x 3 lies in the strip to its
            // left.
            pos = QPoint(3, 100);
        }
        // For a label the position is its middle, since 20,20 could lie outside a low one such as
        // the warning line, which is 13 high.
        if (widget != splash.fraSplash && widget != splash.clientArea)
            pos = QPoint(widget->width() / 2, widget->height() / 2);
        QTest::mouseClick(widget, button, {}, pos);
        QCOMPARE(splash.isVisible(), !closes);
        if (!closes)
            splash.reject();
    });
}

// Four ticks bring the first splash to the brink of closing. If the count were shared between
// windows, the second would start at 4 and vanish on its first tick.
void SplashTest::eachShowingCountsAfresh()
{
    for (int showing = 0; showing < 2; ++showing) {
        frmSplash splash(owner.get());
        QCOMPARE(int(splash.bSplashTicks), 0);
        QCOMPARE(splash.lblVersion->text(), QStringLiteral("Version 1.0.39"));
        execWith(splash, [&] {
            for (int n = 0; n < 4; ++n)
                tick(splash);
            QVERIFY(splash.isVisible());
            QTest::keyClick(&splash, Qt::Key_Q);
            QVERIFY(!splash.isVisible());
        });
        // Closing by key adds no tick, so the count is still the four made above.
        QCOMPARE(int(splash.bSplashTicks), 4);
    }
}

QTEST_MAIN(SplashTest)
#include "tst_splash.moc"
