#pragma once
// The notice a web view shows once the render process of its page has ended (it crashed, was
// killed, ran out of memory): the page cannot draw any more, and the rest of the application
// goes on. The notice takes the view's place: watch() hides the view and shows the notice when
// the page's process ends, and a new load of the page (a reload starts a new process) shows
// the view again. The owner places the notice where the view is (the same layout, or the same
// geometry).
//
// Object names: "webProcessNotice", its texts "webProcessNoticeTitle" and "webProcessNoticeHint".

#include <QPointer>
#include <QWidget>
#include <functional>

class EmptyState;
class QWebEnginePage;

class WebProcessNotice : public QWidget {
    Q_OBJECT
public:
    // `nextStep` gives the line that says how to go on in this view (read in the language of
    // the moment the notice shows).
    WebProcessNotice(std::function<QString()> nextStep, QWidget *parent = nullptr);

    // Follows `page` shown in `view` (both may go first). A page watched before is let go.
    void watch(QWebEnginePage *page, QWidget *view);
    // The view's page has lost its process and the notice stands in its place.
    bool isShown() const { return m_shown; }
    // Back to the view (the owner loads something new, or leaves the view).
    void dismiss();

signals:
    void shownChanged(bool shown);

protected:
    void changeEvent(QEvent *event) override;

private:
    void onProcessEnded(int status, int exitCode);
    void retranslate();

    std::function<QString()> m_nextStep;
    EmptyState *m_state = nullptr;
    QPointer<QWebEnginePage> m_page;
    QPointer<QWidget> m_view;
    QMetaObject::Connection m_ended;
    QMetaObject::Connection m_started;
    bool m_shown = false;
};
