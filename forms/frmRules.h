#pragma once

#include "record/HighlightRules.h"
#include "record/HighlightRulesWrite.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class DebugTextView;
class QDialogButtonBox;
class QLabel;
class QPushButton;
class QTableWidget;
class RuleStore;

// Options, Highlight Rules...: the rules as a table, one row each, in the
// order they apply (name, pattern, ignore case, scope, colours, bold); a
// pattern that RE2 refuses or a colour that is none is marked in its cell
// with the reason. The preview shows the debug area's lines with the rules
// as they stand, and below it the rules whose colours are hard to read. OK
// and Apply save the rules and every window uses them at once.
//
// The rules file is the user's: the table is read from the file's text, and
// saving writes back only what changed in it (comments, blank lines and the
// rules not touched stay as written), nothing at all when nothing changed,
// and asks before overwriting a file that changed on disk meanwhile.
class frmRules : public QDialog {
    Q_OBJECT
public:
    enum Column { Name, PatternColumn, IgnoreCase, ScopeColumn, Foreground, Background, Bold, ColumnCount };

    // previewText: the debug area's text (the debug window's, CR LF line ends).
    frmRules(RuleStore &store, const std::string &previewText, QWidget *parent = nullptr);

    // The rules as the table stands; bad colours left out.
    highlight::RuleSet rules() const;
    // Whether a colour cell holds no colour that can be read.
    bool hasBadColour() const;
    // Saves and applies the rules; false (saying why) when a colour is bad,
    // the file could not be written, or the user chose not to overwrite a
    // file changed on disk.
    bool apply();
    // Reads another rules file into the table: OK then uses its rules and
    // writes them, in that file's text, to the rules file. False (saying
    // why) when it cannot be read or is not a rules file.
    bool openFile(const QString &path);
    // Writes the rules shown to path, in the text they were read from, and
    // leaves the rules file as it is. False (saying why) when it fails.
    bool saveAs(const QString &path);
    // Picks the current row's colour (the current column's, else the
    // foreground) with a colour dialog.
    void chooseColour();

    QTableWidget *tblRules = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdUp = nullptr;
    QPushButton *cmdDown = nullptr;
    QPushButton *cmdColour = nullptr;
    QPushButton *cmdOpen = nullptr;
    QPushButton *cmdSaveAs = nullptr;
    QLabel *lblFile = nullptr;
    QLabel *lblProblem = nullptr;
    QLabel *lblContrast = nullptr;
    DebugTextView *txtPreview = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    // What the table was filled from: the text (and its rules) that saving
    // writes the table's rules into.
    void setDocument(std::string text, const std::vector<highlight::Rule> &rules, const QString &source);
    void fillTable(const std::vector<highlight::RuleEdit> &rules);
    void insertRow(int row, const highlight::Rule &rule, int origin);
    std::vector<highlight::RuleEdit> tableRules(bool *badColour) const;
    void moveRow(int by);
    void refresh();
    bool badColourSaid();
    // Reads the rules file into the table (what it says, or the rules in
    // use when it cannot be read as rules).
    void readRulesFile();
    void showFile();

    RuleStore &m_store;
    bool m_updating = false;
    highlight::RulesText m_onDisk;            // the rules file as last read or written here
    std::string m_text;                       // the text the rows' origins refer to
    std::vector<highlight::Rule> m_textRules; // its rules
    QString m_source;                         // the file it came from; empty for the rules file
    QString m_fileProblem;                    // why the rules file could not be read as rules
};
