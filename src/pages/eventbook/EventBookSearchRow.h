#pragma once
// The search row under the app bar of the event book library and editor: a one-line field
// with a search icon, its hint and a close button. Opening focuses the field; closing (the
// button or Esc) empties the text. Every change of the text is reported.

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

class EventBookSearchRow : public QWidget {
    Q_OBJECT
public:
    explicit EventBookSearchRow(const QString &objectName, QWidget *parent = nullptr);

    void setHint(const QString &hint);
    void open();
    void close();
    bool isOpen() const { return m_open; }
    QString text() const;

signals:
    void textChanged(const QString &text);
    void openChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field = nullptr;
    QToolButton *m_close = nullptr;
    bool m_open = false;
};
