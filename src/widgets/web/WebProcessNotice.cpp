/*
 * Swaps a web view for a message when its page's render process ends, and swaps back when a load
 * starts. watch() connects two page signals to onProcessEnded() and dismiss(), which set the
 * visibility of view and notice in opposite ways. Both go through m_shown, so shownChanged is
 * emitted only when the state really flips.
 */
#include "widgets/web/WebProcessNotice.h"

#include "l10n/L.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/rows/EmptyState.h"
#include "widgets/theme/AppTheme.h"

#include <QDebug>
#include <QEvent>
#include <QVBoxLayout>
#include <QWebEnginePage>

WebProcessNotice::WebProcessNotice(std::function<QString()> nextStep, QWidget *parent)
    : QWidget(parent), m_nextStep(std::move(nextStep)) {
    setObjectName(QStringLiteral("webProcessNotice"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    EmptyState::Options o;
    o.name = QStringLiteral("webProcessNoticeState");
    o.icon = AppIcons::material(QStringLiteral("error"), AppTheme::colors().onSurfaceVariant, 64);
    o.textName = QStringLiteral("webProcessNoticeTitle");
    o.hintName = QStringLiteral("webProcessNoticeHint");
    m_state = EmptyState::make(this, o);
    column->addWidget(m_state);
    // Needs m_state, and already calls nextStep here, so the callback must be usable during
    // construction.
    retranslate();
    hide();
}

void WebProcessNotice::watch(QWebEnginePage *page, QWidget *view) {
    // The order matters: the old page's signals are cut first, then dismiss() runs while m_view is
    // still the old view, so that one becomes visible again before it is replaced. A null page
    // stops here, with nothing connected.
    disconnect(m_ended);
    disconnect(m_started);
    dismiss();
    m_page = page;
    m_view = view;
    if (!page) return;
    m_ended = connect(page, &QWebEnginePage::renderProcessTerminated, this,
                      [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                          onProcessEnded(int(status), exitCode);
                      });
    // A new load starts a new render process: the page draws again.
    m_started = connect(page, &QWebEnginePage::loadStarted, this, &WebProcessNotice::dismiss);
}

void WebProcessNotice::onProcessEnded(int status, int exitCode) {
    qWarning().noquote() << QStringLiteral("A web page's render process ended (status %1, exit code %2); its view "
                                           "shows a notice instead")
                                .arg(status)
                                .arg(exitCode);
    retranslate();
    if (m_view) m_view->hide();
    show();
    raise();
    // exchange() returns the old value: a second end while the notice is up gives true and emits
    // nothing. m_shown is already set when the signal goes out, so a slot reading isShown() sees
    // the new state.
    if (!std::exchange(m_shown, true)) emit shownChanged(true);
}

void WebProcessNotice::dismiss() {
    hide();
    if (m_view) m_view->show();
    if (std::exchange(m_shown, false)) emit shownChanged(false);
}

void WebProcessNotice::retranslate() {
    const QString next = m_nextStep ? m_nextStep() : QString();
    QString hint = L("它的网页进程已结束，应用的其他部分不受影响。",
                     "Its web process ended; the rest of the application is not affected.");
    if (!next.isEmpty()) hint += L("", " ") + next;
    m_state->setTexts(L("此页面已停止运行", "This page stopped working"), hint);
}

void WebProcessNotice::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
