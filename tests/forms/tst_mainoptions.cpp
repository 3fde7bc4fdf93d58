// The main window's Options, Token Table... and Highlight Rules...: the
// table chosen decodes and is remembered, watched and shown; the rules
// colour the debug area, and with none it has no highlighter at all.
#include "FakeVantorix.h"
#include "MainFixture.h"
#include "forms/Settings.h"
#include "capture/TokenTable.h"
#include "forms/DebugTextView.h"
#include "forms/Indicator.h"
#include "forms/RuleHighlighter.h"
#include "forms/RuleStore.h"
#include "forms/frmRules.h"
#include "forms/frmTokenTable.h"
#include "record/ColourContrast.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {
const char kAcme[] = R"(format = 1
name = "Acme Sensor Firmware"
version = "2.1"

[firmware]
banner = 'Firmware, version \d'
fits = 'version 2\.1\.'

[tokens]
0x80 = "temp: "
0x81 = " ok"
)";

const char kRules[] = R"(format = 1

[[rule]]
name = "Errors"
pattern = 'ERROR'
foreground = "#ffffff"
background = "#a00000"
bold = true

[[rule]]
pattern = 'temp'
scope = "match"
foreground = "#008000"
)";

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A main window over the fake, capturing, with its debug area up to date.
struct Window : MainFixture {
    Window()
    {
        connect();
        mod.toggleCapture();
    }
    void read(const std::string &bytes)
    {
        fake.reads.push_back(bytes);
        mod.tick();
        frm.txtDbg->flushPendingChanges();
    }
    void write(const std::string &line)
    {
        mod.debugWindow.WriteDebugWindow(line, kAppend, kLineEnd);
        frm.txtDbg->flushPendingChanges();
    }
    // The history's events about the token table.
    QStringList events() const
    {
        QStringList texts;
        for (std::uint64_t n = work.history.firstNumber(); n < work.history.endNumber(); ++n) {
            const HistoryEntry &entry = work.history.at(n);
            if (entry.kind == HistoryKind::Event && entry.text.find("token table") != std::string::npos)
                texts << qText(entry.text);
        }
        return texts;
    }
    int messageBoxes(const QString &name) const { return frm.findChildren<QMessageBox *>(name).size(); }
    QTextBlock block(const QString &prefix) const
    {
        for (QTextBlock b = frm.txtDbg->document()->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(prefix))
                return b;
        return {};
    }
};

// A rules file as a user keeps it, comments and all.
const char kLabRules[] = "# Our lab: keep this rule on top!\n"
                         "format = 1\n"
                         "\n"
                         "[[rule]]\n"
                         "name = \"Errors\"   # the firmware's own word\n"
                         "pattern = 'ERROR'\n"
                         "foreground = \"#b00000\"\n"
                         "\n"
                         "# values\n"
                         "[[rule]]\n"
                         "pattern = '0x[0-9A-F]{2}'\n"
                         "scope = \"match\"\n"
                         "background = \"yellow\"\n";

// The file's modification time moved a minute back, so that a write shows
// whatever the file system's resolution; the time it has then.
std::filesystem::file_time_type ageFile(const QString &path)
{
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::minutes(1));
    return std::filesystem::last_write_time(file);
}

std::filesystem::file_time_type modified(const QString &path)
{
    return std::filesystem::last_write_time(std::filesystem::path(QFile::encodeName(path).toStdString()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Answers the editor's question about a file changed on disk with the
// button named answer, as often as it is asked; counts the questions.
struct Answerer {
    Answerer(QWidget *editor, const QString &answer)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, editor, [this, editor, answer] {
            auto *box = editor->findChild<QMessageBox *>(QStringLiteral("changedOnDisk"));
            if (box == nullptr || !box->isVisible())
                return;
            ++asked;
            text = box->text();
            for (QAbstractButton *button : box->buttons())
                if (button->text().remove(u'&') == answer)
                    button->click();
        });
        timer.start();
    }
    QTimer timer;
    int asked = 0;
    QString text;
};

// The format that covers character at of the block, as the highlighter set it.
std::optional<QTextCharFormat> formatAt(const QTextBlock &block, int at)
{
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (at >= range.start && at < range.start + range.length)
            return range.format;
    return std::nullopt;
}
} // namespace

class TestMainOptions : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void nothingChosenChangesNothing();
    void rulesColourTheDebugArea();
    void rulesFileFollowed();
    void rulesEditor();
    void rulesEditorKeepsTheFile();
    void rulesChangedOnDisk_data();
    void rulesChangedOnDisk();
    void rulesEditorColours();
    void rulesEditorOtherFiles();
    void tokenTableChosenAndForgotten();
    void tokenTableDialog();
    void tokenTableFolder();
    void trustWarningShows();
    void rememberedTableUnusable_data();
    void rememberedTableUnusable();
    void brokenReloadKeepsTable();

private:
    QString configPath(const QString &leaf) const { return m_config.filePath(QStringLiteral("glintwatch/") + leaf); }
    QString rulesPath() const { return configPath(QStringLiteral("highlight-rules.toml")); }
    QString settingsPath() const { return configPath(QStringLiteral("glintwatch.ini")); }
    QString tablePath() const { return m_config.filePath(QStringLiteral("acme.toml")); }

    QTemporaryDir m_config;
};

void TestMainOptions::initTestCase()
{
    // Nothing here reads or writes the user's own files.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
}

void TestMainOptions::init()
{
    QDir(m_config.filePath(QStringLiteral("glintwatch"))).removeRecursively();
    QFile::remove(tablePath());
    QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("glintwatch"))));
}

void TestMainOptions::nothingChosenChangesNothing()
{
    Window w;
    w.frm.restoreTokenTable();
    w.write("ERROR one");
    QVERIFY(w.frm.txtDbg->highlighter() == nullptr);
    QVERIFY(w.block(QStringLiteral("ERROR")).layout()->formats().isEmpty());
    QVERIFY(w.frm.lblTokenTable->isHidden());
    QVERIFY(!w.frm.tmrTableWatch->isActive());
    QVERIFY(w.mod.builtinTokenTable());
    // No key and no file until the user chooses something.
    QVERIFY(!QFile::exists(settingsPath()));
    QVERIFY(w.events().isEmpty());
    QCOMPARE(w.frm.findChildren<QMessageBox *>().size(), 0);
}

void TestMainOptions::rulesColourTheDebugArea()
{
    Window w;
    w.write("ERROR one");
    // Bytes before the match that are shown otherwise: a two-byte character
    // and a tab, shown as one character each.
    w.write("\xC3\xA9\ttemp=3");
    w.write("plain");
    const QImage before = w.frm.txtDbg->grab().toImage();

    QString error;
    QVERIFY(w.frm.ruleStore()->save(highlight::RuleSet::parse(kRules).rules, &error));
    QVERIFY(w.frm.txtDbg->highlighter() != nullptr);
    const QTextBlock errorLine = w.block(QStringLiteral("ERROR"));
    const std::optional<QTextCharFormat> lineFormat = formatAt(errorLine, 0);
    QVERIFY(lineFormat);
    QCOMPARE(lineFormat->foreground().color(), QColor(255, 255, 255));
    QCOMPARE(lineFormat->background().color(), QColor(0xa0, 0, 0));
    QCOMPARE(lineFormat->fontWeight(), int(QFont::Bold));
    QCOMPARE(RuleHighlighter::lineBackground(errorLine), std::optional<QColor>(QColor(0xa0, 0, 0)));
    // The match's bytes 3..6 are the characters 2..5 on screen.
    const QTextBlock tempLine = w.block(QString::fromUtf8("\xC3\xA9\u2409"));
    QVERIFY(tempLine.isValid());
    for (int at = 0; at < tempLine.length() - 1; ++at) {
        const std::optional<QTextCharFormat> format = formatAt(tempLine, at);
        QCOMPARE(format.has_value(), at >= 2 && at < 6);
        if (format)
            QCOMPARE(format->foreground().color(), QColor(0, 0x80, 0));
    }
    QVERIFY(w.block(QStringLiteral("plain")).layout()->formats().isEmpty());
    // Lines that arrive later are coloured as they come.
    w.write("ERROR two");
    QVERIFY(formatAt(w.block(QStringLiteral("ERROR two")), 0));
    // The line's background spans the area, past its text.
    const QImage coloured = w.frm.txtDbg->grab().toImage();
    const QRect errorRect = w.frm.txtDbg->cursorRect(QTextCursor(errorLine));
    QCOMPARE(coloured.pixelColor(w.frm.txtDbg->viewport()->width() - 20, errorRect.center().y()
                                                                             + w.frm.txtDbg->viewport()->y()),
             QColor(0xa0, 0, 0));
    // The text stays plain.
    QVERIFY(qText(w.mod.debugWindow.text()).contains(QStringLiteral("ERROR one\r\n")));

    // Rules taken away: no highlighter, no format, the same pixels as before.
    QVERIFY(w.frm.ruleStore()->save(highlight::RuleSet(), &error));
    QVERIFY(w.frm.txtDbg->highlighter() == nullptr);
    for (QTextBlock b = w.frm.txtDbg->document()->begin(); b.isValid(); b = b.next())
        QVERIFY(b.layout()->formats().isEmpty());
    w.mod.clear();
    w.frm.txtDbg->flushPendingChanges();
    w.write("ERROR one");
    w.write("\xC3\xA9\ttemp=3");
    w.write("plain");
    QCOMPARE(w.frm.txtDbg->grab().toImage(), before);
}

void TestMainOptions::rulesFileFollowed()
{
    // A rules file at start colours the area from the first line.
    writeFile(rulesPath(), kRules);
    Window w;
    RuleStore &store = *w.frm.ruleStore();
    QCOMPARE(store.rules().size(), std::size_t(2));
    QVERIFY(w.frm.txtDbg->highlighter() != nullptr);

    // A broken version keeps the rules in use and says why, once.
    QSignalSpy failed(&store, &RuleStore::loadFailed);
    writeFile(rulesPath(), "format = 1\n[[rule]]\npattern = 'x'\nforeground = \"no-such-colour\"\n");
    // A changed file is read off the GUI thread: asked until its read is taken.
    store.checkFile();
    QTRY_VERIFY((store.checkFile(), !store.reloading()));
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.front().front().toString().contains(QStringLiteral("4:")));
    QCOMPARE(store.rules().size(), std::size_t(2));
    QCOMPARE(w.messageBoxes(QStringLiteral("msgRules")), 1);
    store.checkFile();
    QCOMPARE(failed.size(), 1);

    // The file gone: no rules, nothing coloured.
    QFile::remove(rulesPath());
    store.checkFile();
    QTRY_VERIFY((store.checkFile(), !store.reloading()));
    QVERIFY(store.rules().empty());
    QVERIFY(w.frm.txtDbg->highlighter() == nullptr);
}

void TestMainOptions::rulesEditor()
{
    Window w;
    w.write("ERROR one");
    frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
    QCOMPARE(editor.tblRules->rowCount(), 0);
    editor.cmdAdd->click();
    QCOMPARE(editor.tblRules->rowCount(), 1);
    // A pattern RE2 refuses is marked in place and not applied.
    editor.tblRules->item(0, frmRules::PatternColumn)->setText(QStringLiteral("(ERROR"));
    QVERIFY(editor.tblRules->item(0, frmRules::PatternColumn)->toolTip().contains(QStringLiteral("missing )")));
    QVERIFY(editor.lblProblem->text().contains(QStringLiteral("Rule 1")));
    QVERIFY(editor.txtPreview->highlighter() == nullptr);
    // A colour that is none is marked too, and keeps the rules from being saved.
    editor.tblRules->item(0, frmRules::PatternColumn)->setText(QStringLiteral("ERROR"));
    editor.tblRules->item(0, frmRules::Background)->setText(QStringLiteral("#12345"));
    QVERIFY(editor.hasBadColour());
    QVERIFY(editor.lblProblem->text().contains(QStringLiteral("#12345")));
    editor.tblRules->item(0, frmRules::Background)->setText(QStringLiteral("yellow"));
    QVERIFY(editor.lblProblem->text().isEmpty());
    // The preview shows the debug area's lines with the rule; the area
    // itself only once the rules are applied.
    QVERIFY(editor.txtPreview->highlighter() != nullptr);
    QVERIFY(editor.txtPreview->toPlainText().contains(QStringLiteral("ERROR one")));
    QVERIFY(w.frm.txtDbg->highlighter() == nullptr);

    // Order: a second rule moved up becomes the first.
    editor.cmdAdd->click();
    editor.tblRules->item(1, frmRules::Name)->setText(QStringLiteral("second"));
    editor.tblRules->item(1, frmRules::PatternColumn)->setText(QStringLiteral("one"));
    editor.tblRules->setCurrentCell(1, frmRules::Name);
    editor.cmdUp->click();
    QCOMPARE(editor.tblRules->item(0, frmRules::Name)->text(), QStringLiteral("second"));
    QCOMPARE(editor.tblRules->item(1, frmRules::Background)->text(), QStringLiteral("yellow"));

    QVERIFY(editor.apply());
    QCOMPARE(w.frm.ruleStore()->rules().size(), std::size_t(2));
    QCOMPARE(w.frm.ruleStore()->rules().rules()[0].name, std::string("second"));
    QVERIFY(w.frm.txtDbg->highlighter() != nullptr);
    const highlight::LoadResult saved = highlight::loadRulesFile(rulesPath().toStdString());
    QVERIFY(saved.exists && saved.parse.ok());
    QCOMPARE(saved.parse.rules.size(), std::size_t(2));
    // What was saved is not read again as a change.
    QSignalSpy changed(w.frm.ruleStore(), &RuleStore::rulesChanged);
    w.frm.ruleStore()->checkFile();
    QCOMPARE(changed.size(), 0);
}

void TestMainOptions::rulesEditorKeepsTheFile()
{
    writeFile(rulesPath(), kLabRules);
    const auto stamp = ageFile(rulesPath());
    Window w;
    QSignalSpy changed(w.frm.ruleStore(), &RuleStore::rulesChanged);
    {
        // OK with nothing changed writes nothing and changes nothing.
        frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
        Answerer answer(&editor, QStringLiteral("Cancel"));
        QCOMPARE(editor.tblRules->rowCount(), 2);
        QVERIFY(editor.lblFile->text().contains(rulesPath()));
        QVERIFY(editor.apply());
        QCOMPARE(answer.asked, 0);
        QCOMPARE(readFile(rulesPath()), QByteArray(kLabRules));
        QVERIFY(modified(rulesPath()) == stamp);
        QCOMPARE(changed.size(), 0);
    }
    {
        // A colour changed and a rule added: the comments and the other
        // rule's text stay; the change is written in place.
        frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
        Answerer answer(&editor, QStringLiteral("Cancel"));
        editor.tblRules->item(1, frmRules::Background)->setText(QStringLiteral("cyan"));
        editor.tblRules->setCurrentCell(1, frmRules::Name);
        editor.cmdAdd->click();
        editor.tblRules->item(2, frmRules::PatternColumn)->setText(QStringLiteral("nak"));
        QVERIFY(editor.apply());
        QCOMPARE(answer.asked, 0);
        QByteArray want(kLabRules);
        want.replace("\"yellow\"", "\"cyan\"");
        want += "\n[[rule]]\npattern = 'nak'\nforeground = \"#b00000\"\nscope = \"line\"\n";
        QCOMPARE(readFile(rulesPath()), want);
        QCOMPARE(w.frm.ruleStore()->rules().size(), std::size_t(3));
        QCOMPARE(changed.size(), 1);
        // Apply again with nothing more changed: nothing more written.
        const auto written = ageFile(rulesPath());
        QVERIFY(editor.apply());
        QVERIFY(modified(rulesPath()) == written);
        QCOMPARE(changed.size(), 1);
    }
}

void TestMainOptions::rulesChangedOnDisk_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("fileIsOurs");
    QTest::addColumn<QString>("firstRow"); // the table's first pattern afterwards
    QTest::newRow("overwrite") << QStringLiteral("Overwrite") << true << true << QStringLiteral("ERROR|FAIL");
    QTest::newRow("reload") << QStringLiteral("Reload") << false << false << QStringLiteral("edited by hand");
    QTest::newRow("cancel") << QStringLiteral("Cancel") << false << false << QStringLiteral("ERROR|FAIL");
}

void TestMainOptions::rulesChangedOnDisk()
{
    QFETCH(QString, answer);
    QFETCH(bool, applied);
    QFETCH(bool, fileIsOurs);
    QFETCH(QString, firstRow);
    writeFile(rulesPath(), kLabRules);
    Window w;
    frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
    editor.tblRules->item(0, frmRules::PatternColumn)->setText(QStringLiteral("ERROR|FAIL"));
    // Meanwhile the file is edited by hand.
    const QByteArray byHand = "# mine now\n[[rule]]\npattern = 'edited by hand'\n";
    writeFile(rulesPath(), byHand);
    Answerer ask(&editor, answer);
    QCOMPARE(editor.apply(), applied);
    QCOMPARE(ask.asked, 1);
    QVERIFY(ask.text.contains(rulesPath()));
    QCOMPARE(editor.tblRules->item(0, frmRules::PatternColumn)->text(), firstRow);
    if (fileIsOurs) {
        QByteArray want(kLabRules);
        want.replace("'ERROR'", "'ERROR|FAIL'");
        QCOMPARE(readFile(rulesPath()), want);
    } else {
        QCOMPARE(readFile(rulesPath()), byHand);
    }
    // Once overwritten or reloaded, the editor knows the file again: the
    // next OK asks nothing.
    if (answer != QStringLiteral("Cancel")) {
        editor.tblRules->item(0, frmRules::Name)->setText(QStringLiteral("renamed"));
        QVERIFY(editor.apply());
        QCOMPARE(ask.asked, 1);
    }
}

void TestMainOptions::rulesEditorColours()
{
    writeFile(rulesPath(), kLabRules);
    Window w;
    frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
    // The preview's background is the one the contrast is figured on.
    QCOMPARE(editor.txtPreview->palette().color(QPalette::Base).rgb() & 0xFFFFFFu, highlight::kDebugAreaBackground);
    QVERIFY(editor.lblContrast->isHidden());

    // A colour picked with the dialog lands in the cell as #rrggbb.
    editor.tblRules->setCurrentCell(1, frmRules::Background);
    editor.cmdColour->click();
    auto *dialog = editor.findChild<QColorDialog *>(QStringLiteral("colourDialog"));
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->currentColor(), QColor(0xCD, 0xCD, 0x00)); // yellow, as the cell had it
    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    dialog->accept();
    QCOMPARE(editor.tblRules->item(1, frmRules::Background)->text(), QStringLiteral("#123456"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the dialog closed is gone
    QVERIFY(editor.findChild<QColorDialog *>() == nullptr);
    // Black text on that dark blue: hard to read, and said so under the preview.
    QVERIFY(!editor.lblContrast->isHidden());
    QVERIFY(editor.lblContrast->text().contains(QStringLiteral("Rule 2")));
    QVERIFY(!editor.lblContrast->text().contains(QStringLiteral("Rule 1")));
    QVERIFY(!editor.tblRules->item(1, frmRules::Background)->toolTip().isEmpty());

    // A foreground from the dialog on the first rule (not on a colour column: the foreground).
    editor.tblRules->setCurrentCell(0, frmRules::PatternColumn);
    editor.cmdColour->click();
    dialog = editor.findChild<QColorDialog *>(QStringLiteral("colourDialog"));
    QVERIFY(dialog != nullptr);
    dialog->setCurrentColor(QColor(0xFF, 0xFF, 0x00));
    dialog->accept();
    QCOMPARE(editor.tblRules->item(0, frmRules::Foreground)->text(), QStringLiteral("#ffff00"));
    QVERIFY(editor.lblContrast->text().contains(QStringLiteral("Rule 1 (Errors)")));
    QVERIFY(editor.lblContrast->text().contains(QStringLiteral("grey")));

    // Readable colours typed by name: the mark goes.
    editor.tblRules->item(0, frmRules::Foreground)->setText(QStringLiteral("blue"));
    editor.tblRules->item(1, frmRules::Background)->setText(QStringLiteral("bright-green"));
    QVERIFY(editor.lblContrast->isHidden());
}

void TestMainOptions::rulesEditorOtherFiles()
{
    writeFile(rulesPath(), kLabRules);
    const QString other = m_config.filePath(QStringLiteral("other-rules.toml"));
    const QByteArray otherText = "# a colleague's rules\n[[rule]]\npattern = 'nak' # the bus\nbold = true\n";
    writeFile(other, otherText);
    Window w;
    frmRules editor(*w.frm.ruleStore(), w.mod.debugWindow.text(), &w.frm);
    QVERIFY(editor.openFile(other));
    QCOMPARE(editor.tblRules->rowCount(), 1);
    QVERIFY(editor.lblFile->text().contains(other));
    // Save As writes the rules in the text they came from; the rules file stays.
    const QString copy = m_config.filePath(QStringLiteral("copy.toml"));
    QVERIFY(editor.saveAs(copy));
    QCOMPARE(readFile(copy), otherText);
    QCOMPARE(readFile(rulesPath()), QByteArray(kLabRules));
    editor.tblRules->item(0, frmRules::Foreground)->setText(QStringLiteral("#006400"));
    QVERIFY(editor.saveAs(copy));
    QCOMPARE(readFile(copy), otherText + "foreground = \"#006400\"\n");
    QCOMPARE(readFile(other), otherText);
    // OK uses the rules opened and writes them to the rules file.
    QVERIFY(editor.apply());
    QCOMPARE(readFile(rulesPath()), otherText + "foreground = \"#006400\"\n");
    QCOMPARE(w.frm.ruleStore()->rules().rules()[0].pattern, std::string("nak"));
}

void TestMainOptions::tokenTableChosenAndForgotten()
{
    writeFile(tablePath(), kAcme);
    Window w;
    QVERIFY(w.frm.useTokenTableFile(tablePath()));
    w.read("\x80" "21\x81\n");
    QVERIFY(qText(w.mod.debugWindow.text()).contains(QStringLiteral("temp: 21 ok\r\n")));
    QVERIFY(!w.frm.lblTokenTable->isHidden());
    QCOMPARE(w.frm.lblTokenTable->text(), QStringLiteral("Tokens: Acme Sensor Firmware 2.1"));
    QVERIFY(w.frm.lblTokenTable->toolTip().contains(tablePath()));
    QCOMPARE(QSettings(settingsPath(), QSettings::IniFormat).value("tokens/table").toString(), tablePath());
    QCOMPARE(Settings::tokenTableFile(), tablePath());
    QVERIFY(w.events().last().contains(QStringLiteral("decoding with token table Acme Sensor Firmware 2.1 (")));
    // The file a run remembers is the one the next run uses.
    {
        Window next;
        next.frm.restoreTokenTable();
        QCOMPARE(next.frm.tokenTableFile(), tablePath());
        QVERIFY(!next.mod.builtinTokenTable());
    }

    w.frm.useBuiltinTokenTable();
    w.read("\x80\n");
    QVERIFY(w.mod.builtinTokenTable());
    QVERIFY(w.frm.lblTokenTable->isHidden());
    QVERIFY(!w.frm.tmrTableWatch->isActive());
    QVERIFY(!QSettings(settingsPath(), QSettings::IniFormat).contains("tokens/table"));
    QVERIFY(!qText(w.mod.debugWindow.text()).endsWith(QStringLiteral("temp: \r\n")));
}

void TestMainOptions::tokenTableDialog()
{
    writeFile(tablePath(), kAcme);
    Window w;
    QString shownWithFile;
    QString shownBuiltin;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<frmTokenTable *>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        QVERIFY(!dialog->cmdBuiltin->isEnabled());
        dialog->askFile = [&](QWidget *, const QString &) { return tablePath(); };
        dialog->cmdChoose->click();
        shownWithFile = dialog->lblTable->text() + u'|' + dialog->lblFile->text();
        dialog->cmdBuiltin->click();
        shownBuiltin = dialog->lblTable->text();
        dialog->cmdClose->click();
    });
    w.frm.mnuTokenTable->trigger();
    QVERIFY(shownWithFile.startsWith(QStringLiteral("Acme Sensor Firmware 2.1 (")));
    QVERIFY(shownWithFile.endsWith(QDir::toNativeSeparators(tablePath())));
    QCOMPARE(shownBuiltin, QString::fromStdString(TokenTable::builtin().identity()));
    QVERIFY(w.mod.builtinTokenTable());
}

void TestMainOptions::tokenTableFolder()
{
    // A folder with Acme's table and a broken one, chosen in the dialog: the
    // broken one is named, the banner picks Acme, the choice is remembered.
    const QString folder = m_config.filePath(QStringLiteral("tables"));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/acme.toml"), kAcme);
    writeFile(folder + QStringLiteral("/broken.toml"), "format = 1\n");
    Window w;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<frmTokenTable *>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        dialog->askFolder = [&](QWidget *, const QString &) { return folder; };
        dialog->cmdFolder->click();
        shown = dialog->lblFile->text();
        dialog->cmdClose->click();
    });
    w.frm.mnuTokenTable->trigger();
    QCOMPARE(shown, QDir::toNativeSeparators(folder));
    auto *box = w.frm.findChild<QMessageBox *>(QStringLiteral("msgTokenTable"));
    QVERIFY(box != nullptr);
    QVERIFY2(box->text().contains(QStringLiteral("broken.toml")), qPrintable(box->text()));
    QVERIFY(w.frm.lblTokenTable->text().startsWith(QStringLiteral("Tokens: Vantorix Standard Firmware")));

    w.read("Acme Sensor Firmware, version 2.1.3\n\x80" "21\x81\n");
    QCOMPARE(w.frm.lblTokenTable->text(), QStringLiteral("Tokens: Acme Sensor Firmware 2.1"));
    QVERIFY(qText(w.mod.debugWindow.text()).endsWith(QStringLiteral("temp: 21 ok\r\n")));
    QCOMPARE(Settings::tokenTableFile(), folder);
    Window next;
    next.frm.restoreTokenTable();
    QCOMPARE(next.frm.tokenTableFile(), folder);
    QVERIFY(next.mod.decodesWithFolder());
}

void TestMainOptions::trustWarningShows()
{
    writeFile(tablePath(), kAcme);
    Window w;
    QVERIFY(w.frm.useTokenTableFile(tablePath()));
    const QColor plain = Indicator::colour(w.frm.lblTokenTable);
    w.read("Vantorix Standard Firmware, version 1.4.2\n");
    QCOMPARE(Indicator::colour(w.frm.lblTokenTable), Indicator::LightYellow);
    QVERIFY(w.frm.lblTokenTable->toolTip().contains(QStringLiteral("does not fit")));
    QVERIFY(w.events().last().contains(QStringLiteral("does not fit")));
    // The debug area shows the firmware's lines only.
    QVERIFY(!qText(w.mod.debugWindow.text()).contains(QStringLiteral("does not fit")));
    // Reading the table again starts over.
    QVERIFY(w.frm.useTokenTableFile(tablePath()));
    QCOMPARE(Indicator::colour(w.frm.lblTokenTable), plain);
}

void TestMainOptions::rememberedTableUnusable_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file
    QTest::addColumn<QString>("why");
    QTest::newRow("gone") << QByteArray() << QStringLiteral("acme.toml: ");
    QTest::newRow("broken") << QByteArray("format = 1\nname = \"x\"\n[tokens]\n0x80 = 5\n")
                            << QStringLiteral("acme.toml:4:");
}

void TestMainOptions::rememberedTableUnusable()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    if (!content.isEmpty())
        writeFile(tablePath(), content);
    Settings::setTokenTableFile(tablePath());
    Window w;
    w.frm.restoreTokenTable();
    QVERIFY(w.mod.builtinTokenTable());
    QVERIFY(w.frm.tokenTableFile().isEmpty());
    QVERIFY(w.frm.lblTokenTable->isHidden());
    QCOMPARE(w.messageBoxes(QStringLiteral("msgTokenTable")), 1);
    QCOMPARE(w.events().size(), 1);
    QVERIFY2(w.events().front().contains(QStringLiteral("could not be read")), qPrintable(w.events().front()));
    QVERIFY2(w.events().front().contains(why), qPrintable(w.events().front()));
    w.read("\x80\n");
    QVERIFY(qText(w.mod.debugWindow.text()).contains(QString::fromStdString(TokenTable::builtin().text(0x80))));
}

void TestMainOptions::brokenReloadKeepsTable()
{
    writeFile(tablePath(), kAcme);
    Window w;
    QVERIFY(w.frm.useTokenTableFile(tablePath()));
    QVERIFY(w.frm.tmrTableWatch->isActive());
    const std::string identity = w.mod.tokenTable().identity();

    writeFile(tablePath(), QByteArray(kAcme) + "0x82 = \n");
    // A changed file is read off the GUI thread: asked until its read is taken.
    w.frm.checkTokenTableFile();
    QTRY_VERIFY((w.frm.checkTokenTableFile(), !w.frm.tableReloading()));
    QCOMPARE(w.mod.tokenTable().identity(), identity);
    QCOMPARE(w.messageBoxes(QStringLiteral("msgTokenTable")), 1);
    QVERIFY(w.events().last().contains(QStringLiteral("acme.toml:12:8: ")));
    QVERIFY(w.events().last().contains(qText(identity)));
    w.read("\x80\n");
    QVERIFY(qText(w.mod.debugWindow.text()).contains(QStringLiteral("temp: \r\n")));

    // A good version is used at once.
    writeFile(tablePath(), QByteArray(kAcme).replace("temp: ", "T="));
    w.frm.checkTokenTableFile();
    QTRY_VERIFY((w.frm.checkTokenTableFile(), !w.frm.tableReloading()));
    QVERIFY(w.mod.tokenTable().identity() != identity);
    w.read("\x80\n");
    QVERIFY(qText(w.mod.debugWindow.text()).contains(QStringLiteral("T=\r\n")));
    QVERIFY(w.events().last().contains(QStringLiteral("read again")));
}

QTEST_MAIN(TestMainOptions)
#include "tst_mainoptions.moc"
