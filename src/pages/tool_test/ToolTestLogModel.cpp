/*
 * Keeps each entry twice: whole in one list, and split into single-line rows for the view. Both
 * lists change together in append and clear, inside the model's begin and end calls, so an
 * attached view never sees them half changed.
 */
#include "pages/tool_test/ToolTestLogModel.h"

#include "services/tool_test/ToolTestSession.h"

ToolTestLogModel::ToolTestLogModel(QObject *parent) : QAbstractListModel(parent) {}

int ToolTestLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant ToolTestLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size()) return {};
    const Row &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole) return row.text;
    if (role == Qt::ForegroundRole) return row.color;
    return {};
}

void ToolTestLogModel::append(const QString &entry) {
    const QStringList parts = entry.split(QLatin1Char('\n'));
    const QColor color = colorOf(entry);
    const int first = int(m_rows.size());
    // The last index is inclusive: "a\nb" arriving at 5 rows announces 5 to 6. Even an empty entry
    // splits into one part, so the range is never reversed.
    beginInsertRows({}, first, first + int(parts.size()) - 1);
    m_entries.append(entry);
    for (const QString &part : parts) m_rows.append(Row{part, color});
    endInsertRows();
}

void ToolTestLogModel::clear() {
    beginResetModel();
    m_entries.clear();
    m_rows.clear();
    endResetModel();
}

QColor ToolTestLogModel::colorOf(const QString &entry) {
    switch (ToolTestSession::colorOf(entry)) {
    case ToolTestSession::LineColor::Red: return QColor(0xef, 0x53, 0x50);
    case ToolTestSession::LineColor::Green: return QColor(0x66, 0xbb, 0x6a);
    case ToolTestSession::LineColor::Blue: return QColor(0x42, 0xa5, 0xf5);
    case ToolTestSession::LineColor::Orange: return QColor(0xff, 0xa7, 0x26);
    // White shares the final return, which also gives any unlisted value a colour.
    case ToolTestSession::LineColor::White: break;
    }
    return QColor(Qt::white);
}
