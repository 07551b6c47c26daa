/*
 * Keeps one check box in step with the stored chat-history sync setting. A click puts the box back
 * to m_enabled and starts change(), which checks the account when switching on, writes the value
 * and only then calls setSyncEnabled(). The box therefore moves after a successful write and stays
 * put on a refusal or an error.
 */
#include "pages/cloud/CloudServiceTab.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "services/storage/StorageService.h"
#include "services/sync/CloudSyncService.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

CloudServiceTab::CloudServiceTab(std::shared_ptr<StorageService> storage, AccountFields fields, QWidget *parent)
    : QWidget(parent), m_storage(std::move(storage)), m_fields(std::move(fields)) {
    setObjectName(QStringLiteral("CloudServiceTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const FormScreen::Body body = FormScreen::scrollBody(this);
    outer->addWidget(body.scroll);
    m_switch = new QCheckBox(body.widget);
    m_switch->setObjectName(QStringLiteral("CloudSyncSwitch"));
    // The stored state decides what the switch shows, so a refused change does not stick.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) {
        // Qt has already flipped the box when clicked arrives. With m_enabled false, a click shows
        // it on, this line turns it off again, and change(true) decides. setChecked() does not
        // emit clicked, so the handler does not call itself.
        m_switch->setChecked(m_enabled);
        fireAndForget(change(on));
    });
    body.column->addWidget(m_switch);
    body.column->addStretch(1);
    retranslate();
}

void CloudServiceTab::retranslate() { m_switch->setText(L("聊天记录同步", "Chat history sync")); }

void CloudServiceTab::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void CloudServiceTab::setSyncEnabled(bool enabled) {
    m_enabled = enabled;
    m_switch->setChecked(enabled);
}

QCoro::Task<> CloudServiceTab::change(bool on) {
    // A call that arrives while another is suspended in an await is dropped, not queued.
    if (m_changing) co_return;
    // The tab can be destroyed during an await, so members are touched afterwards only if this
    // pointer still holds.
    QPointer<CloudServiceTab> self(this);
    m_changing = true;
    m_switch->setEnabled(false);
    bool allowed = true;
    if (on) {
        const auto [address, key] = m_fields();
        allowed = co_await CloudSyncService::readyToSync(address, key);
        if (!self) co_return;
    }
    if (!allowed) {
        ToastUtils::showError(L("请先完善账号设置中的每一项", "Please complete each item in Account Settings first"));
    } else {
        try {
            co_await m_storage->settings().setCloudChatSyncEnabled(on);
        } catch (const std::exception &e) {
            allowed = false;
            if (self)
                ToastUtils::showError(L("保存失败：", "Save failed: ") + redactSecrets(QString::fromUtf8(e.what())));
        }
        if (!self) co_return;
        if (allowed) {
            setSyncEnabled(on);
            ToastUtils::showInfo(L("设置已保存", "Settings saved"));
        }
    }
    m_changing = false;
    m_switch->setEnabled(true);
}
