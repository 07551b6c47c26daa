#pragma once
// The bar across the top of a full page: a back arrow (also Alt+Left) that takes the page off
// the navigator holding it, or closes the page's window where no navigator holds it; the
// title; icon actions at the right end.

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

class PageTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit PageTitleBar(const QString &title, QWidget *parent);

    // A flat icon button (a Feather icon) after the title and the actions added before it.
    QToolButton *addAction(const QString &featherIcon, const QString &toolTip, const QString &objectName);
    QToolButton *backButton() const { return m_back; }
    QLabel *titleLabel() const { return m_title; }

    // What the back arrow does: pops the page when it is its navigator's top page (a page
    // below it does nothing), and closes the bar's window where no navigator holds it.
    void goBack();

private:
    QToolButton *m_back = nullptr;
    QLabel *m_title = nullptr;
};
