/*
 * Shows one recording: the facts of its header, its lines in a history panel and, on request, a
 * plot of its values. load() opens a RecordingIndex, builds the panel on it and starts
 * loadSlice(), which indexes the file in short steps between the window's events. Once that is
 * done a slower timer looks for growth and runs the same steps again. Panel and plot both work on
 * m_index, so they are taken down before it; another token table means going through load() from
 * the start.
 */
#include "forms/frmRecording.h"

#include "core/RecordingValues.h"
#include "core/SessionRecording.h"
#include "display/LineFormat.h"
#include "forms/frmHistory.h"
#include "forms/frmPlot.h"
#include "forms/HistoryWidgets.h"

#include <QFile>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *factLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain text, because the labels show strings read from the recording, and a "<" in them must
    // not be taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel *noticeLabel(QWidget *parent, const char *name)
{
    QLabel *label = factLabel(parent, name);
    label->setStyleSheet(QStringLiteral("QLabel { background: #fff0c0; padding: 2px; }"));
    // Hidden until showFacts() has a notice to put in it.
    label->hide();
    return label;
}

QString qText(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

// Builds the window without touching the file; load() opens it.
frmRecording::frmRecording(const QString &path, const TokenTable &table, QWidget *parent)
    : QWidget(parent, Qt::Window), m_path(path), m_table(table)
{
    setObjectName(QStringLiteral("frmRecording"));
    // The window deletes itself when closed, so it must be created with new, and a plain pointer
    // kept elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Glintwatch - Recording %1").arg(QFileInfo(path).fileName()));

    lblDevice = factLabel(this, "lblDevice");
    lblSerial = factLabel(this, "lblSerial");
    lblStart = factLabel(this, "lblStart");
    lblProgram = factLabel(this, "lblProgram");
    lblTable = factLabel(this, "lblTable");
    lblProblems = noticeLabel(this, "lblProblems");
    lblTableNotice = noticeLabel(this, "lblTableNotice");
    lblLoading = factLabel(this, "lblLoading");
    cmdTokenTable = new QPushButton(QStringLiteral("T&oken table..."), this);
    cmdTokenTable->setObjectName(QStringLiteral("cmdTokenTable"));
    cmdTokenTable->setToolTip(QStringLiteral("Decode the recording again with another token table"));

    auto *facts = new QFormLayout;
    facts->addRow(QStringLiteral("Device:"), lblDevice);
    facts->addRow(QStringLiteral("Serial:"), lblSerial);
    facts->addRow(QStringLiteral("Started:"), lblStart);
    facts->addRow(QStringLiteral("Program:"), lblProgram);
    auto *tableRow = new QHBoxLayout;
    tableRow->addWidget(lblTable, 1);
    tableRow->addWidget(cmdTokenTable);
    facts->addRow(QStringLiteral("Token table:"), tableRow);

    prgWork = new QProgressBar(this);
    prgWork->setObjectName(QStringLiteral("prgWork"));
    // The bar counts in thousandths; showProgress() switches it to a range of 0 to 0 for work
    // without a figure.
    prgWork->setRange(0, 1000);
    prgWork->setTextVisible(false);
    prgWork->setMaximumWidth(200);
    prgWork->hide();
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setToolTip(QStringLiteral("Stop the filter, the search, the copy, the saving or the counting on its way"));
    cmdCancel->hide();
    txtGoTo = new QLineEdit(this);
    txtGoTo->setObjectName(QStringLiteral("txtGoTo"));
    txtGoTo->setPlaceholderText(QStringLiteral("HH:MM:SS or +offset"));
    txtGoTo->setToolTip(QStringLiteral("A time of day (14:05:30.250) or an offset from the session's start "
                                       "(+90, +1:30, +2:00:00): the nearest line"));
    txtGoTo->setMaximumWidth(180);
    cmdGoTo = new QPushButton(QStringLiteral("&Go to time"), this);
    cmdGoTo->setObjectName(QStringLiteral("cmdGoTo"));
    auto *workRow = new QHBoxLayout;
    workRow->addWidget(lblLoading);
    workRow->addWidget(prgWork);
    workRow->addWidget(cmdCancel);
    workRow->addStretch(1);
    workRow->addWidget(txtGoTo);
    workRow->addWidget(cmdGoTo);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(facts);
    layout->addWidget(lblTableNotice);
    layout->addWidget(lblProblems);
    layout->addLayout(workRow);
    resize(860, 560);

    // The short pause between slices returns to the event loop, which keeps the window answering
    // while a long file loads.
    m_loadSlice.setInterval(1);
    m_loadSlice.setTimerType(Qt::PreciseTimer);
    connect(&m_loadSlice, &QTimer::timeout, this, &frmRecording::loadSlice);
    m_growth.setInterval(kGrowthCheckMs);
    connect(&m_growth, &QTimer::timeout, this, &frmRecording::checkGrowth);
    m_progress.setInterval(100);
    connect(&m_progress, &QTimer::timeout, this, &frmRecording::showProgress);
    connect(cmdTokenTable, &QPushButton::clicked, this, &frmRecording::chooseTable);
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        if (m_panel != nullptr)
            m_panel->cancelWork();
        showProgress();
    });
    connect(cmdGoTo, &QPushButton::clicked, this, [this] { goToTime(txtGoTo->text()); });
    connect(txtGoTo, &QLineEdit::returnPressed, this, [this] { goToTime(txtGoTo->text()); });
}

frmRecording::~frmRecording()
{
    m_loadSlice.stop();
    m_growth.stop();
    m_progress.stop();
    // The panel's view and the plot listen to the lines: they go first.
    m_plot.reset();
    // Left to Qt, the panel would be deleted as a child in the base class's destructor, after
    // m_index is already gone.
    delete m_panel;
    m_panel = nullptr;
    m_index.reset();
}

// Serves the first opening and each new decoding alike. It takes the old panel, plot and index
// down in the destructor's order, so the selection and an open plot window do not outlast a change
// of table.
bool frmRecording::load()
{
    m_loadSlice.stop();
    m_growth.stop();
    m_progress.stop();
    m_plot.reset();
    delete m_panel;
    m_panel = nullptr;
    // A folder, when one is set, takes the place of the single table.
    m_index = m_folder ? std::make_unique<RecordingIndex>(*m_folder) : std::make_unique<RecordingIndex>(m_table);
    std::string error;
    if (!m_index->open(QFile::encodeName(m_path).toStdString(), &error)) {
        // A file that is not a recording is named as such, and only that.
        lblLoading->setText(m_index->notARecording()
                                ? QString::fromLocal8Bit(error.c_str())
                                : QStringLiteral("The recording could not be read: %1").arg(QString::fromLocal8Bit(error.c_str())));
        // A null m_index marks the window as having nothing loaded, and the other methods test for
        // it. The timers stay stopped.
        m_index.reset();
        QMessageBox::warning(this, windowTitle(), lblLoading->text());
        return false;
    }
    m_panel = new frmHistory(*m_index, this);
    m_panel->setRules(m_rules);
    m_panel->setPlotHandler([this] { openPlot(); });
    // Following means new lines of a file still being written: there are
    // none while it does not grow.
    m_panel->cmdFollow->setVisible(m_index->hasGrown());
    // The cast holds because the constructor installs a QVBoxLayout. Deleting an earlier panel
    // took it out of the layout, so panels do not pile up.
    static_cast<QVBoxLayout *>(layout())->addWidget(m_panel, 1);
    m_panel->show();
    showFacts();
    m_progress.start();
    // The first slice at once: a small recording is whole when the window shows.
    loadSlice();
    return true;
}

void frmRecording::openPlot()
{
    // Over the whole file: workers decode the index's blocks and find their
    // values, and the lines still to be indexed as they come.
    if (!m_plot && m_index) {
        // The reader maker keeps this plain pointer and uses it again whenever the plot gets new
        // tables. That holds because m_plot is reset before m_index is replaced or destroyed.
        RecordingIndex *index = m_index.get();
        m_plot = std::make_unique<frmPlot>(
            *m_index, m_rules.values(), QStringLiteral("Glintwatch - Plot - %1").arg(QFileInfo(m_path).fileName()),
            nullptr, [index](const highlight::ValueTable &table, std::uint64_t from) {
                return std::make_unique<RecordingValues>(*index, table, from);
            });
    }
    if (!m_plot)
        return;
    // Closing the plot merely hides it, as it does not delete itself on close; asking again brings
    // back the same window with the values it has read.
    m_plot->show();
    m_plot->raise();
    m_plot->activateWindow();
}

bool frmRecording::decodeWithFolder(TokenTableFolder folder, const QString &folderPath)
{
    // Must come before the move, which empties the parameter.
    m_table = folder.startTable();
    m_folder = std::move(folder);
    m_folderPath = folderPath;
    // Before a first load() the folder is just remembered for it, and the answer is true.
    // decodeWith() differs: it loads in either case.
    return m_index ? load() : true;
}

bool frmRecording::decodeWith(const TokenTable &table)
{
    // A folder left set would win over the table in load().
    m_folder.reset();
    m_folderPath.clear();
    m_table = table;
    return load();
}

void frmRecording::setRules(const highlight::RuleSet &rules)
{
    // Kept as well as passed on, because load() builds a new panel and openPlot() a new plot from
    // it.
    m_rules = rules;
    if (m_panel != nullptr)
        m_panel->setRules(rules);
    // A new table makes the plot read the whole recording again, so a change that leaves the value
    // tables alone must not reach it.
    if (m_plot && !sameValueTables(m_plot->values().table(), rules.values()))
        m_plot->setTable(rules.values());
}

// One step of indexing, limited by time and not by lines. The first call comes straight from
// load() or checkGrowth(); if the step does not finish, m_loadSlice repeats it until one does.
void frmRecording::loadSlice()
{
    if (!m_index)
        return;
    const bool done = m_index->step(std::chrono::milliseconds(kLoadSliceMs));
    if (!done) {
        if (!m_loadSlice.isActive())
            m_loadSlice.start();
        // The first session's header is known once its first record is read.
        if (lblDevice->text().isEmpty())
            showFacts();
        // Brings the bar up with the first unfinished slice, without waiting for the progress
        // timer.
        if (prgWork->isHidden())
            showProgress();
        return;
    }
    m_loadSlice.stop();
    showFacts();
    showProgress();
    // The last line shows now, not at the panel's next batch.
    m_panel->refresh();
    // The growth check starts after the first complete pass and keeps running from then on.
    if (!m_growth.isActive())
        m_growth.start();
    // Also sent again each time lines added to a growing file have been read in.
    emit loaded();
}

void frmRecording::checkGrowth()
{
    // While slices are still being read, the growth timer's tick has nothing to add.
    if (!m_index || isLoading())
        return;
    if (!m_index->refresh())
        return;
    // load() hid the button if the file had not grown by then; now there are new lines to follow.
    m_panel->cmdFollow->setVisible(true);
    loadSlice();
}

// One label and one bar serve several kinds of work, so the first that applies is shown: loading,
// then filtering, saving, copying and searching, then counting.
void frmRecording::showProgress()
{
    if (!m_index)
        return;
    // Below zero means no figure is known, and the bar then shows as busy.
    double progress = -1;
    QString what;
    const bool working = m_panel != nullptr && m_panel->isWorking();
    const bool counting = m_panel != nullptr && m_panel->countsRunning();
    if (isLoading()) {
        progress = m_index->progress();
        what = QStringLiteral("Loading... %1 %").arg(static_cast<int>(progress * 100));
    } else if (working && m_panel->isFiltering()) {
        const std::uint64_t held = m_index->endNumber();
        // The count left is capped at the lines held, so progress cannot fall below 0. With 4000
        // held and 1000 left it is 0.75, and the bar stands at 750.
        const std::uint64_t left = std::min<std::uint64_t>(m_panel->view().filterLinesLeft(), held);
        progress = held > 0 ? 1.0 - static_cast<double>(left) / static_cast<double>(held) : 1.0;
        what = QStringLiteral("Filtering...");
    } else if (working && m_panel->isSaving()) {
        progress = m_panel->view().saveProgress();
        what = QStringLiteral("Saving...");
    } else if (working && m_panel->isCopying()) {
        progress = m_panel->view().copyProgress();
        what = QStringLiteral("Copying...");
    } else if (working && m_panel->isJumping()) {
        progress = m_panel->jumpProgress();
        what = QStringLiteral("Searching...");
    } else if (working) {
        what = QStringLiteral("Searching...");
    } else if (counting) {
        progress = m_panel->countProgress();
        what = QStringLiteral("Counting the rules' matches...");
    }
    lblLoading->setText(what);
    lblLoading->setVisible(!what.isEmpty());
    prgWork->setVisible(!what.isEmpty());
    if (progress >= 0) {
        prgWork->setRange(0, 1000);
        prgWork->setValue(static_cast<int>(progress * 1000));
    } else {
        prgWork->setRange(0, 0); // busy, no figure
    }
    // Loading by itself offers no Cancel, since the button reaches just the panel's work.
    cmdCancel->setVisible(working || counting);
}

bool frmRecording::goToTime(const QString &text)
{
    if (!m_index || m_panel == nullptr)
        return false;
    // The session of the line in sight names the day and the start.
    const QModelIndex current = m_panel->tblHistory->currentIndex();
    std::uint64_t around = 0;
    if (current.isValid()) {
        if (const auto number = m_panel->view().rowNumber(static_cast<std::size_t>(current.row())))
            around = *number;
    }
    // The bytes need a name of their own: the string_view below points into them.
    const QByteArray typed = text.toUtf8();
    const std::optional<std::int64_t> wall =
        goToTimeUtcNs(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())),
                      m_index->sessionOfLine(around));
    const std::optional<std::uint64_t> line = wall ? m_index->lineNearest(*wall) : std::nullopt;
    QPalette palette = txtGoTo->palette();
    // Red marks text that could not be read as a time. A time that was understood but has no line
    // near it keeps the normal colour, though the result is false too.
    palette.setColor(QPalette::Base, wall ? QPalette().color(QPalette::Base) : QColor(0xff, 0xd0, 0xd0));
    txtGoTo->setPalette(palette);
    if (!line)
        return false;
    m_panel->selectLine(*line);
    return true;
}

// Called several times during a load: on opening, while the device label is still empty, and at
// the end, when the number of sessions and the notices may have changed.
void frmRecording::showFacts()
{
    const auto &sessions = m_index->sessions();
    // No session is known until a header has been read; the labels stay as they are until then.
    if (sessions.empty())
        return;
    // The first session's header; a file of several sessions says how many.
    const RecordingSession &s = sessions.front();
    // Three sessions in the file give "(and 2 more sessions)" after the first one's device.
    const QString more = sessions.size() > 1 ? QStringLiteral(" (and %1 more sessions)").arg(sessions.size() - 1)
                                             : QString();
    lblDevice->setText(s.deviceName.empty() ? QStringLiteral("(unknown)")
                                            : qText(s.deviceName) + QString::number(s.instance) + more);
    lblSerial->setText(qText(s.serial));
    const LineTime start = recordedLineTime(s, 0);
    lblStart->setText(qText(formatTimestamp(TimestampForm::Iso, start)));
    lblProgram->setText(s.programVersion.empty() ? QString() : QStringLiteral("Glintwatch %1").arg(qText(s.programVersion)));
    // Both names go in with one arg() call, so a "%2" inside a table's name is not taken for a
    // place to fill.
    lblTable->setText(QStringLiteral("recorded with %1; decoded with %2")
                          .arg(s.tokenTable.empty() ? QStringLiteral("(none named)") : qText(s.tokenTable),
                               m_folder ? QStringLiteral("the tables of %1, picked by banner")
                                              .arg(QDir::toNativeSeparators(m_folderPath))
                                        : qText(m_table.identity())));
    if (m_index) {
        const std::string problems = m_index->problemNotice();
        lblProblems->setText(qText(problems));
        // Set both ways, so a notice from an earlier decoding disappears when the new one has
        // none.
        lblProblems->setVisible(!problems.empty());
        const std::string table = m_index->tableNotice();
        lblTableNotice->setText(qText(table));
        lblTableNotice->setVisible(!table.empty());
    }
}

void frmRecording::chooseTable()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Decode With Token Table"), QString(),
                                                      QStringLiteral("Token tables (*.toml);;All files (*)"));
    if (file.isEmpty())
        return;
    TokenTableError error;
    const std::optional<TokenTable> table = TokenTable::load(QFile::encodeName(file).toStdString(), &error);
    // A table that cannot be read leaves the present decoding untouched, because decodeWith() has
    // not been called yet.
    if (!table) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The token table could not be read: %1").arg(qText(error.toString())));
        return;
    }
    decodeWith(*table);
}
