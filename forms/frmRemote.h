#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

// File, Watch Remote Board...: the command that reaches the machine with the
// board (ssh by default: the desktop program has no terminal to answer a
// prompt, so a login that would ask fails at once with ssh's own words), and
// which board there. OK gives the command line to run; the command is
// remembered once chosen.
class frmRemote : public QDialog {
    Q_OBJECT
public:
    // What the command box shows before anything was chosen.
    static QString defaultCommand();

    explicit frmRemote(QWidget *parent = nullptr);

    // After OK: the words to run, and how the window names the board.
    const std::vector<std::string> &commandLine() const { return m_commandLine; }
    QString where() const;

    QLineEdit *txtCommand = nullptr;
    QLineEdit *txtDevice = nullptr;
    QLineEdit *txtSerial = nullptr;
    QLabel *lblError = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdCancel = nullptr;

private:
    void acceptCommand();

    std::vector<std::string> m_commandLine;
};
