#pragma once

#include "record/HighlightRules.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

class HistoryView;

// The rows of a history view for a table: the time of each line, the line,
// and the time since the row before; events in bold on light yellow. It
// shows what the view has published; new and dropped lines come in when the
// window applies a batch. Highlight rules colour the line column: a row is
// matched when it is first asked for (painted), and its look kept until the
// rules change, so a change of rules matches only the rows in sight.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, LineColumn, DeltaColumn, ColumnCount };
    // true for a device event's row.
    static constexpr int EventRole = Qt::UserRole + 1;

    explicit HistoryModel(HistoryView &view, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setEventFont(const QFont &font) { m_eventFont = font; }
    static QColor eventBackground();
    static QColor colour(const highlight::Colour &colour);

    // The rules that colour the lines; the looks of the rows are dropped and
    // the table repaints what it shows.
    void setRules(const highlight::RuleSet &rules);
    const highlight::RuleSet &rules() const { return m_rules; }
    // A row's look under the rules (nullptr for a row that is gone); plain
    // with no rules.
    const highlight::LineLook *look(int row) const;
    // A row's line as the firmware sent it (empty for a row that is gone).
    std::string_view rawText(int row) const;

    struct Batch {
        int removed = 0; // rows gone from the front
        int added = 0;   // rows new at the end
    };
    // Takes in the lines that came and went since the last batch.
    Batch applyChanges();
    // Following the history, or holding nothing while the window is hidden.
    void setActive(bool active);
    // Starts a new filter (display/HistoryView.h, startFilter), in place of
    // one still on its way; false and RE2's reason when the pattern does not
    // compile, with nothing changed.
    bool startFilter(const QString &pattern, bool regex, bool matchCase, QString *error);
    // Works on the filter for about budget; true when there is none left to
    // work on: the filter's rows are then the rows, the table reset to them.
    bool stepFilter(std::chrono::steady_clock::duration budget);
    // The rows and the filter stay as they were.
    void cancelFilter();

    // "+0.012": seconds since the line before, cut to milliseconds.
    static QString sinceText(std::chrono::system_clock::duration since);

private:
    QVariant deltaData(int row) const;

    HistoryView &m_view;
    QFont m_eventFont;
    highlight::RuleSet m_rules;
    // Looks of the rows painted since the rules changed, by line number.
    mutable std::unordered_map<std::uint64_t, highlight::LineLook> m_looks;
};
