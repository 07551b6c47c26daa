#pragma once
// The top bar of the pages opened from a chat page: a back button (Esc), a title or a
// widget in its place, and actions at the right. Back closes the page on its navigator.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QToolButton;

class ToolsPageBar : public QWidget {
    Q_OBJECT
public:
    ToolsPageBar(QWidget *page, const QString &title, QWidget *parent);
    void setTitleWidget(QWidget *widget);
    void addAction(QWidget *action);
    QLabel *titleLabel() const { return m_title; }

    // Pops the page when it is its navigator's top page, else deletes it.
    static void closePage(QWidget *page);

private:
    QWidget *m_page;
    QHBoxLayout *m_row = nullptr;
    QLabel *m_title = nullptr;
};
