#pragma once

#include "display/HistoryView.h"
#include "record/HighlightRules.h"
#include "record/RuleMatches.h"

#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class History;
class HistoryModel;
class HistoryTable;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The history window: every line since start-up in a table, with its time.
// It follows the newest line while it is scrolled to the end; scrolling up,
// selecting or finding pauses it, and cmdFollow, which counts the lines that
// came since, returns to following. Find, filter, copy and Save As work on
// the history's view; the window shows and forwards. Closing only hides it,
// and it comes back where it was.
//
// The same panel shows a recording's lines inside the recording's window
// (the second constructor): the table, the filter, find, copy and Save As
// are one implementation for both. Highlight rules colour the lines, and a
// rule's matches can be stepped through; a column shows the time since the
// row before.
class frmHistory : public QWidget {
    Q_OBJECT

public:
    // Longest wait between a line's arrival and its showing. After rows are
    // inserted an item view lays itself out and repaints all it shows; at
    // the full rate (200 lines a second) a batch every 100 ms cost more than
    // the rest of the program, four a second cost a fraction of that, and 50
    // lines a quarter second are more than anyone reads as they pass.
    static constexpr int kRefreshIntervalMs = 250;
    // Longest slice of work on a filter or a find between two turns of the
    // event loop: the poll timer's tick waits no longer than this for it.
    static constexpr int kFilterSliceMs = 4;
    static constexpr int kSliceRestMs = 1;
    // A selection of more rows than this is copied a slice at a time, and a
    // copy's text stops at kCopyMaxBytes: more is for Save As.
    static constexpr std::size_t kCopyAtOnceRows = 20000;
    static constexpr std::size_t kCopyMaxBytes = std::size_t{256} << 20;

    explicit frmHistory(History &history, QWidget *parent = nullptr);
    // A panel over another store, inside parent's window.
    frmHistory(LineStore &store, QWidget *parent);
    ~frmHistory() override;

    // The rules that colour the lines, at once: only the rows in sight are
    // matched again; the rules' counts are made a slice at a time. An empty
    // set leaves the window as it looks without rules.
    void setRules(const highlight::RuleSet &rules);
    // What Plot... opens: the plot of the values over these lines. The
    // button shows while a handler is set and the rules have [[value]]
    // tables.
    void setPlotHandler(std::function<void()> handler);
    const highlight::RuleSet &rules() const;
    // Lines of the store each rule matches (as counted so far).
    const std::vector<std::size_t> &ruleCounts() const { return m_matches.counts(); }
    bool isCounting() const { return m_matches.isCounting(); }
    // The rules' counts on their way (not stopped by cancelWork), and how far.
    bool countsRunning() const { return m_matches.isCounting() && !m_countStopped; }
    double countProgress() const { return m_matches.countProgress(); }
    double jumpProgress() const { return m_matches.jumpProgress(); }
    // Selects the next (previous) row that the rule chosen in cboRule matches,
    // after (before) the highlighted rows, or from the rows in sight when
    // none is highlighted; false when there is none, or while a long table
    // is still being searched (the row is selected when found).
    bool nextRuleMatch(bool backwards = false);
    bool isJumping() const { return m_matches.isJumping(); }
    // Shows or hides the column of the time since the row before.
    void setSinceShown(bool shown);

    // Shows the window where it was last, in front.
    void open();

    HistoryView &view() { return m_view; }
    HistoryModel *model() const { return m_model; }

    // Takes in the lines that came and went, now.
    void refresh();
    // Save As without asking for the file; false after saying why. A large
    // store goes on being written a slice at a time after this returns
    // (isSaving()); a failure then is told when it comes.
    bool saveTo(const QString &path, bool filteredOnly);
    bool isSaving() const { return m_view.isSaving(); }
    // Shows the find bar with the focus in it.
    void showFind();
    // The next or previous match of the find text (or regular expression),
    // selected; false when there is none, when the expression does not
    // compile (marked), or while a long history is still being searched
    // (between poll ticks, as the filter: the match is selected when found).
    bool findNext(bool backwards = false);
    bool isFinding() const { return m_view.isFinding(); }
    // Whether a filter is still on its way in: the rows are the old
    // filter's until it is finished.
    bool isFiltering() const { return m_view.isFiltering(); }
    bool isCopying() const { return m_view.isCopying(); }
    // Stops following; the lines stay where they are.
    void pauseFollowing();
    // Selects the row of the line with this number (or the nearest one
    // shown after it) and brings it in sight; following stops.
    void selectLine(std::uint64_t number);
    // Whether a filter, a find or a rule's jump is on its way, and stops
    // them all: the rows stay as they were.
    bool isWorking() const;
    void cancelWork();
    // Back to the newest line.
    void followNewest();

    QLineEdit *txtFilter = nullptr;
    // Beside the filter box while its pattern does not compile; the reason
    // is its tool tip.
    QLabel *lblFilterError = nullptr;
    QCheckBox *cbFilterRegex = nullptr;
    QCheckBox *cbFilterCase = nullptr;
    QCheckBox *cbShowTime = nullptr;
    QCheckBox *cbShowSince = nullptr;
    QPushButton *cmdCopy = nullptr;
    QPushButton *cmdSaveAs = nullptr;
    QPushButton *cmdPlot = nullptr;
    QAction *mnuSaveAll = nullptr;
    QAction *mnuSaveFiltered = nullptr;
    HistoryTable *tblHistory = nullptr;
    QWidget *fraFind = nullptr;
    QLineEdit *txtFind = nullptr;
    QLabel *lblFindError = nullptr;
    QPushButton *cmdFindPrevious = nullptr;
    QPushButton *cmdFindNext = nullptr;
    QCheckBox *cbFindRegex = nullptr;
    QCheckBox *cbFindCase = nullptr;
    QLabel *lblFindStatus = nullptr;
    QToolButton *cmdFindClose = nullptr;
    // The rules bar, shown while there are rules.
    QWidget *fraRules = nullptr;
    QComboBox *cboRule = nullptr;
    QToolButton *cmdRulePrevious = nullptr;
    QToolButton *cmdRuleNext = nullptr;
    QLabel *lblRuleCount = nullptr;
    QLabel *lblLineCount = nullptr;
    QPushButton *cmdFollow = nullptr;

signals:
    // A filter's rows are in place (with a bad pattern nothing is started,
    // and this does not come).
    void filterFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void init();
    void countSlice();
    void recountAll();
    void showRuleCounts();
    bool jumpSlice();
    void buildControls();
    void wireHandlers();
    void applyFilter();
    void filterSlice();
    void stopFilter();
    bool findSlice();
    // The find bar's "N of M" for the match selected, a slice at a time.
    void findCountSlice();
    void stopFind();
    bool saveSlice();
    void copySlice();
    // Marks a box whose pattern RE2 refused, the reason its tool tip; an
    // empty reason clears the mark.
    static void markPattern(QLineEdit *box, QLabel *mark, const QString &reason);
    void copySelection();
    void askSaveAs(bool filteredOnly);
    void showCounts();
    void fitLineColumn();
    void scrolledByUser();

    HistoryView m_view;
    std::function<void()> m_plotHandler;
    bool m_hasValues = false;
    HistoryModel *m_model = nullptr;
    QTimer m_refresh;
    QTimer m_filterPause;
    // Runs the filter's slices while one is on its way in.
    QTimer m_filterSlice;
    QTimer m_findSlice;
    QTimer m_findCountSlice;
    // The pattern of the last find, for its count.
    std::optional<Pattern> m_findPattern;
    QTimer m_countSlice;
    QTimer m_jumpSlice;
    QTimer m_saveSlice;
    QTimer m_copySlice;
    QString m_savePath;
    // Lines dropped from the store: the counts are made again, now and then.
    QTimer m_recountPause;
    // The rules' counts and the search for a rule's next match.
    RuleMatches m_matches;
    // The window's own moves of the table, which pause nothing.
    bool m_updating = false;
    bool m_countStopped = false;
    std::size_t m_fittedLength = 0;
    QByteArray m_geometry;
};
