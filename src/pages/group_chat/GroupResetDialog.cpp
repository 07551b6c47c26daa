/*
 * Asks for a typed word before it lets a reset go ahead. It only closes as accepted; clearing the
 * conversation is left to whoever opened it. Both ways of asking, the button and a direct call to
 * tryReset(), go through the same check.
 */
#include "pages/group_chat/GroupResetDialog.h"

#include "l10n/L.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

GroupResetDialog::GroupResetDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("groupResetDialog"));
    setWindowTitle(L("确认重置", "Confirm Reset"));
    const QString prompt = L("请输入\"reset\"以确认重置对话：",
                             "Please enter \"reset\" to confirm reset the conversation:");
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(prompt, this);
    label->setObjectName(QStringLiteral("groupResetPrompt"));
    layout->addWidget(label);
    m_word = new QLineEdit(this);
    m_word->setObjectName(QStringLiteral("groupResetWord"));
    m_word->setPlaceholderText(prompt);
    layout->addWidget(m_word);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    // ActionRole does not make the button box emit accepted(), so a click cannot skip the check in
    // tryReset().
    QPushButton *reset = buttons->addButton(L("重置", "Reset"), QDialogButtonBox::ActionRole);
    cancel->setObjectName(QStringLiteral("groupResetCancel"));
    reset->setObjectName(QStringLiteral("groupResetConfirm"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(reset, &QPushButton::clicked, this, [this] { tryReset(); });
    layout->addWidget(buttons);
}

// The comparison is case-sensitive and does no trimming, so "Reset" and "reset " both fail. The
// word is the same in both languages.
bool GroupResetDialog::tryReset() {
    if (m_word->text() != QLatin1String("reset")) {
        ToastUtils::showWarning(L("聊天记录重置失败", "Chat record reset failed"));
        return false;
    }
    accept();
    return true;
}
