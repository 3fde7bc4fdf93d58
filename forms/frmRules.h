#pragma once

#include "record/HighlightRules.h"

#include <QDialog>
#include <string>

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
// as they stand. OK and Apply save the rules and every window uses them at
// once.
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
    // Saves and applies the rules; false (saying why) when a colour is bad
    // or the file could not be written.
    bool apply();

    QTableWidget *tblRules = nullptr;
    QPushButton *cmdAdd = nullptr;
    QPushButton *cmdRemove = nullptr;
    QPushButton *cmdUp = nullptr;
    QPushButton *cmdDown = nullptr;
    QLabel *lblProblem = nullptr;
    DebugTextView *txtPreview = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    void fillTable(const std::vector<highlight::Rule> &rules);
    void insertRow(int row, const highlight::Rule &rule);
    std::vector<highlight::Rule> tableRules(bool *badColour) const;
    void moveRow(int by);
    void refresh();

    RuleStore &m_store;
    bool m_updating = false;
};
