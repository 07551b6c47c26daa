#include "pages/chat_settings/ChatSyncLogPage.h"

#include "l10n/L.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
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
    const auto &colors = AppTheme::colors();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("AppBar"));
    auto *row = new QHBoxLayout(bar);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("BackButton"));
    m_back->setIcon(AppIcons::feather(QStringLiteral("arrow-left"), colors.onSurface));
    m_back->setAutoRaise(true);
    m_back->setToolTip(L("返回", "Back"));
    connect(m_back, &QToolButton::clicked, this, [this] { goBack(); });
    row->addWidget(m_back);
    auto *title = new QLabel(L("云同步日志", "Cloud Sync Log"), bar);
    title->setObjectName(QStringLiteral("SyncLogTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16pt;"));
    row->addWidget(title, 1);
    m_clear = new QToolButton(bar);
    m_clear->setObjectName(QStringLiteral("ClearSyncLog"));
    m_clear->setIcon(AppIcons::feather(QStringLiteral("x"), colors.onSurface));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(L("清空日志", "Clear log"));
    connect(m_clear, &QToolButton::clicked, this, [this] { clearLog(); });
    row->addWidget(m_clear);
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
        back->setContext(Qt::WidgetWithChildrenShortcut);
        connect(back, &QShortcut::activated, this, [this] { goBack(); });
    }
    refresh();
}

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

void ChatSyncLogPage::goBack() {
    if (m_closed) return;
    m_closed = true;
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) {
        nav->pop();
        return;
    }
    if (isWindow()) close();
    hide();
    deleteLater();
}
