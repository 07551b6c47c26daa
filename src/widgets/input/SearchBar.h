#pragma once
// The search field a list opens under its bar: a search mark at its start, a close button at
// its end; it slides open in 200 ms (at once when the desktop wants no animations), starts
// empty and takes the focus; Esc or the close button closes it and empties it. The list
// hears every change of the text (the empty text when it closes).
//
// Object names: the bar "<prefix>SearchBar", the field "<prefix>SearchField", the close
// button "<prefix>SearchClose".

#include <QString>
#include <QWidget>

class QLineEdit;
class QPropertyAnimation;
class QToolButton;

class SearchBar : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(const QString &prefix, QWidget *parent = nullptr);

    void setPlaceholder(const QString &text);
    void showSearch();
    void hideSearch();
    bool isOpen() const { return m_open; }
    QString text() const;
    QLineEdit *field() const { return m_field; }

    static constexpr int kSlideMs = 200;

signals:
    void textChanged(const QString &text);
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void slide(bool show);

    QLineEdit *m_field = nullptr;
    QToolButton *m_close = nullptr;
    QPropertyAnimation *m_anim = nullptr;
    bool m_open = false;
};
