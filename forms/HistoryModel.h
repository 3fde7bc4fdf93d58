#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>

#include <chrono>

class HistoryView;

// The history's rows for a table: the time of each line and the line, events
// in bold on light yellow. It shows what the view has published; new and
// dropped lines come in when the window applies a batch.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, LineColumn, ColumnCount };
    // true for a device event's row.
    static constexpr int EventRole = Qt::UserRole + 1;

    explicit HistoryModel(HistoryView &view, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setEventFont(const QFont &font) { m_eventFont = font; }
    static QColor eventBackground();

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

private:
    HistoryView &m_view;
    QFont m_eventFont;
};
