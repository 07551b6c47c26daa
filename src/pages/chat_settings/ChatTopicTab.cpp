/*
 * Shows a short text and a button that opens the conversation's topic history through a registered
 * opener, and closes the settings page when that opener answers true. The texts are set in
 * changeEvent(), which the constructor also calls, so first build and language change share one
 * path.
 */
#include "pages/chat_settings/ChatTopicTab.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/ChatSettingsOpeners.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ChatTopicTab::ChatTopicTab(ChatSettingsHost *page, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("TopicTab"));
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, -1);
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;
    m_text = new QLabel(body);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("font-size: 14pt;"));
    column->addWidget(m_text);
    m_button = new QPushButton(body);
    m_button->setObjectName(QStringLiteral("ViewTopicHistory"));
    connect(m_button, &QPushButton::clicked, this, [this] { fireAndForget(openHistory()); });
    column->addWidget(m_button, 0, Qt::AlignLeft);
    column->addStretch(1);
    // A null event means the first fill; label and button must exist by now.
    changeEvent(nullptr);
}

void ChatTopicTab::changeEvent(QEvent *event) {
    if (!event || event->type() == QEvent::LanguageChange) {
        m_text->setText(L("在这里您可以查看和管理当前对话的历史话题。",
                          "Here you can view and manage the history of the current conversation."));
        m_button->setText(L("查看历史话题", "View topic history"));
        refresh();
    }
    // The base class reads the event, so the null call stops short of it.
    if (event) QWidget::changeEvent(event);
}

void ChatTopicTab::refresh() {
    const bool available = bool(ChatSettingsOpeners::historyOpener());
    m_button->setEnabled(available);
    m_button->setToolTip(available ? QString()
                                   : L("历史话题页面尚不可用", "The topic history page is not available yet"));
}

QCoro::Task<> ChatTopicTab::openHistory() {
    // Asked again at the click, as the button only shows the state of the last refresh.
    const auto opener = ChatSettingsOpeners::historyOpener();
    if (!opener) co_return;
    QPointer<ChatTopicTab> self(this);
    const bool loaded = co_await opener(this, m_page->model().chatId());
    // self goes first: the tab may have been destroyed during the wait, and m_page is its member.
    if (self && loaded) m_page->closePage(true);
}
