#pragma once
// The top bar of creator mode's pages: a back button (pops the navigator that holds the
// page), the title and room for the page's own buttons at the end.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

class CreatorPageBar : public QWidget {
    Q_OBJECT
public:
    explicit CreatorPageBar(QWidget *parent);

    void setTitle(const QString &title);
    QToolButton *backButton() const { return m_back; }
    // Adds a button at the end of the bar.
    void addTrailing(QWidget *widget);

    static QToolButton *iconButton(QWidget *parent, const QString &name, const QString &icon, const QString &tip = {});

private:
    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_row = nullptr;
};
