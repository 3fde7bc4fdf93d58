#include "forms/PaintPacer.h"

#include <QLabel>
#include <QPaintEvent>
#include <QTest>

namespace {
class CountingLabel : public QLabel {
public:
    using QLabel::QLabel;
    int paints = 0;
    QString paintedText;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        paintedText = text();
        QLabel::paintEvent(event);
    }
};
} // namespace

class TestPaintPacer : public QObject {
    Q_OBJECT

private slots:
    // Changes that come faster than the interval are held back, never lost:
    // the last text always reaches the screen.
    void heldBackChangesArePaintedLater()
    {
        QWidget window;
        window.resize(200, 60);
        auto *label = new CountingLabel(QStringLiteral("0"), &window);
        label->setGeometry(10, 10, 100, 20);
        PaintPacer pacer(&window, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(label->paints > 0);

        // A burst of counter changes right after a paint.
        for (int i = 1; i <= 50; ++i) {
            label->setText(QString::number(i));
            QCoreApplication::processEvents();
        }
        QVERIFY(pacer.deferredRequests() > 0);
        QTRY_COMPARE(label->paintedText, QStringLiteral("50"));

        // Later changes go on being painted after the held one was released.
        label->setText(QStringLiteral("done"));
        QTRY_COMPARE(label->paintedText, QStringLiteral("done"));
    }

    void paintsOfOtherWindowsAreLeftAlone()
    {
        QWidget paced;
        PaintPacer pacer(&paced, 1000);
        paced.show();
        QVERIFY(QTest::qWaitForWindowExposed(&paced));

        CountingLabel other(QStringLiteral("a"));
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        QTRY_VERIFY(other.paints > 0);
        const int deferred = pacer.deferredRequests();
        for (int i = 0; i < 10; ++i) {
            other.setText(QString::number(i));
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(other.paintedText, QStringLiteral("9"));
        QCOMPARE(pacer.deferredRequests(), deferred);
    }
};

QTEST_MAIN(TestPaintPacer)
#include "tst_paintpacer.moc"
