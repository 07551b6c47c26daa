#pragma once
// A page of the creator panel standing in for another: titled and empty where the tool's own
// page is not there yet, or with a centred progress indicator while the panel's storage is
// not yet open.

#include <QWidget>
#include <functional>

class PageBar;

class CreatorStandInPage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Empty, Progress };
    // The title is read again when the language changes.
    CreatorStandInPage(Kind kind, std::function<QString()> title, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    std::function<QString()> m_title;
    PageBar *m_bar = nullptr;
};
