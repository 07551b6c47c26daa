#pragma once
// The lines of the tool test log as a list model. Each entry is shown as one row per line
// of its text (an entry of several lines keeps its colour on all of them), so every row has
// the same height and the view lays out and paints only the rows on screen, however long
// the log. The colour follows the entry's sign: red, green, blue, orange, else white.

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QStringList>

class ToolTestLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ToolTestLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void append(const QString &entry);
    void clear();
    // The entries as appended.
    QStringList lines() const { return m_entries; }

    static QColor colorOf(const QString &entry);

private:
    struct Row {
        QString text;
        QColor color;
    };
    QStringList m_entries;
    QList<Row> m_rows;
};
