/*
 * Presents a HistoryView as a table with time, delta and line columns. Each row is translated to a
 * line number by the view, and the number fetches text, kind and times from the view's store.
 * Changes to the rows go through applyChanges(), setActive() and stepFilter(), which wrap them in
 * the begin and end calls that attached Qt views depend on. Highlighting results are cached by
 * line number, so they stay right when rows move.
 */
#include "forms/HistoryModel.h"

#include "display/HistoryView.h"
#include "display/LogLine.h"

#include <QBrush>
#include <QColor>

#include <cstdlib>

namespace {
const QColor kEventBackground{255, 255, 128};
// Looks kept at most: many screens of rows.
constexpr std::size_t kLooksKept = 4096;

QString fromLine(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

QColor HistoryModel::eventBackground()
{
    return kEventBackground;
}

QColor HistoryModel::colour(const highlight::Colour &colour)
{
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFFFF80 gives 255, 255, 128.
    const std::uint32_t rgb = colour.toRgb();
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

HistoryModel::HistoryModel(HistoryView &view, QObject *parent) : QAbstractTableModel(parent), m_view(view)
{
    m_eventFont.setBold(true);
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_view.rowCount());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void HistoryModel::setRules(const highlight::RuleSet &rules)
{
    m_rules = rules;
    // The cached looks came from the old rules, so they must go before dataChanged makes views ask
    // again. An empty table has no last row to name in that signal.
    m_looks.clear();
    if (rowCount() > 0)
        emit dataChanged(index(0, LineColumn), index(rowCount() - 1, LineColumn));
}

// Matches a line on first use and returns a pointer into m_looks, or null when the row has no line
// number. Use the pointer before the next call: a call that finds the cache full clears it, and so
// does setRules().
const highlight::LineLook *HistoryModel::look(int row) const
{
    const std::optional<std::uint64_t> number = m_view.rowNumber(static_cast<std::size_t>(row));
    if (!number)
        return nullptr;
    const auto found = m_looks.find(*number);
    if (found != m_looks.end())
        return &found->second;
    // The whole cache goes at once, and rows still on screen are matched again when they are next
    // asked for.
    if (m_looks.size() >= kLooksKept)
        m_looks.clear();
    highlight::LineLook &look = m_looks[*number];
    if (!m_rules.empty())
        m_rules.match(m_view.store().text(*number), &look);
    return &look;
}

std::string_view HistoryModel::rawText(int row) const
{
    const std::optional<std::uint64_t> number = m_view.rowNumber(static_cast<std::size_t>(row));
    return number ? m_view.store().text(*number) : std::string_view();
}

QString HistoryModel::sinceText(std::chrono::system_clock::duration since)
{
    // The sign is written apart from the digits because -50 / 1000 is 0 and would lose it: -50 ms
    // gives -0.050, and 1234 ms gives +1.234.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return QStringLiteral("%1%2.%3")
        .arg(ms < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(std::llabs(ms) / 1000)
        .arg(std::llabs(ms) % 1000, 3, 10, QLatin1Char('0'));
}

QVariant HistoryModel::deltaData(int row) const
{
    if (row == 0)
        return QString();
    const std::optional<std::uint64_t> number = m_view.rowNumber(static_cast<std::size_t>(row));
    // The time is measured from the row above in the table, whatever its line number is.
    const std::optional<std::uint64_t> before = m_view.rowNumber(static_cast<std::size_t>(row - 1));
    if (!number || !before)
        return QString();
    const LineStore &store = m_view.store();
    // These are wall clock times, so a clock set back between two lines gives a negative result.
    return sinceText(store.time(*number).wall - store.time(*before).wall);
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const std::optional<std::uint64_t> number = m_view.rowNumber(static_cast<std::size_t>(index.row()));
    if (!number)
        return {};
    const LineStore &store = m_view.store();
    const bool event = store.kind(*number) == HistoryKind::Event;
    const bool line = index.column() == LineColumn;
    // Line rules colour the line column; with none, the event look stands.
    const highlight::LineLook *ruled = line && !m_rules.empty() ? look(index.row()) : nullptr;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            // Skips 11 characters, the length of a date and separator such as 2024-05-01T, and
            // takes 12, the length of 12:34:56.789. substr() throws if the text is shorter than
            // 11.
            return fromLine(formatTimestamp(TimestampForm::Iso, store.time(*number)).substr(11, 12));
        case DeltaColumn:
            return deltaData(index.row());
        default:
            return fromLine(shownLine(store.text(*number)));
        }
    case Qt::ToolTipRole:
        return index.column() == TimeColumn ? fromLine(formatTimestamp(TimestampForm::Iso, store.time(*number)))
                                            : QVariant();
    case Qt::FontRole:
        // An event line stays bold even when a rule matches it without asking for bold.
        return event || (ruled != nullptr && ruled->bold) ? QVariant(m_eventFont) : QVariant();
    case Qt::BackgroundRole:
        // A rule's background goes before the event colour; a rule that sets none lets the event
        // colour through.
        if (ruled != nullptr && ruled->background)
            return QBrush(colour(*ruled->background));
        return event ? QVariant(QBrush(kEventBackground)) : QVariant();
    case Qt::ForegroundRole:
        if (ruled != nullptr && ruled->foreground)
            return QBrush(colour(*ruled->foreground));
        return {};
    case EventRole:
        return event;
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case DeltaColumn:
        return QStringLiteral("Since previous");
    default:
        return QStringLiteral("Line");
    }
}
HistoryModel::Batch HistoryModel::applyChanges()
{
    Batch batch;
    // Removal comes first, and its count is read before the view drops the rows, because Qt must
    // hear of the old row numbers while they still exist.
    batch.removed = static_cast<int>(m_view.droppedRows());
    if (batch.removed > 0)
        beginRemoveRows(QModelIndex(), 0, batch.removed - 1);
    m_view.removeDroppedRows();
    if (batch.removed > 0)
        endRemoveRows();
    batch.added = static_cast<int>(m_view.newRows());
    if (batch.added > 0) {
        // Taken after the removal and before publishing: with 100 rows, 10 dropped and 5 new, rows
        // 0 to 9 go and the new ones become 90 to 94.
        const int first = static_cast<int>(m_view.rowCount());
        beginInsertRows(QModelIndex(), first, first + batch.added - 1);
        m_view.publishNewRows();
        endInsertRows();
    }
    return batch;
}

void HistoryModel::setActive(bool active)
{
    // A reset costs attached views their selection and position, so it is skipped when nothing
    // changes.
    if (active == m_view.isActive())
        return;
    beginResetModel();
    m_view.setActive(active);
    endResetModel();
}

// Only starts the search; the table keeps its rows until stepFilter() has finished. On failure the
// reason goes to error, which may be null.
bool HistoryModel::startFilter(const QString &pattern, bool regex, bool matchCase, QString *error)
{
    std::string reason;
    const QByteArray bytes = pattern.toUtf8();
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // A pattern that does not compile leaves the rows, and where the table stands, alone.
    if (!m_view.startFilter(text, regex, matchCase, &reason)) {
        if (error != nullptr)
            *error = QString::fromStdString(reason);
        return false;
    }
    return true;
}

bool HistoryModel::stepFilter(std::chrono::steady_clock::duration budget)
{
    // True means there is nothing left to do, also when no filter is running; false asks the
    // caller to call again.
    if (!m_view.isFiltering())
        return true;
    if (!m_view.stepFilter(budget))
        return false;
    // The result is put in place inside the reset, so views never see a half-filtered table.
    beginResetModel();
    m_view.finishFilter();
    endResetModel();
    return true;
}

void HistoryModel::cancelFilter()
{
    // Needs no reset, since views are told of new rows only when a filter finishes.
    m_view.cancelFilter();
}
