#pragma once
// The top bar of a page: a leading back or close button and the title. Without an action of
// its own the lead pops the navigator that holds the bar.
//
// Object names: the bar "AppBar", the back button "BackButton", the close button
// "CloseButton" (or the name the page gives).
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

class PageBar : public QWidget {
    Q_OBJECT
public:
    enum class Lead { Back, Close, None };

    explicit PageBar(QWidget *parent, Lead lead = Lead::Back, const QString &leadName = {});

    void setOnLead(std::function<void()> action);
    QToolButton *leadButton() const { return m_lead; }

    void setTitle(const QString &title);
    QString title() const { return m_titleText; }
    QLabel *titleLabel() const { return m_title; }

private:
    QToolButton *m_lead = nullptr;
    QLabel *m_title = nullptr;
    QString m_titleText;
    std::function<void()> m_onLead;
};
