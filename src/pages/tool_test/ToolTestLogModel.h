#pragma once
// The lines of the tool test log as a list model: the text, and its colour by the line's sign
// (red, green, blue, orange, else white). Lines are appended one at a time; the view builds
// only the rows on screen.

#include <QAbstractListModel>
#include <QColor>
#include <QStringList>

class ToolTestLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ToolTestLogModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void append(const QString &line);
    void clear();
    QStringList lines() const { return m_lines; }

    static QColor colorOf(const QString &line);

private:
    QStringList m_lines;
};
