/*
 * Edits highlight rules in a table, one row per rule, and saves them through the RuleStore. A
 * document (text, its rules, and the file it came from) is loaded by setDocument, which fills the
 * table; tableRules reads the rows back, and refresh uses that to mark bad cells and recolour the
 * preview after each change. apply merges the rows into the document's text, checks that the rules
 * file has not changed on disk, then saves and takes the result as the new baseline. m_updating is
 * held while code writes cells, so that those writes do not set off refresh.
 */
#include "forms/frmRules.h"

#include "forms/DebugTextView.h"
#include "forms/RuleHighlighter.h"
#include "forms/RuleStore.h"
#include "record/ColourContrast.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {
const QColor kBadCell{255, 192, 192};

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

// The flags leave out ItemIsEditable, so the cell can be ticked but no text can be typed beside
// the box.
QTableWidgetItem *checkItem(bool checked)
{
    auto *item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

QIcon swatch(const QColor &colour)
{
    QPixmap picture(12, 12);
    picture.fill(colour);
    return QIcon(picture);
}

// A colour cell: nothing (no colour), or a colour the rules file can hold.
std::optional<highlight::Colour> readColour(const QTableWidgetItem *item, bool *bad)
{
    // A missing item reads the same as an empty cell: no colour, and not an error.
    const QString text = item != nullptr ? item->text().trimmed() : QString();
    if (text.isEmpty())
        return std::nullopt;
    // On failure bad is set to true and on success it is left alone, so one flag can gather the
    // result of many cells. The caller has to start it at false.
    std::optional<highlight::Colour> colour = highlight::Colour::parse(text.toStdString());
    if (!colour)
        *bad = true;
    return colour;
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString pathText(const std::filesystem::path &path)
{
    return QFile::decodeName(path.string().c_str());
}

// True when both paths lead to one file. equivalent needs files that exist, so when it does not
// answer yes the resolved paths are compared; weakly_canonical accepts a missing last part, which
// covers a rules file that has not been written yet. An error in resolving either path counts as a
// different file.
bool sameFile(const std::filesystem::path &a, const std::filesystem::path &b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    const std::filesystem::path ca = std::filesystem::weakly_canonical(a, ec);
    if (ec)
        return false;
    const std::filesystem::path cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// One decimal: 2.54 becomes "2.5:1".
QString ratioText(double ratio)
{
    return QStringLiteral("%1:1").arg(ratio, 0, 'f', 1);
}

const QString kTitle = QStringLiteral("Highlight Rules");
} // namespace

frmRules::frmRules(RuleStore &store, const std::string &previewText, QWidget *parent)
    : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("frmRules"));
    setWindowTitle(QStringLiteral("Highlight Rules"));

    tblRules = new QTableWidget(0, ColumnCount, this);
    tblRules->setObjectName(QStringLiteral("tblRules"));
    // The labels are set by position, so they must stay in the order of the column constants used
    // for the cells.
    tblRules->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Pattern"),
                                         QStringLiteral("Ignore case"), QStringLiteral("Scope"),
                                         QStringLiteral("Foreground"), QStringLiteral("Background"),
                                         QStringLiteral("Bold")});
    tblRules->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblRules->setSelectionMode(QAbstractItemView::SingleSelection);
    tblRules->verticalHeader()->setVisible(false);
    tblRules->horizontalHeader()->setSectionResizeMode(PatternColumn, QHeaderView::Stretch);
    tblRules->setColumnWidth(Name, 130);
    tblRules->setToolTip(QStringLiteral("The first rule that matches a line gives it its colours. "
                                        "Colours: a name (red, bright-cyan ...) or #rrggbb; empty for none."));

    cmdAdd = new QPushButton(QStringLiteral("&Add"), this);
    cmdRemove = new QPushButton(QStringLiteral("&Remove"), this);
    cmdUp = new QPushButton(QStringLiteral("&Up"), this);
    cmdDown = new QPushButton(QStringLiteral("&Down"), this);
    cmdColour = new QPushButton(QStringLiteral("&Colour..."), this);
    cmdColour->setToolTip(QStringLiteral("Pick the colour of the current cell (or the foreground) of the selected rule"));
    cmdOpen = new QPushButton(QStringLiteral("&Open..."), this);
    cmdOpen->setToolTip(QStringLiteral("Read the rules of another file into the table"));
    cmdSaveAs = new QPushButton(QStringLiteral("Save &As..."), this);
    cmdSaveAs->setToolTip(QStringLiteral("Write the rules shown to another file"));
    auto *rowButtons = new QHBoxLayout;
    for (QPushButton *button : {cmdAdd, cmdRemove, cmdUp, cmdDown, cmdColour})
        rowButtons->addWidget(button);
    rowButtons->addStretch(1);
    rowButtons->addWidget(cmdOpen);
    rowButtons->addWidget(cmdSaveAs);

    lblFile = new QLabel(this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setTextFormat(Qt::PlainText);
    lblFile->setWordWrap(true);

    lblProblem = new QLabel(this);
    lblProblem->setObjectName(QStringLiteral("lblProblem"));
    lblProblem->setTextFormat(Qt::PlainText);
    lblProblem->setWordWrap(true);

    txtPreview = new DebugTextView(this);
    txtPreview->setObjectName(QStringLiteral("txtPreview"));
    txtPreview->setToolTip(QStringLiteral("The debug area's lines with these rules"));
    // The preview keeps its own height, so extra room in the window goes to the table, which has
    // the stretch in the layout.
    txtPreview->setFixedHeight(txtPreview->sizeHint().height());
    txtPreview->resetText(previewText);
    txtPreview->moveCursor(QTextCursor::End);

    lblContrast = new QLabel(this);
    lblContrast->setObjectName(QStringLiteral("lblContrast"));
    lblContrast->setTextFormat(Qt::PlainText);
    lblContrast->setWordWrap(true);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblFile);
    layout->addWidget(tblRules, 1);
    layout->addLayout(rowButtons);
    layout->addWidget(lblProblem);
    layout->addWidget(new QLabel(QStringLiteral("Preview:"), this));
    layout->addWidget(txtPreview);
    layout->addWidget(lblContrast);
    layout->addWidget(buttons);
    resize(760, 660);

    // This must come after the widgets are made: it ends in refresh, which writes to the labels,
    // the buttons and the preview.
    readRulesFile();

    // itemChanged also fires for the colours, icons and tooltips that refresh itself sets;
    // m_updating stops it from calling itself again.
    connect(tblRules, &QTableWidget::itemChanged, this, [this] { refresh(); });
    connect(tblRules, &QTableWidget::itemSelectionChanged, this, [this] { refresh(); });
    connect(cmdAdd, &QPushButton::clicked, this, [this] {
        highlight::Rule rule;
        rule.foreground = highlight::Colour::rgb(0xb0, 0x00, 0x00); // a red that reads on the grey and on white
        // The new rule goes below the current row, or at the end when there is none: with row 1
        // current it becomes row 2, and in an empty table row 0.
        const int row = tblRules->currentRow() < 0 ? tblRules->rowCount() : tblRules->currentRow() + 1;
        insertRow(row, rule, -1);
        tblRules->setCurrentCell(row, PatternColumn);
        refresh();
        tblRules->editItem(tblRules->item(row, PatternColumn));
    });
    connect(cmdRemove, &QPushButton::clicked, this, [this] {
        const int row = tblRules->currentRow();
        if (row < 0)
            return;
        tblRules->removeRow(row);
        refresh();
    });
    connect(cmdUp, &QPushButton::clicked, this, [this] { moveRow(-1); });
    connect(cmdDown, &QPushButton::clicked, this, [this] { moveRow(1); });
    connect(cmdColour, &QPushButton::clicked, this, &frmRules::chooseColour);
    connect(cmdOpen, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Rules"),
                                                          pathText(m_store.path().parent_path()),
                                                          QStringLiteral("Rules files (*.toml);;All files (*)"));
        if (!path.isEmpty())
            openFile(path);
    });
    connect(cmdSaveAs, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Rules As"),
                                                          pathText(m_store.path().parent_path()),
                                                          QStringLiteral("Rules files (*.toml);;All files (*)"));
        if (!path.isEmpty())
            saveAs(path);
    });
    // OK closes the dialog only if apply succeeded; after a bad colour, a failed save, a reload or
    // a cancelled question it stays open.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &frmRules::apply);
    refresh();
}

// Puts one rule into a new row, with what has no column kept as data on the name item. origin is
// the rule's index in the document's text, which mergeRules gets back through tableRules.
void frmRules::insertRow(int row, const highlight::Rule &rule, int origin)
{
    // The old value is put back at the end rather than false, because fillTable calls this with
    // the guard already up. A refresh in the middle of a row would have tableRules read items that
    // are not there yet.
    const bool was = m_updating;
    m_updating = true;
    tblRules->insertRow(row);
    auto *name = new QTableWidgetItem(qText(rule.name));
    name->setData(Qt::UserRole, origin); // the rule of the text it came from; -1 for a new one
    // Keys the table has no column for go along with the row unchanged.
    name->setData(Qt::UserRole + 1, rule.notify);
    // -1 stands for no priority, so that 0 stays a priority of its own; tableRules takes anything
    // from 0 up as set.
    name->setData(Qt::UserRole + 2, rule.journalPriority ? *rule.journalPriority : -1);
    tblRules->setItem(row, Name, name);
    tblRules->setItem(row, PatternColumn, new QTableWidgetItem(qText(rule.pattern)));
    // The column asks the opposite of the field: a tick means caseSensitive is false. tableRules
    // turns it round again.
    tblRules->setItem(row, IgnoreCase, checkItem(!rule.caseSensitive));
    auto *scope = new QComboBox;
    scope->addItems({QStringLiteral("line"), QStringLiteral("match")});
    scope->setCurrentIndex(rule.scope == highlight::Scope::Match ? 1 : 0);
    // The scope is a widget in the cell, not an item, so itemChanged says nothing when it is
    // changed; each box needs its own connection.
    connect(scope, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    tblRules->setCellWidget(row, ScopeColumn, scope);
    tblRules->setItem(row, Foreground, new QTableWidgetItem(rule.foreground ? qText(rule.foreground->text()) : QString()));
    tblRules->setItem(row, Background, new QTableWidgetItem(rule.background ? qText(rule.background->text()) : QString()));
    tblRules->setItem(row, Bold, checkItem(rule.bold));
    m_updating = was;
}

// Replaces all rows; the old items and scope boxes are deleted with them. The guard is down on
// return whatever it was before, so a caller that goes on writing cells must raise it again, as
// moveRow does.
void frmRules::fillTable(const std::vector<highlight::RuleEdit> &rules)
{
    m_updating = true;
    tblRules->setRowCount(0);
    for (std::size_t i = 0; i < rules.size(); ++i)
        insertRow(static_cast<int>(i), rules[i].rule, rules[i].origin);
    m_updating = false;
}

// Makes this text and its rules the baseline for apply, and shows them. Each row's origin is its
// index in rules, so text and rules have to belong together. An empty source means the rules file
// itself; otherwise it is the path of another file that was opened.
void frmRules::setDocument(std::string text, const std::vector<highlight::Rule> &rules, const QString &source)
{
    m_text = std::move(text);
    m_textRules = rules;
    m_source = source;
    std::vector<highlight::RuleEdit> rows;
    for (std::size_t i = 0; i < rules.size(); ++i)
        rows.push_back({rules[i], static_cast<int>(i)});
    fillTable(rows);
    showFile();
    refresh();
}

void frmRules::readRulesFile()
{
    // Kept even when the file is missing or unreadable: apply compares it with a fresh read to
    // tell whether someone else changed the file meanwhile.
    m_onDisk = m_store.path().empty() ? highlight::RulesText{} : highlight::readRulesText(m_store.path());
    m_fileProblem.clear();
    if (m_onDisk.exists && m_onDisk.ok()) {
        const highlight::ParseResult parsed = highlight::RuleSet::parse(m_onDisk.text);
        if (parsed.ok()) {
            setDocument(m_onDisk.text, parsed.rules.rules(), {});
            return;
        }
        // Only the first error is kept, as it has to fit into the line above the table.
        m_fileProblem = qText(parsed.errors.front().text());
    } else if (m_onDisk.exists) {
        m_fileProblem = qText(m_onDisk.error);
    }
    // A file that cannot be read as rules: the rules in use are shown, and
    // saving writes them afresh.
    setDocument({}, m_store.rules().rules(), {});
}

// A file opened from elsewhere takes precedence over a problem with the rules file, which is kept
// in m_fileProblem and shows again only when m_source is empty.
void frmRules::showFile()
{
    const QString file = m_store.path().empty() ? QStringLiteral("(no rules file: neither XDG_CONFIG_HOME nor HOME is set)")
                                                : QDir::toNativeSeparators(pathText(m_store.path()));
    // Where two values are filled in, they go into one arg call, so a "%2" inside a path is not
    // taken for a placeholder.
    QString text;
    if (!m_source.isEmpty())
        text = QStringLiteral("Rules read from %1: OK uses them and saves them to %2.")
                   .arg(QDir::toNativeSeparators(m_source), file);
    else if (!m_fileProblem.isEmpty())
        text = QStringLiteral("File: %1 cannot be read as rules (%2). The rules in use are shown; saving replaces the file.")
                   .arg(file, m_fileProblem);
    else
        text = QStringLiteral("File: %1").arg(file);
    lblFile->setText(text);
}

// Reads the rows back in table order. A colour that cannot be read becomes no colour in the result
// and is reported only through badColour, so whoever saves the rules must check for bad colours
// first. badColour may be null.
std::vector<highlight::RuleEdit> frmRules::tableRules(bool *badColour) const
{
    std::vector<highlight::RuleEdit> rules;
    bool bad = false;
    for (int row = 0; row < tblRules->rowCount(); ++row) {
        highlight::RuleEdit edit;
        highlight::Rule &rule = edit.rule;
        rule.name = tblRules->item(row, Name)->text().toStdString();
        edit.origin = tblRules->item(row, Name)->data(Qt::UserRole).toInt();
        rule.notify = tblRules->item(row, Name)->data(Qt::UserRole + 1).toBool();
        if (const int priority = tblRules->item(row, Name)->data(Qt::UserRole + 2).toInt(); priority >= 0)
            rule.journalPriority = priority;
        rule.pattern = tblRules->item(row, PatternColumn)->text().toStdString();
        rule.caseSensitive = tblRules->item(row, IgnoreCase)->checkState() != Qt::Checked;
        // Without a scope box in the cell the rule counts as scope line.
        const auto *scope = qobject_cast<const QComboBox *>(tblRules->cellWidget(row, ScopeColumn));
        rule.scope = scope != nullptr && scope->currentIndex() == 1 ? highlight::Scope::Match : highlight::Scope::Line;
        rule.foreground = readColour(tblRules->item(row, Foreground), &bad);
        rule.background = readColour(tblRules->item(row, Background), &bad);
        rule.bold = tblRules->item(row, Bold)->checkState() == Qt::Checked;
        rules.push_back(std::move(edit));
    }
    if (badColour != nullptr)
        *badColour = bad;
    return rules;
}

// Gives one rule per row in the same order; refresh relies on that when it looks up a row's rule
// by its index.
highlight::RuleSet frmRules::rules() const
{
    std::vector<highlight::Rule> rules;
    for (highlight::RuleEdit &edit : tableRules(nullptr))
        rules.push_back(std::move(edit.rule));
    return highlight::RuleSet(std::move(rules));
}

bool frmRules::hasBadColour() const
{
    bool bad = false;
    tableRules(&bad);
    return bad;
}

// Swaps the current row with its neighbour by reading the rules, swapping two of them and filling
// the table anew. Each rule takes its origin along, so a moved rule still points to its place in
// the document's text.
void frmRules::moveRow(int by)
{
    const int row = tblRules->currentRow();
    // With row 0 and by -1, to is -1 and nothing moves. With no current row and by 1, to would be
    // 0, a valid row, which is why row is tested as well.
    const int to = row + by;
    if (row < 0 || to < 0 || to >= tblRules->rowCount())
        return;
    std::vector<highlight::RuleEdit> rules = tableRules(nullptr);
    // Cells keep their text as typed, bad colours too.
    QStringList colours[2];
    for (int r = 0; r < tblRules->rowCount(); ++r) {
        colours[0] << tblRules->item(r, Foreground)->text();
        colours[1] << tblRules->item(r, Background)->text();
    }
    std::swap(rules[row], rules[to]);
    colours[0].swapItemsAt(row, to);
    colours[1].swapItemsAt(row, to);
    fillTable(rules);
    // fillTable has lowered the guard. Without raising it again, each setText below would run a
    // full refresh on a table with only part of its colours put back.
    m_updating = true;
    for (int r = 0; r < tblRules->rowCount(); ++r) {
        tblRules->item(r, Foreground)->setText(colours[0][r]);
        tblRules->item(r, Background)->setText(colours[1][r]);
    }
    m_updating = false;
    // The current cell follows the moved rule, so pressing Up or Down again moves the same one.
    // Emptying the table can leave no current column; the pattern's is used then.
    tblRules->setCurrentCell(to, tblRules->currentColumn() < 0 ? PatternColumn : tblRules->currentColumn());
    refresh();
}

// Brings everything that depends on the rows up to date: the marks and tooltips of the cells, the
// messages, the buttons and the preview. It does nothing while m_updating is set, so code that
// writes cells under the guard must call it afterwards.
void frmRules::refresh()
{
    if (m_updating)
        return;
    m_updating = true;
    // The rules are read through a RuleSet and not straight from tableRules, since the loop needs
    // applies() and the error of each pattern.
    const highlight::RuleSet set = rules();
    QStringList problems;
    QStringList hardToRead;
    for (int row = 0; row < tblRules->rowCount(); ++row) {
        const highlight::Rule &rule = set.rules()[static_cast<std::size_t>(row)];
        QTableWidgetItem *pattern = tblRules->item(row, PatternColumn);
        if (rule.applies()) {
            // The items outlive a refresh, so a mark from an earlier bad pattern has to be taken
            // off here.
            pattern->setBackground(QBrush());
            pattern->setToolTip(QString());
        } else {
            const QString why = qText(rule.error);
            pattern->setBackground(kBadCell);
            pattern->setToolTip(QStringLiteral("Not applied: %1").arg(why));
            problems << QStringLiteral("Rule %1: the pattern is not applied: %2").arg(row + 1).arg(why);
        }
        // Colours that fall under 3:1 where the rule lands: the debug area's
        // grey (as in the preview) or the history's white.
        QStringList poor;
        // Each rule is measured against both backgrounds and may fail on one alone; a ratio of 2.5
        // on the first adds "2.5:1 on the debug area's grey".
        const struct {
            std::uint32_t area;
            const char *where;
        } areas[] = {{highlight::kDebugAreaBackground, "on the debug area's grey"},
                     {highlight::kHistoryBackground, "on the history's white"}};
        for (const auto &a : areas) {
            // No ratio counts as no complaint.
            const std::optional<double> ratio = highlight::ruleContrast(rule, a.area);
            if (ratio && *ratio < highlight::kPoorContrast)
                poor << QStringLiteral("%1 %2").arg(ratioText(*ratio), QLatin1String(a.where));
        }
        const QString contrastNote =
            poor.isEmpty() ? QString()
                           : QStringLiteral("Hard to read: %1 (3:1 at least; 4.5:1 reads well)").arg(poor.join(QStringLiteral(", ")));
        if (!poor.isEmpty())
            hardToRead << QStringLiteral("Rule %1 (%2) is hard to read: %3.")
                              .arg(row + 1)
                              .arg(qText(rule.label()), poor.join(QStringLiteral(", ")));
        for (int column : {Foreground, Background}) {
            QTableWidgetItem *item = tblRules->item(row, column);
            // A fresh flag for each cell, so that a bad foreground does not mark the background
            // too.
            bool bad = false;
            const std::optional<highlight::Colour> colour = readColour(item, &bad);
            if (bad) {
                item->setBackground(kBadCell);
                item->setIcon(QIcon());
                item->setToolTip(QStringLiteral("Not a colour: a name such as red or bright-cyan, or #rrggbb"));
                // The typed text is filled in last, so a "%1" in it stays as typed.
                problems << QStringLiteral("Rule %1: \"%2\" is not a colour").arg(row + 1).arg(item->text());
            } else {
                item->setBackground(QBrush());
                item->setIcon(colour ? swatch(toQColor(*colour)) : QIcon());
                // The contrast note goes only on cells that hold a colour; an empty cell gets no
                // tooltip.
                item->setToolTip(colour ? contrastNote : QString());
            }
        }
    }
    lblProblem->setText(problems.join(u'\n'));
    lblProblem->setVisible(!problems.isEmpty());
    // The explanation is added once, below the rules listed, and only if there are some.
    if (!hardToRead.isEmpty())
        hardToRead << QStringLiteral("Text wants a contrast of 4.5:1 with what lies behind it; under 3:1 it is hard to read.");
    lblContrast->setText(hardToRead.join(u'\n'));
    lblContrast->setVisible(!hardToRead.isEmpty());
    // With three rows, row 0 can only go down and row 2 only up; with no current row (-1) these
    // four buttons are off.
    const int row = tblRules->currentRow();
    cmdRemove->setEnabled(row >= 0);
    cmdUp->setEnabled(row > 0);
    cmdDown->setEnabled(row >= 0 && row + 1 < tblRules->rowCount());
    cmdColour->setEnabled(row >= 0);
    // The preview gets the same set that was just checked, so it shows unsaved edits; the store is
    // not touched.
    txtPreview->setRules(set);
    m_updating = false;
}

void frmRules::chooseColour()
{
    const int row = tblRules->currentRow();
    if (row < 0)
        return;
    // With the cursor in any column but the background's, the foreground is picked.
    const int column = tblRules->currentColumn() == Background ? Background : Foreground;
    bool bad = false;
    // An empty or unreadable colour gives nothing, and the dialog then starts at black; bad needs
    // no look here.
    const std::optional<highlight::Colour> current = readColour(tblRules->item(row, column), &bad);
    auto *dialog = new QColorDialog(current ? toQColor(*current) : QColor(Qt::black), this);
    dialog->setObjectName(QStringLiteral("colourDialog"));
    dialog->setWindowTitle(QStringLiteral("%1 of rule %2")
                               .arg(column == Foreground ? QStringLiteral("Foreground") : QStringLiteral("Background"))
                               .arg(row + 1));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once, so the cell is remembered by its row and column, and the row is
    // checked again when the answer comes. setText then sets off refresh through itemChanged.
    connect(dialog, &QColorDialog::colorSelected, this, [this, row, column](const QColor &colour) {
        if (row < tblRules->rowCount())
            tblRules->item(row, column)->setText(colour.name()); // #rrggbb
    });
    dialog->open();
}

// Returns true, after a warning, when some colour cannot be read. Saving must stop then:
// tableRules would give that rule no colour, and the typed text would be lost from the file.
bool frmRules::badColourSaid()
{
    if (!hasBadColour())
        return false;
    QMessageBox::warning(this, kTitle,
                         QStringLiteral("A colour is not one that can be shown: write a name such as red or "
                                        "bright-cyan, or #rrggbb, or leave it empty."));
    return true;
}

// Saves the table to the rules file and puts the rules to use. True means that nothing is left to
// do and OK may close the dialog; false keeps it open.
bool frmRules::apply()
{
    if (badColourSaid())
        return false;
    // Both forms are needed: edits carry the origins for the merge, list is the plain rules for
    // comparing and for the store.
    const std::vector<highlight::RuleEdit> edits = tableRules(nullptr);
    std::vector<highlight::Rule> list;
    for (const highlight::RuleEdit &edit : edits)
        list.push_back(edit.rule);
    // The rules file's own rules, unchanged: nothing to write or apply.
    if (m_source.isEmpty() && highlight::sameRules(list, m_textRules))
        return true;

    const highlight::RulesText now =
        m_store.path().empty() ? highlight::RulesText{} : highlight::readRulesText(m_store.path());
    // This also notices a file that was deleted or created since the last read. Without a path
    // both sides are empty and no question is asked.
    if (now != m_onDisk) {
        QMessageBox ask(QMessageBox::Question, kTitle,
                        QStringLiteral("%1 was changed on disk since the editor read it.\n\n"
                                       "Overwrite it with the rules shown here, or reload it (the changes made "
                                       "here are lost)?")
                            .arg(QDir::toNativeSeparators(pathText(m_store.path()))),
                        QMessageBox::NoButton, this);
        ask.setObjectName(QStringLiteral("changedOnDisk"));
        QPushButton *overwrite = ask.addButton(QStringLiteral("&Overwrite"), QMessageBox::AcceptRole);
        QPushButton *reload = ask.addButton(QStringLiteral("&Reload"), QMessageBox::DestructiveRole);
        // Cancel is the default, so Enter does not overwrite or throw away anything.
        ask.setDefaultButton(ask.addButton(QMessageBox::Cancel));
        ask.exec();
        if (ask.clickedButton() == reload) {
            // The table is filled from disk and the edits are gone; returning false lets the user
            // look at the result before pressing OK again.
            readRulesFile();
            return false;
        }
        if (ask.clickedButton() != overwrite)
            return false;
    }

    // The merge starts from the document's text, not from what is on disk now. Overwriting
    // therefore drops the changes made outside, and after Open... it is the opened file's text
    // that gets saved.
    const highlight::MergeResult merged = highlight::mergeRules(m_text, edits);
    const highlight::RuleSet set(list);
    QString error;
    if (now.exists && now.ok() && merged.text == now.text) {
        // The file already says these rules (another file opened that is
        // the same): nothing to write.
        m_store.use(set);
    } else if (!m_store.saveText(set, merged.text, &error)) {
        // The baseline below is not reached, so the next OK or Apply still sees the edits as
        // unsaved and tries again.
        QMessageBox::warning(this, kTitle, QStringLiteral("The rules apply, but could not be saved: %1").arg(error));
        return false;
    }
    // What the file says now is what the table was read from.
    m_onDisk = highlight::RulesText{true, merged.text, {}};
    m_text = merged.text;
    m_textRules = list;
    m_source.clear();
    m_fileProblem.clear();
    // The text now holds the rules in table order, so each row's origin becomes its own index.
    // After rule 1 was removed and a new one added at the end, origins 0, 2, -1 become 0, 1, 2;
    // with the old numbers the next merge would match rows to the wrong rules. setData fires
    // itemChanged, hence the guard.
    m_updating = true;
    for (int row = 0; row < tblRules->rowCount(); ++row)
        tblRules->item(row, Name)->setData(Qt::UserRole, row);
    m_updating = false;
    showFile();
    return true;
}

// Loads another file into the table without putting its rules to use; that waits for OK or Apply.
// The file is read and parsed in full first, so on failure the table and the document stay as they
// were.
bool frmRules::openFile(const QString &path)
{
    const std::filesystem::path file = fsPath(path);
    const highlight::RulesText read = highlight::readRulesText(file);
    QString why;
    highlight::ParseResult parsed;
    if (!read.exists)
        why = QStringLiteral("%1 does not exist.").arg(path);
    else if (!read.ok())
        why = qText(read.error);
    else if (parsed = highlight::RuleSet::parse(read.text); !parsed.ok()) {
        // Here every error is listed, as the message box has room for them.
        QStringList lines;
        for (const highlight::RuleError &e : parsed.errors)
            lines << qText(e.text());
        why = QStringLiteral("%1 is not a rules file:\n%2").arg(path, lines.join(u'\n'));
    }
    if (!why.isEmpty()) {
        QMessageBox::warning(this, kTitle, why);
        return false;
    }
    if (!m_store.path().empty() && sameFile(file, m_store.path())) {
        // The rules file itself: read again.
        m_onDisk = read;
        // It has just been read and parsed well, so an earlier problem no longer holds.
        m_fileProblem.clear();
        setDocument(read.text, parsed.rules.rules(), {});
    } else {
        // m_onDisk is left alone, as it describes the rules file and not this one. The path set as
        // source keeps apply from returning early, so even unedited rules are put to use and
        // saved.
        setDocument(read.text, parsed.rules.rules(), path);
    }
    return true;
}

// Writes a copy of the rules shown and leaves the store and the document's baseline as they are,
// so the edits still count as unsaved for OK.
bool frmRules::saveAs(const QString &path)
{
    const std::filesystem::path file = fsPath(path);
    // Saving onto the rules file goes through apply, which asks if the file changed on disk, puts
    // the rules to use and renews the baseline; a plain write would skip all three.
    if (!m_store.path().empty() && sameFile(file, m_store.path()))
        return apply();
    if (badColourSaid())
        return false;
    const highlight::MergeResult merged = highlight::mergeRules(m_text, tableRules(nullptr));
    std::string error;
    if (!highlight::writeRulesFile(file, merged.text, &error)) {
        QMessageBox::warning(this, kTitle, QStringLiteral("The rules could not be saved: %1").arg(qText(error)));
        return false;
    }
    return true;
}
