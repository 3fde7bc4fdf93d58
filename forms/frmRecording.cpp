#include "forms/frmRecording.h"

#include "core/SessionRecording.h"
#include "display/LineFormat.h"
#include "forms/frmHistory.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *factLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel *noticeLabel(QWidget *parent, const char *name)
{
    QLabel *label = factLabel(parent, name);
    label->setStyleSheet(QStringLiteral("QLabel { background: #fff0c0; padding: 2px; }"));
    label->hide();
    return label;
}

QString qText(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

frmRecording::frmRecording(const QString &path, const TokenTable &table, QWidget *parent)
    : QWidget(parent, Qt::Window), m_path(path), m_table(table)
{
    setObjectName(QStringLiteral("frmRecording"));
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

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(facts);
    layout->addWidget(lblTableNotice);
    layout->addWidget(lblProblems);
    layout->addWidget(lblLoading);
    resize(860, 560);

    m_loadSlice.setInterval(1);
    m_loadSlice.setTimerType(Qt::PreciseTimer);
    connect(&m_loadSlice, &QTimer::timeout, this, &frmRecording::loadSlice);
    connect(cmdTokenTable, &QPushButton::clicked, this, &frmRecording::chooseTable);
}

frmRecording::~frmRecording()
{
    m_loadSlice.stop();
    // The panel's view listens to the lines: it goes first.
    delete m_panel;
    m_panel = nullptr;
    m_load.reset();
}

bool frmRecording::load()
{
    m_loadSlice.stop();
    delete m_panel;
    m_panel = nullptr;
    m_load.reset();
    m_lines = std::make_unique<RecordingLines>();
    m_load = std::make_unique<RecordingLoad>(*m_lines, m_table);
    std::string error;
    if (!m_load->open(QFile::encodeName(m_path).toStdString(), &error)) {
        // A file that is not a recording is named as such, and only that.
        lblLoading->setText(m_load->notARecording()
                                ? QString::fromLocal8Bit(error.c_str())
                                : QStringLiteral("The recording could not be read: %1").arg(QString::fromLocal8Bit(error.c_str())));
        m_load.reset();
        QMessageBox::warning(this, windowTitle(), lblLoading->text());
        return false;
    }
    m_panel = new frmHistory(*m_lines, this);
    m_panel->setRules(m_rules);
    static_cast<QVBoxLayout *>(layout())->addWidget(m_panel, 1);
    m_panel->show();
    showFacts();
    // The first slice at once: a small recording is whole when the window shows.
    loadSlice();
    return true;
}

bool frmRecording::decodeWith(const TokenTable &table)
{
    m_table = table;
    return load();
}

void frmRecording::setRules(const highlight::RuleSet &rules)
{
    m_rules = rules;
    if (m_panel != nullptr)
        m_panel->setRules(rules);
}

void frmRecording::loadSlice()
{
    if (!m_load)
        return;
    const bool done = m_load->step(std::chrono::milliseconds(kLoadSliceMs));
    if (!done) {
        if (!m_loadSlice.isActive())
            m_loadSlice.start();
        lblLoading->setText(QStringLiteral("Loading... %1 %").arg(static_cast<int>(m_load->progress() * 100)));
        lblLoading->show();
        // The first session's header is known once its first record is read.
        if (lblDevice->text().isEmpty())
            showFacts();
        return;
    }
    m_loadSlice.stop();
    lblLoading->hide();
    showFacts();
    // The last line shows now, not at the panel's next batch.
    m_panel->refresh();
    emit loaded();
}

void frmRecording::showFacts()
{
    const auto &sessions = m_lines->sessions();
    if (sessions.empty())
        return;
    // The first session's header; a file of several sessions says how many.
    const RecordingSession &s = sessions.front();
    const QString more = sessions.size() > 1 ? QStringLiteral(" (and %1 more sessions)").arg(sessions.size() - 1)
                                             : QString();
    lblDevice->setText(s.deviceName.empty() ? QStringLiteral("(unknown)")
                                            : qText(s.deviceName) + QString::number(s.instance) + more);
    lblSerial->setText(qText(s.serial));
    const LineTime start = recordedLineTime(s, 0);
    lblStart->setText(qText(formatTimestamp(TimestampForm::Iso, start)));
    lblProgram->setText(s.programVersion.empty() ? QString() : QStringLiteral("Glintwatch %1").arg(qText(s.programVersion)));
    lblTable->setText(QStringLiteral("recorded with %1; decoded with %2")
                          .arg(s.tokenTable.empty() ? QStringLiteral("(none named)") : qText(s.tokenTable),
                               qText(m_table.identity())));
    if (m_load) {
        const std::string problems = m_load->problemNotice();
        lblProblems->setText(qText(problems));
        lblProblems->setVisible(!problems.empty());
        const std::string table = m_load->tableNotice();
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
    if (!table) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The token table could not be read: %1").arg(qText(error.toString())));
        return;
    }
    decodeWith(*table);
}
