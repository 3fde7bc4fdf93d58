#include "forms/HistoryModel.h"

#include "display/HistoryView.h"
#include "display/LogLine.h"

#include <QBrush>
#include <QColor>

namespace {
const QColor kEventBackground{255, 255, 128};

QString fromLine(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

QColor HistoryModel::eventBackground()
{
    return kEventBackground;
}

HistoryModel::HistoryModel(HistoryView &view, QObject *parent) : QAbstractTableModel(parent), m_view(view)
{
    m_eventFont.setBold(true);
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_view.rowCount());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const HistoryEntry *entry = m_view.entry(static_cast<std::size_t>(index.row()));
    if (entry == nullptr)
        return {};
    const bool event = entry->kind == HistoryKind::Event;
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == TimeColumn ? fromLine(formatClockTime(entry->time)) : fromLine(shownLine(entry->text));
    case Qt::ToolTipRole:
        return index.column() == TimeColumn ? fromLine(formatIsoTime(entry->time)) : QVariant();
    case Qt::FontRole:
        return event ? QVariant(m_eventFont) : QVariant();
    case Qt::BackgroundRole:
        return event ? QVariant(QBrush(kEventBackground)) : QVariant();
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
    return section == TimeColumn ? QStringLiteral("Time") : QStringLiteral("Line");
}

HistoryModel::Batch HistoryModel::applyChanges()
{
    Batch batch;
    batch.removed = static_cast<int>(m_view.droppedRows());
    if (batch.removed > 0)
        beginRemoveRows(QModelIndex(), 0, batch.removed - 1);
    m_view.removeDroppedRows();
    if (batch.removed > 0)
        endRemoveRows();
    batch.added = static_cast<int>(m_view.newRows());
    if (batch.added > 0) {
        const int first = static_cast<int>(m_view.rowCount());
        beginInsertRows(QModelIndex(), first, first + batch.added - 1);
        m_view.publishNewRows();
        endInsertRows();
    }
    return batch;
}

void HistoryModel::setActive(bool active)
{
    if (active == m_view.isActive())
        return;
    beginResetModel();
    m_view.setActive(active);
    endResetModel();
}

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
    if (!m_view.isFiltering())
        return true;
    if (!m_view.stepFilter(budget))
        return false;
    beginResetModel();
    m_view.finishFilter();
    endResetModel();
    return true;
}

void HistoryModel::cancelFilter()
{
    m_view.cancelFilter();
}
