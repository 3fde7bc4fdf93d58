/*
 * Shows which token table is in use and lets the user switch to a file, a folder or the built-in
 * one. The dialog keeps no copy of the choice: the choosing buttons pass the request to a callback
 * in m_actions, then showTable asks the callbacks again and refills the labels. The pickers are
 * replaceable function members, set in the constructor before a click can reach them. The identity
 * and file callbacks must be set before construction, because the constructor ends by calling
 * showTable.
 */
#include "forms/frmTokenTable.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

frmTokenTable::frmTokenTable(Actions actions, QWidget *parent) : QDialog(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("frmTokenTable"));
    setWindowTitle(QStringLiteral("Token Table"));
    askFile = [](QWidget *owner, const QString &folder) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("Token Table"), folder,
                                            QStringLiteral("Token tables (*.toml);;All files (*)"));
    };

    askFolder = [](QWidget *owner, const QString &folder) {
        return QFileDialog::getExistingDirectory(owner, QStringLiteral("A Folder of Token Tables"), folder);
    };

    auto *intro = new QLabel(QStringLiteral("The token table gives the text of each token byte (0x80 to 0xFF) "
                                            "that the firmware sends."),
                             this);
    intro->setWordWrap(true);
    lblTable = new QLabel(this);
    lblTable->setObjectName(QStringLiteral("lblTable"));
    // QLabel guesses the format by default, so a name or path that looks like HTML would otherwise
    // be shown as rich text.
    lblTable->setTextFormat(Qt::PlainText);
    lblTable->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFile = new QLabel(this);
    lblFile->setObjectName(QStringLiteral("lblFile"));
    lblFile->setTextFormat(Qt::PlainText);
    lblFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFile->setWordWrap(true);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("In use:"), lblTable);
    form->addRow(QStringLiteral("File:"), lblFile);

    cmdChoose = new QPushButton(QStringLiteral("&Choose File..."), this);
    cmdChoose->setObjectName(QStringLiteral("cmdChoose"));
    cmdFolder = new QPushButton(QStringLiteral("Use a &Folder of Tables..."), this);
    cmdFolder->setObjectName(QStringLiteral("cmdFolder"));
    cmdFolder->setToolTip(QStringLiteral("Every table in the folder; the firmware's banner picks the one that fits"));
    cmdBuiltin = new QPushButton(QStringLiteral("&Built-in Table"), this);
    cmdBuiltin->setObjectName(QStringLiteral("cmdBuiltin"));
    cmdClose = new QPushButton(QStringLiteral("Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    // Enter closes the dialog unless another button has the focus.
    cmdClose->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdChoose);
    buttons->addWidget(cmdFolder);
    buttons->addWidget(cmdBuiltin);
    buttons->addStretch(1);
    buttons->addWidget(cmdClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(cmdChoose, &QPushButton::clicked, this, &frmTokenTable::chooseFile);
    connect(cmdFolder, &QPushButton::clicked, this, &frmTokenTable::chooseFolder);
    connect(cmdBuiltin, &QPushButton::clicked, this, [this] {
        m_actions.useBuiltin();
        showTable();
    });
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    showTable();
}

void frmTokenTable::chooseFile()
{
    const QString current = m_actions.file();
    const QString folder = current.isEmpty() ? QDir::homePath() : QFileInfo(current).absolutePath();
    const QString path = askFile(this, folder);
    if (path.isEmpty())
        return;
    // The returned bool is not needed here: showTable reads back whichever table is in use
    // afterwards, whether or not the switch worked.
    m_actions.useFile(path);
    showTable();
}

void frmTokenTable::chooseFolder()
{
    const QString current = m_actions.file();
    const QFileInfo info(current);
    // Starts in the folder in use, or in the one that holds the file in use: a folder /a/tables
    // stays as it is, a file /a/t.toml gives /a.
    const QString folder = current.isEmpty() ? QDir::homePath() : info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const QString path = askFolder(this, folder);
    // A cancelled picker gives an empty path; an unset useFolder must not be called, as an empty
    // std::function throws.
    if (path.isEmpty() || !m_actions.useFolder)
        return;
    m_actions.useFolder(path);
    showTable();
}

void frmTokenTable::showTable()
{
    const QString file = m_actions.file();
    lblTable->setText(m_actions.identity());
    lblFile->setText(file.isEmpty() ? QStringLiteral("none: built into the program") : QDir::toNativeSeparators(file));
    // An empty file means the built-in table is already in use, so there is nothing to switch back
    // to.
    cmdBuiltin->setEnabled(!file.isEmpty());
}
