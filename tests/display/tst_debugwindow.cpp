#include "forms/DebugDisplayText.h"
#include "forms/DebugTextView.h"
#include "display/DebugWindow.h"

#include "RecordingView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRandomGenerator>
#include <QRawFont>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>

namespace {
struct Write {
    QString text;
    int lineEnd = 0;
};
using Writes = QList<Write>;

constexpr qsizetype K = DebugWindow::kMaxLineLength;
const QString kCrLf = QStringLiteral("\r\n");

QString numbered(int n)
{
    return QStringLiteral("L%1").arg(n);
}

Writes numberedLines(int from, int to)
{
    Writes writes;
    for (int n = from; n <= to; ++n)
        writes.append({numbered(n), 1});
    return writes;
}

QString numberedText(int from, int to)
{
    QString text;
    for (int n = from; n <= to; ++n)
        text += numbered(n) + kCrLf;
    return text;
}

// A run of characters that does not repeat within a line, so a lost or
// doubled character shows.
QString run(qsizetype length, int seed = 0)
{
    QString text;
    text.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        text += QChar(char16_t(0x21 + (i * 7 + seed) % 94));
    return text;
}

QString joinLines(const QStringList &lines, const QString &unfinished)
{
    QString text;
    for (const QString &line : lines)
        text += line + kCrLf;
    return text + unfinished;
}
} // namespace

Q_DECLARE_METATYPE(Writes)

class TestDebugWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writes_data();
    void writes();
    void clearThenOneLine();
    void lineBound_data();
    void lineBound();
    void viewDetachesEitherWay();

    void displayText_data();
    void displayText();
    void textViewLook();
    void setViewShowsHeldText();
    void viewFollowsManyWrites();
    void lineEndAcrossWrites_data();
    void lineEndAcrossWrites();
    void fontShows24Lines();
    void fontHasControlPictures();
    void selectionCanBeCopied();

private:
    void apply(const Writes &writes);

    std::unique_ptr<DebugWindow> m_window;
    std::unique_ptr<RecordingView> m_recorder;
};

void TestDebugWindow::init()
{
    m_window = std::make_unique<DebugWindow>();
    m_recorder = std::make_unique<RecordingView>();
    m_window->setView(m_recorder.get());
}

void TestDebugWindow::cleanup()
{
    QVERIFY(m_recorder->removedOnlyPrefixes);
    QVERIFY(m_window->bDbgLines <= DebugWindow::kMaxCompleteLines);
    m_recorder.reset();
    m_window.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestDebugWindow::apply(const Writes &writes)
{
    for (const Write &write : writes)
        m_window->WriteDebugWindow(write.text, 1, std::uint8_t(write.lineEnd));
}

void TestDebugWindow::writes_data()
{
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");

    QTest::newRow("23 lines stay") << numberedLines(1, 23) << numberedText(1, 23) << 23;
    QTest::newRow("24 lines leave lines 2 to 24") << numberedLines(1, 24) << numberedText(2, 24) << 23;
    QTest::newRow("30 lines leave lines 8 to 30") << numberedLines(1, 30) << numberedText(8, 30) << 23;
    QTest::newRow("unfinished line continued, counted once")
        << Writes{{"AB", 0}, {"CD", 0}, {"EF", 1}} << QStringLiteral("ABCDEF\r\n") << 1;
    QTest::newRow("message line arriving into an unfinished line")
        << Writes{{"I2C_TRANS_8ADR 0x", 0}, {"Error closing handle to device instance", 1}}
        << QStringLiteral("I2C_TRANS_8ADR 0xError closing handle to device instance\r\n") << 1;
    QTest::newRow("empty text with line end: an empty line") << Writes{{"", 1}} << kCrLf << 1;
    QTest::newRow("empty line between two lines")
        << Writes{{"A", 1}, {"", 1}, {"B", 1}} << QStringLiteral("A\r\n\r\nB\r\n") << 3;
    QTest::newRow("empty text without line end changes nothing")
        << Writes{{"A", 0}, {"", 0}} << QStringLiteral("A") << 0;
    QTest::newRow("own CR before the CR LF: trimmed whole")
        << Writes{{"A\r", 1}} + numberedLines(2, 24) << numberedText(2, 24) << 23;
    QTest::newRow("lone CR inside the first line: trimmed whole")
        << Writes{{"A\rB", 1}} + numberedLines(2, 24) << numberedText(2, 24) << 23;
    QTest::newRow("trim keeps the unfinished line")
        << numberedLines(1, 23) + Writes{{"U", 0}, {"V", 1}, {"W", 0}}
        << numberedText(2, 23) + QStringLiteral("UV\r\nW") << 23;
    QTest::newRow("unfinished line after 23 lines trims nothing")
        << numberedLines(1, 23) + Writes{{"rest", 0}} << numberedText(1, 23) + QStringLiteral("rest") << 23;
}

void TestDebugWindow::writes()
{
    QFETCH(Writes, writes);
    QFETCH(QString, text);
    QFETCH(int, lines);

    apply(writes);
    QCOMPARE(m_window->text(), text);
    QCOMPARE(int(m_window->bDbgLines), lines);
    QCOMPARE(m_recorder->mirror, text);
}

void TestDebugWindow::clearThenOneLine()
{
    apply(numberedLines(1, 30) + Writes{{"unfinished", 0}});
    m_window->ClearDebugWindow();
    QVERIFY(m_window->text().isEmpty());
    QCOMPARE(m_window->bDbgLines, std::uint8_t(0));
    QCOMPARE(m_recorder->log.constLast(), QStringLiteral("clear"));

    m_window->WriteDebugWindow(QStringLiteral("One"), 1, 1);
    QCOMPARE(m_window->text(), QStringLiteral("One\r\n"));
    QCOMPARE(m_window->bDbgLines, std::uint8_t(1));
    QCOMPARE(m_recorder->mirror, m_window->text());
}

void TestDebugWindow::lineBound_data()
{
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("unfinished");

    QVERIFY(K >= 1024);
    const QString k = run(K);
    QTest::newRow("K characters stay unfinished") << Writes{{k, 0}} << QStringList{} << k;
    QTest::newRow("K unfinished, then a line end: one line, no empty one")
        << Writes{{k, 0}, {"", 1}} << QStringList{k} << QString();
    QTest::newRow("K with line end in one write") << Writes{{k, 1}} << QStringList{k} << QString();
    const QString k1 = run(K + 1);
    QTest::newRow("K+1 in one write: split before the last")
        << Writes{{k1, 0}} << QStringList{k1.left(K)} << k1.mid(K);
    QTest::newRow("K, then one more character in the next write")
        << Writes{{k, 0}, {"b", 0}} << QStringList{k} << QStringLiteral("b");
    const QString k2 = run(2 * K + 5, 3);
    QTest::newRow("2K+5 with line end: three lines")
        << Writes{{k2, 1}} << QStringList{k2.left(K), k2.mid(K, K), k2.mid(2 * K)} << QString();
    QTest::newRow("split counts the unfinished start of the line")
        << Writes{{"xyz", 0}, {k, 1}} << QStringList{"xyz" + k.left(K - 3), k.mid(K - 3)} << QString();
    const QString cr = run(K - 1) + QStringLiteral("\rb");
    QTest::newRow("own CR at the split point")
        << Writes{{cr, 1}} << QStringList{cr.left(K), QStringLiteral("b")} << QString();
    const QString longRun = run(25 * K + 7, 5);
    QStringList newest;
    for (int i = 2; i < 25; ++i)
        newest << longRun.mid(i * K, K);
    QTest::newRow("25K+7 without line end: the newest 23 bounded lines")
        << Writes{{longRun, 0}} << newest << longRun.right(7);
    QTest::newRow("bounded line pushes out the oldest")
        << numberedLines(1, 23) + Writes{{k + "tail", 0}}
        << QStringList(numberedText(2, 23).split(kCrLf, Qt::SkipEmptyParts)) + QStringList{k}
        << QStringLiteral("tail");
}

void TestDebugWindow::lineBound()
{
    QFETCH(Writes, writes);
    QFETCH(QStringList, lines);
    QFETCH(QString, unfinished);

    apply(writes);
    QCOMPARE(m_window->text(), joinLines(lines, unfinished));
    QCOMPARE(int(m_window->bDbgLines), int(lines.size()));
    QCOMPARE(m_recorder->mirror, m_window->text());
    for (const QString &line : m_window->text().split(kCrLf))
        QVERIFY(line.size() <= K);
}

void TestDebugWindow::viewDetachesEitherWay()
{
    m_window->WriteDebugWindow(QStringLiteral("kept"), 1, 1);
    {
        DebugTextView view;
        m_window->setView(&view);
        QCOMPARE(view.toPlainText(), QStringLiteral("kept\n"));
    }
    // The view went first: writes go on without it.
    m_window->WriteDebugWindow(QStringLiteral("after"), 1, 1);

    auto other = std::make_unique<DebugWindow>();
    auto view = std::make_unique<DebugTextView>();
    other->setView(view.get());
    // Attaching to a second window leaves the first one.
    m_window->setView(view.get());
    other->WriteDebugWindow(QStringLiteral("elsewhere"), 1, 1);
    view->flushPendingChanges();
    QCOMPARE(view->toPlainText(), QStringLiteral("kept\nafter\n"));
    // The window went first: the view outlives it.
    m_window.reset();
    view.reset();
    m_window = std::make_unique<DebugWindow>();
}

void TestDebugWindow::displayText_data()
{
    QTest::addColumn<QString>("canonical");
    QTest::addColumn<QString>("shown");

    QTest::newRow("CR LF is a line break") << QStringLiteral("A\r\nB") << QStringLiteral("A\nB");
    QTest::newRow("NUL") << QStringView(u"A\0B", 3).toString() << QStringLiteral(u"A\u2400B");
    QTest::newRow("tab") << QStringLiteral("A\tB") << QStringLiteral(u"A\u2409B");
    QTest::newRow("lone CR") << QStringLiteral("A\rB") << QStringLiteral(u"A\u240DB");
    QTest::newRow("own CR before CR LF") << QStringLiteral("A\r\r\n") << QStringLiteral(u"A\u240D\n");
    QTest::newRow("lone LF") << QStringLiteral("A\nB") << QStringLiteral(u"A\u240AB");
    QTest::newRow("LF CR is no line end") << QStringLiteral("\n\r") << QStringLiteral(u"\u240A\u240D");
    QTest::newRow("ESC and unit separator") << QStringLiteral("\x1B\x1F") << QStringLiteral(u"\u241B\u241F");
    QTest::newRow("DEL") << QStringLiteral("\x7F") << QStringLiteral(u"\u2421");
    QTest::newRow("printable unchanged") << QStringLiteral(" ~0x") << QStringLiteral(" ~0x");
    QTest::newRow("a break of the widget's own is no break")
        << QStringLiteral(u"a\u2029b\u2028c") << QStringLiteral(u"a\uFFFDb\uFFFDc");
}

void TestDebugWindow::displayText()
{
    QFETCH(QString, canonical);
    QFETCH(QString, shown);
    QCOMPARE(debugDisplayText(canonical), shown);
    QCOMPARE(debugDisplayLength(canonical), shown.size());

    DebugTextView view;
    m_window->setView(&view);
    m_window->WriteDebugWindow(canonical, 1, 0);
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), shown);
}

void TestDebugWindow::textViewLook()
{
    DebugTextView view;
    QVERIFY(view.isReadOnly());
    QVERIFY(view.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(view.textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    QVERIFY(!view.textInteractionFlags().testFlag(Qt::TextEditable));
    QVERIFY(!view.isUndoRedoEnabled());
    QCOMPARE(view.lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(view.palette().color(QPalette::Base), QColor(224, 224, 224));
    QCOMPARE(view.toolTip(), QStringLiteral("Debug event display area"));
    QCOMPARE(view.sizeHint(), QSize(8535 / 15, 4935 / 15));
    QVERIFY(view.toPlainText().isEmpty());
}

void TestDebugWindow::setViewShowsHeldText()
{
    apply(numberedLines(1, 25) + Writes{{QStringLiteral("\t0x\r"), 0}});
    DebugTextView view;
    m_window->setView(&view);
    // Shown at once, without waiting for the event loop.
    QVERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), debugDisplayText(m_window->text()));
    QCOMPARE(view.toPlainText(), numberedText(3, 25).replace(kCrLf, "\n") + QStringLiteral(u"\u24090x\u240D"));
}

void TestDebugWindow::viewFollowsManyWrites()
{
    DebugTextView view;
    m_window->setView(&view);
    QRandomGenerator random(20240611);
    int clears = 0;
    int trims = 0;
    for (int step = 0; step < 3000; ++step) {
        const int kind = random.bounded(1000);
        if (kind < 3) {
            m_window->ClearDebugWindow();
            ++clears;
        } else {
            QString text;
            const int length = kind < 20 ? int(random.bounded(3 * K)) : int(random.bounded(60));
            for (int i = 0; i < length; ++i) {
                const int pick = random.bounded(100);
                text += QChar(char16_t(pick < 8 ? random.bounded(0x20) : pick < 10 ? 0x7F : 0x20 + random.bounded(0x5F)));
            }
            // A line's own CR at the end, and an LF of a caller's text after it.
            if (kind % 17 == 0)
                text += u'\r';
            if (kind % 23 == 0)
                text.prepend(u'\n');
            const auto lineEnd = std::uint8_t(random.bounded(2));
            if (lineEnd && m_window->bDbgLines == DebugWindow::kMaxCompleteLines)
                ++trims;
            m_window->WriteDebugWindow(text, 1, lineEnd);
        }
        if (random.bounded(40) == 0) {
            QTRY_VERIFY(!view.hasPendingChanges());
            QCOMPARE(view.toPlainText(), debugDisplayText(m_window->text()));
            QCOMPARE(view.document()->characterCount() - 1, debugDisplayLength(m_window->text()));
        }
    }
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), debugDisplayText(m_window->text()));
    QVERIFY(clears > 0);
    QVERIFY(trims > 100);
}

void TestDebugWindow::lineEndAcrossWrites_data()
{
    QTest::addColumn<bool>("shownBetween");
    QTest::newRow("CR already shown") << true;
    QTest::newRow("CR still queued") << false;
}

void TestDebugWindow::lineEndAcrossWrites()
{
    QFETCH(bool, shownBetween);
    DebugTextView view;
    m_window->setView(&view);
    m_window->WriteDebugWindow(QStringLiteral("A\r"), 1, 0);
    if (shownBetween) {
        QTRY_VERIFY(!view.hasPendingChanges());
        QCOMPARE(view.toPlainText(), QStringLiteral(u"A\u240D"));
    }
    // A caller's text that starts with LF completes a CR LF in the window's text.
    m_window->WriteDebugWindow(QStringLiteral("\nB"), 1, 0);
    QCOMPARE(m_window->text(), QStringLiteral("A\r\nB"));
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), QStringLiteral("A\nB"));

    // The trim takes that CR LF for the first line end, and the view follows.
    apply(numberedLines(1, 24));
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), debugDisplayText(m_window->text()));
    QCOMPARE(m_window->text(), QStringLiteral("BL1\r\n") + numberedText(2, 24));
    QCOMPARE(m_window->bDbgLines, DebugWindow::kMaxCompleteLines);
}

void TestDebugWindow::fontShows24Lines()
{
    DebugTextView view;
    view.resize(8535 / 15, 4935 / 15);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    m_window->setView(&view);

    // Lines with control pictures and tokens, some wider than the area.
    QString controls;
    for (int c = 0; c < 0x20; ++c)
        controls += QChar(char16_t(c == 0x0A ? 0x7F : c));
    for (int n = 1; n <= 30; ++n)
        m_window->WriteDebugWindow(QStringLiteral("VR_GetTest: %1 ").arg(n) + controls + run(n * 5), 1, 1);
    m_window->WriteDebugWindow(QStringLiteral("unfinished ") + controls, 1, 0);
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.document()->blockCount(), 24);

    const QFontInfo info(view.font());
    QCOMPARE(info.family(), QStringLiteral("DejaVu Sans Mono"));
    QVERIFY(info.fixedPitch());
    QVERIFY(view.horizontalScrollBar()->isVisible());

    const QRect first = view.cursorRect(QTextCursor(view.document()->firstBlock()));
    const QRect last = view.cursorRect(QTextCursor(view.document()->lastBlock()));
    QVERIFY2(first.top() >= 0, qPrintable(QStringLiteral("first line starts at %1").arg(first.top())));
    QVERIFY2(last.top() + last.height() <= view.viewport()->height(),
             qPrintable(QStringLiteral("line 24 ends at %1, area above the scroll bar is %2 high")
                            .arg(last.top() + last.height())
                            .arg(view.viewport()->height())));
}

void TestDebugWindow::fontHasControlPictures()
{
    QString pictures;
    for (int c = 0; c < 0x20; ++c)
        pictures += debugDisplayChar(QChar(char16_t(c)));
    pictures += debugDisplayChar(QChar(char16_t(0x7F)));

    QTextLayout layout(pictures, DebugTextView::debugFont());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun &glyphRun : layout.glyphRuns()) {
        QVERIFY2(glyphRun.rawFont().familyName() == QStringLiteral("DejaVu Sans Mono")
                     || glyphRun.rawFont().familyName() == QStringLiteral("FreeMono"),
                 qPrintable(glyphRun.rawFont().familyName()));
        for (quint32 index : glyphRun.glyphIndexes())
            QVERIFY2(index != 0, "a control picture has no glyph in the debug font");
        glyphs += glyphRun.glyphIndexes().size();
    }
    QCOMPARE(glyphs, pictures.size());
}

void TestDebugWindow::selectionCanBeCopied()
{
    DebugTextView view;
    m_window->setView(&view);
    m_window->WriteDebugWindow(QStringLiteral("VR_GetTest: 0x12"), 1, 1);
    m_window->WriteDebugWindow(QStringLiteral("tab\there"), 1, 0);
    QTRY_VERIFY(!view.hasPendingChanges());
    view.selectAll();
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(u"VR_GetTest: 0x12\ntab\u2409here"));
}

QTEST_MAIN(TestDebugWindow)
#include "tst_debugwindow.moc"
