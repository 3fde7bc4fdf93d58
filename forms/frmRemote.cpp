/*
 * Asks for a command and a board, and turns them into the words to run. OK calls acceptCommand,
 * which hands the boxes to remoteCommandLine and closes the dialog only when the list that comes
 * back in m_commandLine is not empty; otherwise the reason is shown in lblError and the dialog
 * stays open. The command goes to Settings on success alone and fills the box the next time.
 */
#include "forms/frmRemote.h"

#include "core/RemoteCommand.h"
#include "forms/Settings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// The trailing space lets a host be typed straight on at the end; acceptCommand trims both sides
// before comparing.
QString frmRemote::defaultCommand()
{
    return QStringLiteral("ssh -o BatchMode=yes ");
}

frmRemote::frmRemote(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRemote"));
    setWindowTitle(QStringLiteral("Watch Remote Board"));

    auto *intro = new QLabel(QStringLiteral("The command reaches the machine that has the board; glintwatch-cli "
                                            "runs there and its stream is shown here, decoded with this "
                                            "program's token table and rules."),
                             this);
    intro->setWordWrap(true);

    const QString remembered = Settings::remoteCommand();
    txtCommand = new QLineEdit(remembered.isEmpty() ? defaultCommand() : remembered, this);
    txtCommand->setObjectName(QStringLiteral("txtCommand"));
    txtCommand->setToolTip(QStringLiteral("For example: ssh -o BatchMode=yes lab1"));
    txtCommand->setMinimumWidth(360);
    txtDevice = new QLineEdit(QStringLiteral("Vantorix"), this);
    txtDevice->setObjectName(QStringLiteral("txtDevice"));
    txtSerial = new QLineEdit(this);
    txtSerial->setObjectName(QStringLiteral("txtSerial"));
    txtSerial->setPlaceholderText(QStringLiteral("the first board"));
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setTextFormat(Qt::PlainText);
    lblError->setWordWrap(true);
    lblError->hide();

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Command:"), txtCommand);
    form->addRow(QStringLiteral("&Device name:"), txtDevice);
    form->addRow(QStringLiteral("&Serial:"), txtSerial);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(lblError);
    layout->addLayout(buttons);

    connect(cmdOK, &QPushButton::clicked, this, &frmRemote::acceptCommand);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void frmRemote::acceptCommand()
{
    // A blank box leaves its field as RemoteSelection sets it, rather than overwriting it with an
    // empty string.
    RemoteSelection selection;
    const QString device = txtDevice->text().trimmed();
    if (!device.isEmpty())
        selection.deviceName = device.toLocal8Bit().toStdString();
    const QString serial = txtSerial->text().trimmed();
    if (!serial.isEmpty())
        selection.serial = serial.toLocal8Bit().toStdString();
    std::string error;
    // An empty list means failure, with the reason in error; it also replaces whatever an earlier
    // try left here.
    m_commandLine = remoteCommandLine(txtCommand->text().toLocal8Bit().toStdString(), {}, selection, &error);
    // A command that names no machine is the default's start alone: said
    // as such rather than run.
    if (!m_commandLine.empty() && txtCommand->text().trimmed() == defaultCommand().trimmed()) {
        // Emptying the list sends this case down the same path as a failure of remoteCommandLine.
        m_commandLine.clear();
        error = "the command names no machine: add the host after ssh's options";
    }
    if (m_commandLine.empty()) {
        lblError->setText(QStringLiteral("The command cannot be run: %1.").arg(QString::fromStdString(error)));
        lblError->show();
        return;
    }
    // Reached only with words to run, so a refused command is not remembered.
    Settings::setRemoteCommand(txtCommand->text());
    accept();
}

// Command "ssh lab1" with serial 42 gives "ssh lab1 (42)"; a blank serial gives the command alone.
QString frmRemote::where() const
{
    QString text = txtCommand->text().trimmed();
    if (!txtSerial->text().trimmed().isEmpty())
        text += QStringLiteral(" (%1)").arg(txtSerial->text().trimmed());
    return text;
}
