#include "pages/chat_page/RewriteUndoFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/RewriteDialog.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatRewriteSession.h"
#include "widgets/dialogs/DialogAwait.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

const QString RewriteUndoFeature::kName = QStringLiteral("rewrite");

void RewriteUndoFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &RewriteUndoFeature::attach); }

QCoro::Task<bool> RewriteUndoFeature::confirmUndo(QWidget *parent) {
    QWidget *window = parent ? parent->window() : nullptr;
    co_return co_await DialogAwait::ask(
        window, QStringLiteral("undoConfirmDialog"), L("确认撤销？", "Confirm undo?"),
        L("本次生成的内容将丢失，您的输入将回填到输入框", "This will delete the last AI reply. "), L("取消", "Cancel"),
        L("撤销", "Undo"));
}

QCoro::Task<ChatUndoBackup::Action> RewriteUndoFeature::askRestore(QWidget *parent) {
    constexpr int kDelete = 2;
    constexpr int kRestore = 3;
    QDialog *dialog = DialogAwait::makeQuestion(
        parent ? parent->window() : nullptr, QStringLiteral("undoRestoreDialog"),
        L("恢复回滚备份？", "Restore undo backup?"),
        L("是否恢复长期记忆和记事本数据？数据将回滚到本次请求发送前。",
          "Restorable data is detected in the undo backup. If restored, data will be rolled back to before this "
          "request was sent."),
        L("取消", "Cancel"), L("恢复", "Restore"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    auto *restore = dialog->findChild<QPushButton *>(QStringLiteral("undoRestoreDialogYes"));
    if (buttons && restore) {
        restore->disconnect();
        QObject::connect(restore, &QPushButton::clicked, dialog, [dialog] { dialog->done(kRestore); });
        auto *remove = new QPushButton(L("删除回滚备份", "Delete undo backup"), dialog);
        remove->setObjectName(QStringLiteral("undoRestoreDialogDelete"));
        QObject::connect(remove, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDelete); });
        // Cancel, Delete undo backup, Restore: the box lays out by role, so the three go in by hand.
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("undoRestoreDialogNo"));
        buttons->removeButton(cancel);
        buttons->removeButton(restore);
        buttons->addButton(cancel, QDialogButtonBox::ActionRole);
        buttons->addButton(remove, QDialogButtonBox::ActionRole);
        buttons->addButton(restore, QDialogButtonBox::ActionRole);
    }
    const int result = co_await DialogAwait::show(dialog);
    if (result == kRestore) co_return ChatUndoBackup::Action::Restore;
    if (result == kDelete) co_return ChatUndoBackup::Action::DeleteBackup;
    co_return ChatUndoBackup::Action::Cancel;
}

void RewriteUndoFeature::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    QPointer<ChatDetailPage> owner(&page);
    ChatRewriteSession::Prompts prompts;
    prompts.rewrite =
        [owner](ChatRewriteSession::RewriteOffer offer) -> QCoro::Task<std::optional<ChatRewriteSession::RewriteChoice>> {
        if (!owner) co_return std::nullopt;
        co_return co_await RewriteDialog::ask(owner, offer);
    };
    prompts.confirmUndo = [owner]() -> QCoro::Task<bool> {
        if (!owner) co_return false;
        co_return co_await confirmUndo(owner);
    };
    prompts.restoreBackup = [owner]() -> QCoro::Task<ChatUndoBackup::Action> {
        if (!owner) co_return ChatUndoBackup::Action::Cancel;
        co_return co_await askRestore(owner);
    };
    QPointer<ChatRewriteSession> session(
        new ChatRewriteSession(pipeline.shared_from_this(), page.messageManager(), std::move(prompts), &page));
    session->install();
    page.commands().set(ChatCommands::kRegenerate, [session] {
        if (session) fireAndForget(session->regenerateAIResponse());
    });
    page.commands().setText(ChatCommands::kUndo, [session](const QString &messageId) {
        if (session) fireAndForget(session->confirmAndUndo(messageId));
    });
}
