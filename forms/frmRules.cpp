#include "forms/frmRules.h"

#include "forms/DebugTextView.h"
#include "forms/RuleHighlighter.h"
#include "forms/RuleStore.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QColor kBadCell{255, 192, 192};

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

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
    const QString text = item != nullptr ? item->text().trimmed() : QString();
    if (text.isEmpty())
        return std::nullopt;
    std::optional<highlight::Colour> colour = highlight::Colour::parse(text.toStdString());
    if (!colour)
        *bad = true;
    return colour;
}
} // namespace

frmRules::frmRules(RuleStore &store, const std::string &previewText, QWidget *parent)
    : QDialog(parent), m_store(store)
{
    setObjectName(QStringLiteral("frmRules"));
    setWindowTitle(QStringLiteral("Highlight Rules"));

    tblRules = new QTableWidget(0, ColumnCount, this);
    tblRules->setObjectName(QStringLiteral("tblRules"));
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
    auto *rowButtons = new QHBoxLayout;
    for (QPushButton *button : {cmdAdd, cmdRemove, cmdUp, cmdDown})
        rowButtons->addWidget(button);
    rowButtons->addStretch(1);

    lblProblem = new QLabel(this);
    lblProblem->setObjectName(QStringLiteral("lblProblem"));
    lblProblem->setTextFormat(Qt::PlainText);
    lblProblem->setWordWrap(true);

    txtPreview = new DebugTextView(this);
    txtPreview->setObjectName(QStringLiteral("txtPreview"));
    txtPreview->setToolTip(QStringLiteral("The debug area's lines with these rules"));
    txtPreview->setFixedHeight(txtPreview->sizeHint().height());
    txtPreview->resetText(previewText);
    txtPreview->moveCursor(QTextCursor::End);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tblRules, 1);
    layout->addLayout(rowButtons);
    layout->addWidget(lblProblem);
    layout->addWidget(new QLabel(QStringLiteral("Preview:"), this));
    layout->addWidget(txtPreview);
    layout->addWidget(buttons);
    resize(760, 640);

    fillTable(m_store.rules().rules());

    connect(tblRules, &QTableWidget::itemChanged, this, [this] { refresh(); });
    connect(tblRules, &QTableWidget::itemSelectionChanged, this, [this] { refresh(); });
    connect(cmdAdd, &QPushButton::clicked, this, [this] {
        highlight::Rule rule;
        rule.foreground = highlight::Colour::ansi(1);
        const int row = tblRules->currentRow() < 0 ? tblRules->rowCount() : tblRules->currentRow() + 1;
        insertRow(row, rule);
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
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &frmRules::apply);
    refresh();
}

void frmRules::insertRow(int row, const highlight::Rule &rule)
{
    const bool was = m_updating;
    m_updating = true;
    tblRules->insertRow(row);
    tblRules->setItem(row, Name, new QTableWidgetItem(qText(rule.name)));
    tblRules->setItem(row, PatternColumn, new QTableWidgetItem(qText(rule.pattern)));
    tblRules->setItem(row, IgnoreCase, checkItem(!rule.caseSensitive));
    auto *scope = new QComboBox;
    scope->addItems({QStringLiteral("line"), QStringLiteral("match")});
    scope->setCurrentIndex(rule.scope == highlight::Scope::Match ? 1 : 0);
    connect(scope, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    tblRules->setCellWidget(row, ScopeColumn, scope);
    tblRules->setItem(row, Foreground, new QTableWidgetItem(rule.foreground ? qText(rule.foreground->text()) : QString()));
    tblRules->setItem(row, Background, new QTableWidgetItem(rule.background ? qText(rule.background->text()) : QString()));
    tblRules->setItem(row, Bold, checkItem(rule.bold));
    m_updating = was;
}

void frmRules::fillTable(const std::vector<highlight::Rule> &rules)
{
    m_updating = true;
    tblRules->setRowCount(0);
    for (std::size_t i = 0; i < rules.size(); ++i)
        insertRow(static_cast<int>(i), rules[i]);
    m_updating = false;
}

std::vector<highlight::Rule> frmRules::tableRules(bool *badColour) const
{
    std::vector<highlight::Rule> rules;
    bool bad = false;
    for (int row = 0; row < tblRules->rowCount(); ++row) {
        highlight::Rule rule;
        rule.name = tblRules->item(row, Name)->text().toStdString();
        rule.pattern = tblRules->item(row, PatternColumn)->text().toStdString();
        rule.caseSensitive = tblRules->item(row, IgnoreCase)->checkState() != Qt::Checked;
        const auto *scope = qobject_cast<const QComboBox *>(tblRules->cellWidget(row, ScopeColumn));
        rule.scope = scope != nullptr && scope->currentIndex() == 1 ? highlight::Scope::Match : highlight::Scope::Line;
        rule.foreground = readColour(tblRules->item(row, Foreground), &bad);
        rule.background = readColour(tblRules->item(row, Background), &bad);
        rule.bold = tblRules->item(row, Bold)->checkState() == Qt::Checked;
        rules.push_back(std::move(rule));
    }
    if (badColour != nullptr)
        *badColour = bad;
    return rules;
}

highlight::RuleSet frmRules::rules() const
{
    return highlight::RuleSet(tableRules(nullptr));
}

bool frmRules::hasBadColour() const
{
    bool bad = false;
    tableRules(&bad);
    return bad;
}

void frmRules::moveRow(int by)
{
    const int row = tblRules->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= tblRules->rowCount())
        return;
    std::vector<highlight::Rule> rules = tableRules(nullptr);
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
    m_updating = true;
    for (int r = 0; r < tblRules->rowCount(); ++r) {
        tblRules->item(r, Foreground)->setText(colours[0][r]);
        tblRules->item(r, Background)->setText(colours[1][r]);
    }
    m_updating = false;
    tblRules->setCurrentCell(to, tblRules->currentColumn() < 0 ? PatternColumn : tblRules->currentColumn());
    refresh();
}

void frmRules::refresh()
{
    if (m_updating)
        return;
    m_updating = true;
    const highlight::RuleSet set = rules();
    QStringList problems;
    for (int row = 0; row < tblRules->rowCount(); ++row) {
        const highlight::Rule &rule = set.rules()[static_cast<std::size_t>(row)];
        QTableWidgetItem *pattern = tblRules->item(row, PatternColumn);
        if (rule.applies()) {
            pattern->setBackground(QBrush());
            pattern->setToolTip(QString());
        } else {
            const QString why = qText(rule.error);
            pattern->setBackground(kBadCell);
            pattern->setToolTip(QStringLiteral("Not applied: %1").arg(why));
            problems << QStringLiteral("Rule %1: the pattern is not applied: %2").arg(row + 1).arg(why);
        }
        for (int column : {Foreground, Background}) {
            QTableWidgetItem *item = tblRules->item(row, column);
            bool bad = false;
            const std::optional<highlight::Colour> colour = readColour(item, &bad);
            if (bad) {
                item->setBackground(kBadCell);
                item->setIcon(QIcon());
                item->setToolTip(QStringLiteral("Not a colour: a name such as red or bright-cyan, or #rrggbb"));
                problems << QStringLiteral("Rule %1: \"%2\" is not a colour").arg(row + 1).arg(item->text());
            } else {
                item->setBackground(QBrush());
                item->setIcon(colour ? swatch(toQColor(*colour)) : QIcon());
                item->setToolTip(QString());
            }
        }
    }
    lblProblem->setText(problems.join(u'\n'));
    lblProblem->setVisible(!problems.isEmpty());
    const int row = tblRules->currentRow();
    cmdRemove->setEnabled(row >= 0);
    cmdUp->setEnabled(row > 0);
    cmdDown->setEnabled(row >= 0 && row + 1 < tblRules->rowCount());
    txtPreview->setRules(set);
    m_updating = false;
}

bool frmRules::apply()
{
    if (hasBadColour()) {
        QMessageBox::warning(this, QStringLiteral("Highlight Rules"),
                             QStringLiteral("A colour is not one that can be shown: write a name such as red or "
                                            "bright-cyan, or #rrggbb, or leave it empty."));
        return false;
    }
    QString error;
    if (!m_store.save(rules(), &error)) {
        QMessageBox::warning(this, QStringLiteral("Highlight Rules"),
                             QStringLiteral("The rules apply, but could not be saved: %1").arg(error));
        return false;
    }
    return true;
}
