#include "pages/tool_test/ToolTestLogModel.h"

#include "services/tool_test/ToolTestSession.h"

ToolTestLogModel::ToolTestLogModel(QObject *parent) : QAbstractListModel(parent) {}

int ToolTestLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_lines.size()); }

QVariant ToolTestLogModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_lines.size()) return {};
    const QString &line = m_lines.at(index.row());
    if (role == Qt::DisplayRole) return line;
    if (role == Qt::ForegroundRole) return colorOf(line);
    return {};
}

void ToolTestLogModel::append(const QString &line) {
    const int row = int(m_lines.size());
    beginInsertRows({}, row, row);
    m_lines.append(line);
    endInsertRows();
}

void ToolTestLogModel::clear() {
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

QColor ToolTestLogModel::colorOf(const QString &line) {
    switch (ToolTestSession::colorOf(line)) {
    case ToolTestSession::LineColor::Red: return QColor(0xef, 0x53, 0x50);
    case ToolTestSession::LineColor::Green: return QColor(0x66, 0xbb, 0x6a);
    case ToolTestSession::LineColor::Blue: return QColor(0x42, 0xa5, 0xf5);
    case ToolTestSession::LineColor::Orange: return QColor(0xff, 0xa7, 0x26);
    case ToolTestSession::LineColor::White: break;
    }
    return QColor(Qt::white);
}
