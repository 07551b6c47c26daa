/*
 * Adds a translate entry to the role editor's menu and runs one translation of the role being
 * edited. translate() marks the editor as busy, asks for the language, reads the API
 * configurations and custom prompts, and then lets a RoleTranslator work on the editor's state
 * through hooks. The editor can be closed during these waits, so shown() is tested after them, and
 * finish() removes the mark before the coroutine returns. A persistent toast offers cancelling and
 * is taken down at the end.
 */
#include "pages/roles/RoleTranslateFeature.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/Preferences.h"
#include "services/roles/RolePictures.h"
#include "services/roles/RoleTranslator.h"
#include "services/roles/RoleUpdateAI.h"
#include "services/storage/StorageService.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

namespace {

const char *kRunMarker = "roleTranslationRun";

// Hides the persistent toast of a run while it is on screen (toasts shown since stay).
void hideOwnToast(const QPointer<ToastWidget> &toast) {
    if (toast && ToastUtils::host()) ToastUtils::host()->hide(toast.data());
}

} // namespace

void RoleTranslateFeature::registerFeature() {
    RoleConfigDialog::registerMenuAction(QStringLiteral("translate"), [](RoleConfigDialog &editor) {
        fireAndForget(translate(QPointer<RoleConfigDialog>(&editor)));
    });
}

QCoro::Task<std::optional<QString>> RoleTranslateFeature::askLanguage(QWidget *parent) {
    const DialogFrame::Frame frame = DialogFrame::make(parent,
                                                       {.name = QStringLiteral("roleTranslateDialog"),
                                                        .title = L("选择要翻译为的语言", "Select language to translate"),
                                                        .onOpener = true});
    QDialog *dialog = frame.dialog;
    dialog->resize(420, 0);
    auto *label = new QLabel(L("目标语言", "Target language"), dialog);
    auto *field = new QLineEdit(RoleTranslator::defaultLanguage(), dialog);
    field->setObjectName(QStringLiteral("roleTranslateLanguage"));
    field->setPlaceholderText(L("请输入目标语言", "Please enter target language"));
    label->setBuddy(field);
    frame.column->addWidget(label);
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("roleTranslateCancel"), L("取消", "Cancel"), QDialog::Rejected);
    QPushButton *confirm = frame.addButton(QStringLiteral("roleTranslateConfirm"), L("确定", "Confirm"),
                                           DialogFrame::kChecked);
    // The accent is a style sheet property: the button, already polished by its row, is polished again.
    confirm->setProperty("accent", true);
    confirm->style()->unpolish(confirm);
    confirm->style()->polish(confirm);
    // Held jointly by this coroutine and the button's handler, so the answer can still be read
    // after the dialog has been destroyed. It stays nullopt unless Confirm is pressed.
    auto text = std::make_shared<std::optional<QString>>();
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, field, text] {
        *text = field->text();
        dialog->accept();
    });
    field->selectAll();
    field->setFocus();
    // Also ends (with no text) when the editor and its dialog are destroyed unanswered.
    co_await DialogAwait::show(dialog);
    std::optional<QString> result = *text;
    co_return result;
}

QCoro::Task<> RoleTranslateFeature::translate(QPointer<RoleConfigDialog> editor) {
    if (!editor || editor->findChild<QObject *>(QString::fromLatin1(kRunMarker), Qt::FindDirectChildrenOnly)) co_return;
    // Marks the run on the editor (and goes with it), so one editor runs one translation.
    QPointer<QObject> marker = new QObject(editor);
    marker->setObjectName(QString::fromLatin1(kRunMarker));
    auto closed = std::make_shared<bool>(false);
    QObject::connect(editor, &RoleConfigDialog::closed, marker, [closed] { *closed = true; });
    // A closed editor may still exist for a while, so a living pointer is not enough; the shared
    // flag records the close signal and can outlive both editor and marker.
    auto shown = [editor, closed] { return editor && !*closed; };
    auto finish = [marker] {
        if (!marker) return;
        // deleteLater() waits for the event loop. Clearing the name at once lets a new translation
        // start before then, as the check at the top looks for the name.
        marker->setObjectName(QString());
        marker->deleteLater();
    };

    const std::optional<QString> language = co_await askLanguage(editor);
    if (!language || !shown()) {
        finish();
        co_return;
    }
    Json configs;
    try {
        StorageService storage(Preferences::instance());
        configs = co_await storage.apiConfigs().getApiConfigs();
    } catch (const std::exception &e) {
        if (shown()) ToastUtils::showError(L("翻译失败: ", "Translate failed: ") + RoleUpdateAI::errorText(e));
        finish();
        co_return;
    }
    const PromptOverrideMap overrides = co_await RoleUpdateAI::loadCustomPrompts();
    if (!shown()) {
        finish();
        co_return;
    }
    const QString prompt = RoleTranslator::buildPrompt(overrides, *language);

    auto translator = std::make_shared<RoleTranslator>();
    // The toast's button gets a weak pointer so that it does not keep the translator alive;
    // pressed after the run, it does nothing.
    std::weak_ptr<RoleTranslator> weak = translator;
    ToastUtils::showPersistent(
        L("正在翻译中，请耐心等待，请不要离开本页面...", "Translating, please wait and do not leave this page..."),
        L("取消翻译", "Cancel translation"), [weak] {
            if (auto t = weak.lock()) t->cancel();
        });
    // Read straight after showPersistent, so that current() is this run's toast; hideOwnToast can
    // then leave later toasts alone.
    QPointer<ToastWidget> toast = ToastUtils::host() ? ToastUtils::host()->current() : nullptr;
    // A closed editor ends the run at its next check; its toast goes at once.
    QObject::connect(editor, &RoleConfigDialog::closed, marker, [toast] { hideOwnToast(toast); });

    RoleTranslator::Hooks hooks;
    // Looks the state up anew on each call, because a pointer kept from before could belong to an
    // editor that is gone. After a close it gives nullptr.
    hooks.state = [editor, shown]() -> RoleEditorState * { return shown() ? &editor->state() : nullptr; };
    hooks.refresh = [editor] {
        if (editor) editor->refreshForm();
    };
    hooks.failed = [](const QString &label, const QString &error) {
        ToastUtils::showError(L("翻译失败: ", "Translate failed: ") + label + QStringLiteral(" - ") + error);
    };
    const RoleTranslator::Outcome outcome = co_await translator->run(RolePictures::activeConfig(configs), prompt, hooks);
    // With the editor gone there is no result to announce, so only this run's own toast is
    // removed.
    if (!shown()) {
        hideOwnToast(toast);
        finish();
        co_return;
    }
    ToastUtils::hideCurrentSnackBar();
    // Translated is the one outcome reported as success; for others the cancelled text is shown.
    ToastUtils::showInfo(outcome == RoleTranslator::Outcome::Translated ? L("翻译成功", "Translate success")
                                                                        : L("翻译已取消", "Translate canceled"));
    finish();
}
