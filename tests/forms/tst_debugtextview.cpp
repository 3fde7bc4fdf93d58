#include "display/ControlPictures.h"
#include "display/DebugWindow.h"
#include "forms/DebugDisplayText.h"
#include "forms/DebugTextView.h"
#include "forms/RuleHighlighter.h"
#include "record/HighlightRules.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRandomGenerator>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <string>

// The debug area: how the window's canonical text looks in the text widget,
// and how the widget follows the window change by change.

namespace {
const QString kCrLf = QStringLiteral("\r\n");

QString numberedText(int from, int to)
{
    QString text;
    for (int n = from; n <= to; ++n)
        text += QStringLiteral("L%1").arg(n) + kCrLf;
    return text;
}

// A run of characters that does not repeat within a line, so a lost or
// doubled character shows.
std::string run(std::size_t length)
{
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>(0x21 + (i * 7) % 94);
    return text;
}

// What the widget should show for the window's text.
QString shownOf(const DebugWindow &window)
{
    return debugDisplayText(DebugTextView::fromWindowText(window.text()));
}
} // namespace

class TestDebugTextView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void displayText_data();
    void displayText();
    void oneRuleForEveryFace();
    void textViewLook();
    void setViewShowsHeldText();
    void viewDetachesEitherWay();
    void viewFollowsManyWrites();
    void lineEndAcrossWrites_data();
    void lineEndAcrossWrites();
    void fontShows24Lines();
    void fontHasControlPictures();
    void selectionCanBeCopied();
    void defaultsLookAsThePlainWidget();
    void highlightedLinesKeepTheirUnderscores();
    void onScreenAsDrawnWhole_data();
    void onScreenAsDrawnWhole();

private:
    void write(const QString &text, std::uint8_t lineEnd)
    {
        m_window->WriteDebugWindow(text.toStdString(), kAppend, lineEnd);
    }
    void writeLines(int from, int to)
    {
        for (int n = from; n <= to; ++n)
            write(QStringLiteral("L%1").arg(n), kLineEnd);
    }

    std::unique_ptr<DebugWindow> m_window;
};

void TestDebugTextView::init()
{
    m_window = std::make_unique<DebugWindow>();
}

void TestDebugTextView::cleanup()
{
    QVERIFY(m_window->bDbgLines <= DebugWindow::kMaxCompleteLines);
    m_window.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestDebugTextView::displayText_data()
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
    // C1 controls, e.g. from a token table's text: first, NEL, CSI, last.
    QTest::newRow("C1 controls") << QStringLiteral(u"\u0080a\u0085b\u009Bc\u009F")
                                 << QStringLiteral(u"\uFFFDa\uFFFDb\uFFFDc\uFFFD");
    QTest::newRow("around C1 unchanged") << QStringLiteral(u"\u007E\u00A1\u00E9") << QStringLiteral(u"\u007E\u00A1\u00E9");
}

// The area shows every character as the other faces do (terminal, logs):
// each character of the BMP through the GUI's rule and through the core's.
void TestDebugTextView::oneRuleForEveryFace()
{
    int differing = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString one(QChar(static_cast<char16_t>(c)));
        const std::string core = controlPictures(one.toStdString());
        const std::string area = QString(debugDisplayChar(one.front())).toStdString();
        if (area != core && ++differing <= 5)
            qWarning("U+%04X: the area shows U+%04X, the core other bytes", unsigned(c),
                     debugDisplayChar(one.front()).unicode());
    }
    QCOMPARE(differing, 0);
    // A pair of surrogates keeps its place.
    QCOMPARE(debugDisplayText(QStringLiteral(u"\U0001F600")), QStringLiteral(u"\U0001F600"));
}

void TestDebugTextView::displayText()
{
    QFETCH(QString, canonical);
    QFETCH(QString, shown);
    QCOMPARE(debugDisplayText(canonical), shown);
    QCOMPARE(debugDisplayLength(canonical), shown.size());

    // The same through the window's 8-bit text and the widget.
    DebugTextView view;
    m_window->setView(&view);
    write(canonical, kNoLineEnd);
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), shown);
}

void TestDebugTextView::textViewLook()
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

void TestDebugTextView::setViewShowsHeldText()
{
    writeLines(1, 25);
    write(QStringLiteral("\t0x\r"), kNoLineEnd);
    DebugTextView view;
    m_window->setView(&view);
    // Shown at once, without waiting for the event loop.
    QVERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), shownOf(*m_window));
    QCOMPARE(view.toPlainText(), numberedText(3, 25).replace(kCrLf, "\n") + QStringLiteral(u"\u24090x\u240D"));
}

void TestDebugTextView::viewDetachesEitherWay()
{
    write(QStringLiteral("kept"), kLineEnd);
    {
        DebugTextView view;
        m_window->setView(&view);
        QCOMPARE(view.toPlainText(), QStringLiteral("kept\n"));
    }
    // The widget went first: writes go on without it.
    write(QStringLiteral("after"), kLineEnd);

    auto other = std::make_unique<DebugWindow>();
    auto view = std::make_unique<DebugTextView>();
    other->setView(view.get());
    // Attaching to a second window leaves the first one.
    m_window->setView(view.get());
    other->WriteDebugWindow("elsewhere", kAppend, kLineEnd);
    view->flushPendingChanges();
    QCOMPARE(view->toPlainText(), QStringLiteral("kept\nafter\n"));
    // The window went first: the widget outlives it.
    m_window.reset();
    view.reset();
    m_window = std::make_unique<DebugWindow>();
}

void TestDebugTextView::viewFollowsManyWrites()
{
    constexpr int K = int(DebugWindow::kMaxLineLength);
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
            std::string text;
            const int length = kind < 20 ? int(random.bounded(3 * K)) : int(random.bounded(60));
            for (int i = 0; i < length; ++i) {
                const int pick = random.bounded(100);
                text += char(pick < 8 ? random.bounded(0x20) : pick < 10 ? 0x7F : 0x20 + random.bounded(0x5F));
            }
            // A line's own CR at the end, and an LF of a caller's text after it.
            if (kind % 17 == 0)
                text += '\r';
            if (kind % 23 == 0)
                text.insert(text.begin(), '\n');
            const auto lineEnd = std::uint8_t(random.bounded(2));
            if (lineEnd && m_window->bDbgLines == DebugWindow::kMaxCompleteLines)
                ++trims;
            m_window->WriteDebugWindow(text, kAppend, lineEnd);
        }
        if (random.bounded(40) == 0) {
            QTRY_VERIFY(!view.hasPendingChanges());
            QCOMPARE(view.toPlainText(), shownOf(*m_window));
            QCOMPARE(view.document()->characterCount() - 1,
                     debugDisplayLength(DebugTextView::fromWindowText(m_window->text())));
        }
    }
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), shownOf(*m_window));
    QVERIFY(clears > 0);
    QVERIFY(trims > 100);
}

void TestDebugTextView::lineEndAcrossWrites_data()
{
    QTest::addColumn<bool>("shownBetween");
    QTest::newRow("CR already shown") << true;
    QTest::newRow("CR still queued") << false;
}

void TestDebugTextView::lineEndAcrossWrites()
{
    QFETCH(bool, shownBetween);
    DebugTextView view;
    m_window->setView(&view);
    write(QStringLiteral("A\r"), kNoLineEnd);
    if (shownBetween) {
        QTRY_VERIFY(!view.hasPendingChanges());
        QCOMPARE(view.toPlainText(), QStringLiteral(u"A\u240D"));
    }
    // A caller's text that starts with LF completes a CR LF in the window's text.
    write(QStringLiteral("\nB"), kNoLineEnd);
    QCOMPARE(m_window->text(), std::string("A\r\nB"));
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), QStringLiteral("A\nB"));

    // The trim takes that CR LF for the first line end, and the view follows.
    writeLines(1, 24);
    QTRY_VERIFY(!view.hasPendingChanges());
    QCOMPARE(view.toPlainText(), shownOf(*m_window));
    QCOMPARE(DebugTextView::fromWindowText(m_window->text()), QStringLiteral("BL1\r\n") + numberedText(2, 24));
    QCOMPARE(m_window->bDbgLines, DebugWindow::kMaxCompleteLines);
}

void TestDebugTextView::fontShows24Lines()
{
    DebugTextView view;
    view.resize(8535 / 15, 4935 / 15);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    m_window->setView(&view);

    // Lines with control pictures and tokens, some wider than the area.
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls += char(c == 0x0A ? 0x7F : c);
    for (int n = 1; n <= 30; ++n)
        m_window->WriteDebugWindow("VR_GetTest: " + std::to_string(n) + ' ' + controls + run(std::size_t(n) * 5), kAppend,
                                   kLineEnd);
    m_window->WriteDebugWindow("unfinished " + controls, kAppend, kNoLineEnd);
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

void TestDebugTextView::fontHasControlPictures()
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

void TestDebugTextView::selectionCanBeCopied()
{
    DebugTextView view;
    m_window->setView(&view);
    write(QStringLiteral("VR_GetTest: 0x12"), kLineEnd);
    write(QStringLiteral("tab\there"), kNoLineEnd);
    QTRY_VERIFY(!view.hasPendingChanges());
    view.selectAll();
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(u"VR_GetTest: 0x12\ntab\u2409here"));
}

namespace {
// Lines with underscores and descenders, as firmware writes them.
const char *const kLowLines[] = {"I2C_TRANS_16ADR 0x50 gjpqy", "I2C_TRANS_8ADR 0x48", "I2C_TRANS_16ADR 0x51 gjpqy",
                                 "plain line_one", "VR_GetTest: 0x12"};

QImage shownImage(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
} // namespace

// With no rule the area is the plain text widget as configured here, pixel
// for pixel: whatever the view does to draw less, it draws the same.
void TestDebugTextView::defaultsLookAsThePlainWidget()
{
    DebugTextView view;
    view.resize(8535 / 15, 4935 / 15);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    m_window->setView(&view);
    for (int n = 0; n < 30; ++n)
        m_window->WriteDebugWindow(std::string(kLowLines[n % 5]) + ' ' + std::to_string(n) + (n % 7 == 0 ? run(200) : ""),
                                   kAppend, kLineEnd);
    m_window->WriteDebugWindow("unfinished\t_", kAppend, kNoLineEnd);
    view.flushPendingChanges();

    QPlainTextEdit plain;
    plain.setReadOnly(true);
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setFont(DebugTextView::debugFont());
    plain.setPalette(view.palette());
    plain.resize(view.size());
    plain.setPlainText(view.toPlainText());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // The same place in the text: the end, as the view follows it.
    plain.moveCursor(QTextCursor::End);
    view.moveCursor(QTextCursor::End);
    plain.setFocus();
    view.setFocus();
    QCOMPARE(shownImage(view), shownImage(plain));
}

// Highlighted lines one under another, each background up against the next
// line's: every underscore still shows in the text's colour below the
// baseline, whether the line's rule or a match paints the background, and
// whether the line below has a background of its own or none.
void TestDebugTextView::highlightedLinesKeepTheirUnderscores()
{
    highlight::Rule line;
    line.pattern = "I2C_TRANS";
    line.foreground = highlight::Colour::rgb(255, 255, 255);
    line.background = highlight::Colour::rgb(0xa0, 0, 0);
    line.bold = true;
    highlight::Rule match;
    match.pattern = "line_one";
    match.scope = highlight::Scope::Match;
    match.foreground = highlight::Colour::rgb(255, 255, 255);
    match.background = highlight::Colour::rgb(0, 0, 0xc0);
    highlight::Rule other;
    other.pattern = "VR_";
    other.foreground = highlight::Colour::rgb(255, 255, 255);
    other.background = highlight::Colour::rgb(0, 0x60, 0);

    DebugTextView view;
    view.resize(8535 / 15, 4935 / 15);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    m_window->setView(&view);
    view.setRules(highlight::RuleSet({line, match, other}));
    for (int n = 0; n < 10; ++n)
        m_window->WriteDebugWindow(kLowLines[n % 5], kAppend, kLineEnd);
    view.flushPendingChanges();
    const QImage image = shownImage(view);
    const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));

    // White text on dark backgrounds (none lighter than grey 0x40): a pixel
    // well lighter than any of them is the text's; a thin underscore covers
    // its row only in part, so it is not white.
    const auto isText = [](QRgb pixel) { return qGray(pixel) >= 0x70; };
    int underscores = 0;
    for (QTextBlock block = view.document()->firstBlock(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        if (layout->formats().isEmpty() || layout->lineCount() == 0)
            continue;
        const QTextLine textLine = layout->lineAt(0);
        const auto at = [&](int i) {
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + i);
            return view.cursorRect(cursor).translated(origin);
        };
        const int top = at(0).top();
        const int baseline = top + int(textLine.ascent());
        const int below = top + int(std::ceil(textLine.ascent() + textLine.descent()));
        const QString text = block.text();
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] != u'_')
                continue;
            const int left = at(i).center().x();
            const int right = at(i + 1).center().x();
            bool shown = false;
            for (int y = baseline + 1; y <= below && !shown; ++y)
                for (int x = left; x < right && !shown; ++x)
                    shown = isText(image.pixel(x, y));
            QVERIFY2(shown, qPrintable(QStringLiteral("the underscore at %1 of \"%2\" is not shown").arg(i).arg(text)));
            ++underscores;
        }
    }
    // Both kinds of background, two lines each.
    QVERIFY(underscores >= 10);
}

void TestDebugTextView::onScreenAsDrawnWhole_data()
{
    QTest::addColumn<bool>("rules");
    QTest::addColumn<bool>("lineFeeds");
    QTest::newRow("lines") << false << true;
    QTest::newRow("no line feed") << false << false;
    QTest::newRow("lines, highlighted") << true << true;
}

// The area draws only what a change moved in or altered: what is on screen
// after each change is what drawing the whole area shows.
void TestDebugTextView::onScreenAsDrawnWhole()
{
    QFETCH(bool, rules);
    QFETCH(bool, lineFeeds);
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0); // the cursor stays on between the two pictures
    DebugTextView view;
    view.resize(8535 / 15, 4935 / 15);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    m_window->setView(&view);
    if (rules) {
        highlight::Rule line;
        line.pattern = "TRANS";
        line.background = highlight::Colour::rgb(0xa0, 0, 0);
        line.foreground = highlight::Colour::rgb(255, 255, 255);
        highlight::Rule match;
        match.pattern = "0x[0-9]+";
        match.scope = highlight::Scope::Match;
        match.background = highlight::Colour::rgb(0, 0, 0xc0);
        view.setRules(highlight::RuleSet({line, match}));
    }
    QRandomGenerator random(20261217);
    int differing = 0;
    for (int step = 0; step < 60; ++step) {
        // A few writes a change, as several poll ticks bring them; now and
        // then two changes before the area is painted, as when the window's
        // paint is held back.
        for (int changes = step % 3 == 0 ? 2 : 1; changes > 0; --changes) {
            for (int n = random.bounded(1, 8); n > 0; --n) {
                const std::string text =
                    std::string(kLowLines[random.bounded(5)]) + ' ' + run(random.bounded(lineFeeds ? 30 : 400));
                m_window->WriteDebugWindow(text, kAppend, lineFeeds && random.bounded(4) != 0 ? kLineEnd : kNoLineEnd);
            }
            view.flushPendingChanges();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QImage onScreen = view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        if (onScreen != shownImage(view) && ++differing == 1)
            qWarning("step %d: the screen differs from the area drawn whole", step);
    }
    QApplication::setCursorFlashTime(flashTime);
    QCOMPARE(differing, 0);
}

QTEST_MAIN(TestDebugTextView)
#include "tst_debugtextview.moc"
