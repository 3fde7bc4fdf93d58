#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

// Options, Token Table...: which table decodes the token bytes, and the
// choice of another: a table file, or the table built into the program. The
// window that opens it does the choosing (and says why a file would not do);
// this dialog shows the result.
class frmTokenTable : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        // Uses the table in this file; false when it could not.
        std::function<bool(const QString &path)> useFile;
        std::function<void()> useBuiltin;
        // Uses the tables of this folder, picked by banner; false when it could not.
        std::function<bool(const QString &path)> useFolder;
        // The table in use: its identity, and its file (empty for the built-in one).
        std::function<QString()> identity;
        std::function<QString()> file;
    };

    frmTokenTable(Actions actions, QWidget *parent = nullptr);

    // Asks for a table file; empty when none was chosen. Tests replace it.
    std::function<QString(QWidget *parent, const QString &folder)> askFile;
    // Asks for a folder of tables; empty when none was chosen. Tests replace it.
    std::function<QString(QWidget *parent, const QString &folder)> askFolder;

    QLabel *lblTable = nullptr;
    QLabel *lblFile = nullptr;
    QPushButton *cmdChoose = nullptr;
    QPushButton *cmdFolder = nullptr;
    QPushButton *cmdBuiltin = nullptr;
    QPushButton *cmdClose = nullptr;

private:
    void chooseFile();
    void chooseFolder();
    void showTable();

    Actions m_actions;
};
