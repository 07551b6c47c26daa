/*
 * Gives a chat page its rewrite and undo session. attach() builds the session from the page's and
 * pipeline's stores, hands it a sink, links it into the pipeline's hooks and binds the regenerate
 * and undo commands to its coroutines. Control then runs from a command into the session, which
 * calls back through the sink for dialogs, the resend, the abort and the rollback. The sink looks
 * up the page or pipeline anew on each call and answers with a refusal, an empty value or nothing
 * once it is gone.
 */
#include "pages/chat_page/RewriteUndoFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatUnitSink.h"
#include "pages/chat_page/RewriteDialog.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/rewrite/ChatRewriteSession.h"
#include "widgets/dialogs/DialogAwait.h"

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// One key for two tables: the registry entry and the pipeline's undo link are both filed under it.
const QString RewriteUndoFeature::kName = QStringLiteral("rewrite");

namespace {

// The dialogs are the page's; the send, the abort, the rollback and the active event the
// pipeline's.
class RewriteSink : public ChatUnitSink<ChatRewriteSink> {
public:
    using ChatUnitSink::ChatUnitSink;

    QCoro::Task<std::optional<ChatRewriteChoice>> askRewrite(ChatRewriteOffer offer) override {
        QPointer<ChatDetailPage> page = m_page;
        // A page that is gone counts as a declined question. The two dialogs below follow the same
        // rule with false and Cancel, so the session gets an ordinary refusal and needs no
        // separate case for a closed page.
        if (!page) co_return std::nullopt;
        co_return co_await RewriteDialog::ask(page, offer);
    }
    QCoro::Task<bool> confirmUndo() override {
        QPointer<ChatDetailPage> page = m_page;
        if (!page) co_return false;
        co_return co_await RewriteUndoFeature::confirmUndo(page);
    }
    QCoro::Task<ChatUndoBackup::Action> askRestore() override {
        QPointer<ChatDetailPage> page = m_page;
        if (!page) co_return ChatUndoBackup::Action::Cancel;
        co_return co_await RewriteUndoFeature::askRestore(page);
    }
    // Resends the text through the ordinary sendMessage() path with the rewrite flag set, then
    // reads the outcome back from the pipeline, since the send itself hands over no id here. An
    // empty result means that the pipeline was gone or that no reply was stored.
    QCoro::Task<QString> sendRewrite(QString userText, std::optional<QString> instruction) override {
        // This strong reference stays in the coroutine frame across the await below, so the
        // pipeline can still be asked for the reply id after the send, even if its other owners
        // let go meanwhile.
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        if (!pipeline) co_return QString();
        SendOptions options;
        options.rewrite = true;
        options.extraContext = std::move(instruction);
        Outgoing outgoing{std::move(userText), {}, false};
        co_await pipeline->sendMessage(std::move(outgoing), std::move(options));
        const QString replyId = pipeline->lastStoredReplyId();
        // No reply was stored: the send is no rewrite any more.
        if (replyId.isEmpty()) pipeline->clearRewriteRequest();
        co_return replyId;
    }
    QCoro::Task<> abortRequest() override {
        // The pointer declared in the condition lives until the if statement ends, which keeps the
        // pipeline alive through the co_await.
        if (const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock()) co_await pipeline->abortCurrentRequest();
    }
    void rollBack(const QString &replyId, const std::optional<QString> &userText, const QString &userRowId) override {
        if (const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock())
            pipeline->handleRollback(replyId, userText, userRowId);
    }
    std::optional<Json> activeEvent() const override {
        const std::shared_ptr<ChatPipeline> pipeline = m_pipeline.lock();
        return pipeline ? pipeline->getActiveEvent() : std::nullopt;
    }
};

} // namespace

void RewriteUndoFeature::registerFeature() { ChatFeatureRegistry::registerFeature(kName, &RewriteUndoFeature::attach); }

QCoro::Task<bool> RewriteUndoFeature::confirmUndo(QWidget *parent) {
    // The question belongs to the top-level window, not to the widget that asked. A null parent is
    // accepted and gives a dialog without a parent.
    QWidget *window = parent ? parent->window() : nullptr;
    co_return co_await DialogAwait::ask(
        window, QStringLiteral("undoConfirmDialog"), L("确认撤销？", "Confirm undo?"),
        L("本次生成的内容将丢失，您的输入将回填到输入框", "This will delete the last AI reply. "), L("取消", "Cancel"),
        L("撤销", "Undo"));
}

QCoro::Task<ChatUndoBackup::Action> RewriteUndoFeature::askRestore(QWidget *parent) {
    // The codes start at 2 because QDialog::Rejected is 0 and QDialog::Accepted is 1. A plain
    // dismissal therefore matches neither test after the await and ends as Cancel.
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
        // Drops the handlers already attached to the button, so that a click closes the dialog
        // with kRestore alone and not first with some other result.
        restore->disconnect();
        QObject::connect(restore, &QPushButton::clicked, dialog, [dialog] { dialog->done(kRestore); });
        auto *remove = new QPushButton(L("删除回滚备份", "Delete undo backup"), dialog);
        remove->setObjectName(QStringLiteral("undoRestoreDialogDelete"));
        QObject::connect(remove, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDelete); });
        // Cancel, Delete undo backup, Restore: the box lays out by role, so the three go in by hand.
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("undoRestoreDialogNo"));
        // removeButton() takes a button out of the box without deleting it, so the same pointer
        // can be added again under a new role.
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
    ChatRewriteSession::Stores stores;
    stores.messages = page.messageManager();
    stores.data = pipeline.dataSource();
    stores.memory = pipeline.messageStore();
    // QPointer watches the session without owning it. The command lambdas below copy it and do
    // nothing once the session is deleted.
    QPointer<ChatRewriteSession> session(new ChatRewriteSession(std::move(stores), pipeline.busyState(),
                                                                page.messageModel(),
                                                                std::make_shared<RewriteSink>(page, pipeline), &page));
    // The send tells the session when it starts; the reply's follow-ups reach its undo state,
    // its state backup and its rewrite.
    pipeline.hooks().setUndoLink(kName, session, session);
    // A command handler is a plain function and cannot await, so the session's coroutine is
    // started and left to finish by itself.
    page.commands().set(ChatCommands::kRegenerate, [session] {
        if (session) fireAndForget(session->regenerateAIResponse());
    });
    page.commands().setText(ChatCommands::kUndo, [session](const QString &messageId) {
        if (session) fireAndForget(session->confirmAndUndo(messageId));
    });
}
