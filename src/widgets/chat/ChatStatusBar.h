#pragma once
// The status fields of the last reply in one line over the bottom of the message area: each
// field as "name: value", or as label and value when the value holds "label|value"; the line
// scrolls sideways when it is wider than the bar. Nothing is drawn for no fields.

#include "core/Json.h"

#include <QString>
#include <QWidget>
#include <vector>

class QScrollArea;

struct StatusBarItem {
    enum class Kind { Separator, Labelled, Plain };
    Kind kind = Kind::Plain;
    QString label; // Labelled
    QString text;  // Labelled: the value; Plain: "name: value"; Separator: "·"
};

class ChatStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatStatusBar(QWidget *parent = nullptr);

    // An ordered object of field name to text.
    void setFields(const Json &fields);
    static std::vector<StatusBarItem> items(const Json &fields);
    const std::vector<StatusBarItem> &currentItems() const { return m_items; }
    QScrollArea *area() const { return m_area; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::vector<StatusBarItem> m_items;
    QScrollArea *m_area;
    QWidget *m_row;
};
