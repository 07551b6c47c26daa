/*
 * Shows a settings page with one switch for group chat, backed by the stored preferences. The
 * constructor builds a two-page stack, a busy bar at index 0 and the switch card at index 1, then
 * starts loading the stored value. When it arrives, the switch is set, the card replaces the busy
 * bar and ready() is emitted. A later click saves the new value first and moves the switch once
 * the save has returned. Both coroutines run detached from their caller, so each checks that the
 * page still exists after its wait.
 */
#include "pages/settings/about/LabSettingsPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/storage/StorageService.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

LabSettingsPage::LabSettingsPage(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LabSettingsPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new PageBar(this);
    outer->addWidget(m_bar);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    auto *loading = new QWidget(m_stack);
    auto *spin = new QVBoxLayout(loading);
    auto *busy = new QProgressBar(loading);
    busy->setObjectName(QStringLiteral("LabLoading"));
    // An equal minimum and maximum of 0 puts a QProgressBar into its busy state, with no
    // percentage.
    busy->setRange(0, 0);
    busy->setMaximumWidth(160);
    spin->addWidget(busy, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    auto *body = new QWidget(m_stack);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    m_heading = new QLabel(body);
    m_heading->setObjectName(QStringLiteral("LabHeading"));
    m_heading->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold;"));
    column->addWidget(m_heading);
    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("LabCard"));
    card->setStyleSheet(QStringLiteral("#LabCard { background: %1; border-radius: 12px; }")
                            .arg(AppTheme::colors().surfaceContainerHigh.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    auto *texts = new QVBoxLayout;
    m_title = new QLabel(card);
    m_title->setObjectName(QStringLiteral("LabGroupChatTitle"));
    m_title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_subtitle = new QLabel(card);
    m_subtitle->setObjectName(QStringLiteral("LabGroupChatSubtitle"));
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color: grey;"));
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_switch = new QCheckBox(card);
    m_switch->setObjectName(QStringLiteral("LabGroupChatSwitch"));
    // Written first, then shown.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        // The box has already flipped itself when clicked arrives, so it is turned back until the
        // save is done. From off, a click gives on = true, the box returns to off, and
        // setGroupChat(true) turns it on. setChecked does not emit clicked, so this cannot loop.
        m_switch->setChecked(!on);
        fireAndForget(setGroupChat(on));
    });
    row->addWidget(m_switch);
    column->addWidget(card);
    column->addStretch(1);
    m_stack->addWidget(body);

    retranslate();
    // Started last, because the coroutine uses m_switch and m_stack.
    fireAndForget(initStorageService());
}

QCoro::Task<> LabSettingsPage::initStorageService() {
    QPointer<LabSettingsPage> self(this);
    StorageService storage(Preferences::instance());
    const bool on = co_await storage.settings().getGroupChatEnabled();
    if (!self) co_return;
    m_switch->setChecked(on);
    m_stack->setCurrentIndex(1);
    // Set before the signal, so a slot that asks isReady() already gets true.
    m_ready = true;
    emit ready();
}

QCoro::Task<> LabSettingsPage::setGroupChat(bool on) {
    QPointer<LabSettingsPage> self(this);
    // The local service lives in the coroutine frame and so lasts through the wait below.
    StorageService storage(Preferences::instance());
    co_await storage.settings().saveGroupChatEnabled(on);
    if (self) m_switch->setChecked(on);
}

void LabSettingsPage::retranslate() {
    m_bar->setTitle(L("实验室设置", "Lab Settings"));
    m_heading->setText(L("实验室设置", "Lab Settings"));
    m_title->setText(L("群聊功能", "Group Chat"));
    m_subtitle->setText(
        L("开启后可以创建包含多个角色的群聊", "Enable group chat, you can create group chats with multiple roles"));
}

void LabSettingsPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}
