#pragma once

#include "capture/TokenTable.h"
#include "record/HighlightRules.h"
#include "core/RecordingLoad.h"
#include "record/RecordingLines.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class frmHistory;

// A recording's window: every line of the file with its events marked as in
// the history, the history's table, filter, find, copy and Save As, and the
// header's facts. It reads the file alone: the board and the main window are
// left as they are, and any number of these may be open. The file loads a
// slice at a time while the window shows what has come; "Token table..."
// decodes it again with another table.
class frmRecording : public QWidget {
    Q_OBJECT

public:
    // Longest slice of loading between two turns of the event loop.
    static constexpr int kLoadSliceMs = 8;

    frmRecording(const QString &path, const TokenTable &table, QWidget *parent = nullptr);
    ~frmRecording() override;

    // Starts loading; false after the window said why the file cannot be read.
    bool load();
    // Decodes the file again with this table, from the start.
    bool decodeWith(const TokenTable &table);
    bool isLoading() const { return m_load && !m_load->done(); }
    void setRules(const highlight::RuleSet &rules);

    const QString &path() const { return m_path; }
    const RecordingLines &lines() const { return *m_lines; }
    const RecordingLoad *loading() const { return m_load.get(); }
    // The panel of lines (made anew by every decoding).
    frmHistory *panel() const { return m_panel; }

    QLabel *lblDevice = nullptr;
    QLabel *lblSerial = nullptr;
    QLabel *lblStart = nullptr;
    QLabel *lblProgram = nullptr;
    QLabel *lblTable = nullptr;
    QLabel *lblProblems = nullptr;
    QLabel *lblTableNotice = nullptr;
    QLabel *lblLoading = nullptr;
    QPushButton *cmdTokenTable = nullptr;

signals:
    // The whole file is in the window.
    void loaded();

private:
    void loadSlice();
    void showFacts();
    void chooseTable();

    QString m_path;
    TokenTable m_table;
    highlight::RuleSet m_rules;
    std::unique_ptr<RecordingLines> m_lines;
    std::unique_ptr<RecordingLoad> m_load;
    frmHistory *m_panel = nullptr;
    QTimer m_loadSlice;
};
