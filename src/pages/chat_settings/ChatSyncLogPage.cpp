/*
 * Shows the request log held by a shared transfers object, or a note in its place, and closes
 * itself whether it sits in a navigator or stands as its own window. The page keeps no copy of the
 * log apart from the displayed text: opening and clearing both go through refresh, which asks the
 * transfers again.
 */
#include "pages/chat_settings/ChatSyncLogPage.h"

#include "l10n/L.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/theme/MonospaceFont.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

ChatSyncLogPage::ChatSyncLogPage(std::shared_ptr<ChatCloudTransfers> transfers, QWidget *parent)
    : QWidget(parent), m_transfers(std::move(transfers)) {
    setObjectName(QStringLiteral("ChatSyncLogPage"));
    setFocusPolicy(Qt::StrongFocus); // Esc works also when the log text is hidden
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new PageBar(this);
    bar->setOnLead([this] { goBack(); });
    m_back = bar->leadButton();
    bar->titleLabel()->setObjectName(QStringLiteral("SyncLogTitle"));
    bar->setTitle(L("云同步日志", "Cloud Sync Log"));
    m_clear = bar->addAction(QStringLiteral("ClearSyncLog"), QStringLiteral("x"), L("清空日志", "Clear log"));
    connect(m_clear, &QToolButton::clicked, this, [this] { clearLog(); });
    outer->addWidget(bar);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("SyncLogText"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(MonospaceFont::font(13));
    outer->addWidget(m_text, 1);
    m_empty = new QLabel(L("没有可用的日志，请进行一次同步后再查看", "No sync log available, please sync first"), this);
    m_empty->setObjectName(QStringLiteral("SyncLogEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    outer->addWidget(m_empty, 1);

    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *back = new QShortcut(key, this);
        // The shortcuts act only while the focus is on this page or inside it, so they don't take
        // the keys from other widgets of the window.
        back->setContext(Qt::WidgetWithChildrenShortcut);
        connect(back, &QShortcut::activated, this, [this] { goBack(); });
    }
    refresh();
}

// The choice hangs on the optional, not on the text: a log that exists but is empty shows the
// blank text view and not the note.
void ChatSyncLogPage::refresh() {
    const std::optional<QString> log = m_transfers->requestLog();
    m_text->setVisible(log.has_value());
    m_empty->setVisible(!log.has_value());
    m_text->setPlainText(log.value_or(QString()));
}

void ChatSyncLogPage::clearLog() {
    m_transfers->clearRequestLog();
    refresh();
}

// A page closes once: m_closed is never reset, so a second Esc or click before the page is gone
// does nothing and cannot pop the page beneath.
void ChatSyncLogPage::goBack() {
    if (m_closed) return;
    m_closed = true;
    AppNavigator *nav = AppNavigator::of(this);
    // Popping is right only while this page is on top; otherwise another page would be removed. In
    // the other cases the page closes or hides and deletes itself.
    if (nav && nav->currentPage() == this) {
        nav->pop();
        return;
    }
    if (isWindow()) close();
    hide();
    deleteLater();
}
