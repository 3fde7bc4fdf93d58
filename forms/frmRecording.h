#pragma once

#include "capture/TokenTableFolder.h"

#include "capture/TokenTable.h"
#include "record/HighlightRules.h"
#include "core/RecordingIndex.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class frmHistory;
class frmPlot;

// A recording's window: every line of the file with its events marked as in
// the history, the history's table, filter, find, copy and Save As, and the
// header's facts. It reads the file alone: the board and the main window are
// left as they are, and any number of these may be open. The lines are read
// from the file on demand through its index (core/RecordingIndex), which is
// built a slice at a time while the window shows, scrolls, filters and finds
// in what is indexed; "Token table..." decodes it again with another table.
// "Go to time" jumps to the line nearest a time of day or an offset from the
// session's start. A file that grows while it is open (a recording still
// being written) shows its new lines as they come; for one that does not
// the panel's follow button is hidden.
class frmRecording : public QWidget {
    Q_OBJECT

public:
    // Longest slice of loading between two turns of the event loop.
    static constexpr int kLoadSliceMs = 8;
    // How often the file's size is looked at once it is indexed.
    static constexpr int kGrowthCheckMs = 250;

    frmRecording(const QString &path, const TokenTable &table, QWidget *parent = nullptr);
    ~frmRecording() override;

    // Starts loading; false after the window said why the file cannot be read.
    bool load();
    // Decodes the file again with this table, from the start.
    bool decodeWith(const TokenTable &table);
    // Decodes the file with a folder of tables, picked by its banners;
    // before load(), or again from the start.
    bool decodeWithFolder(TokenTableFolder folder, const QString &folderPath);
    bool isLoading() const { return m_index && !m_index->indexed(); }
    void setRules(const highlight::RuleSet &rules);

    const QString &path() const { return m_path; }
    const RecordingIndex &lines() const { return *m_index; }
    RecordingIndex *index() const { return m_index.get(); }
    // The plot window, once Plot... opened it.
    frmPlot *plotWindow() const { return m_plot.get(); }
    void openPlot();
    // Goes to the line nearest the time typed (see goToTimeUtcNs); false,
    // with the box marked, when the text is no time.
    bool goToTime(const QString &text);
    // Looks whether the file grew, now (a timer does so while it is open).
    void checkGrowth();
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
    // Indexing, or a filter or a search over the whole file: how far.
    QProgressBar *prgWork = nullptr;
    // Stops a filter, a find or a rule's jump on its way.
    QPushButton *cmdCancel = nullptr;
    QLineEdit *txtGoTo = nullptr;
    QPushButton *cmdGoTo = nullptr;

signals:
    // The whole file is in the window.
    void loaded();

private:
    void loadSlice();
    void showFacts();
    void chooseTable();
    void showProgress();

    QString m_path;
    TokenTable m_table;
    highlight::RuleSet m_rules;
    std::unique_ptr<RecordingIndex> m_index;
    std::optional<TokenTableFolder> m_folder;
    QString m_folderPath;
    // The plot of the recording's values, once Plot... opened it; it reads
    // the index's lines and goes before the index.
    std::unique_ptr<frmPlot> m_plot;
    frmHistory *m_panel = nullptr;
    QTimer m_loadSlice;
    QTimer m_growth;
    QTimer m_progress;
};
