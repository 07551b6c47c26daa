/*
 * Turns the editor's current fields into a card file, then reveals that file and reports by toast.
 * The JSON export runs through in one go; the PNG exports are coroutines that hold the editor by
 * QPointer and check it again after each wait. Exceptions from the export steps are caught here
 * and become error toasts, since the menu entries do not await a result.
 */
#include "pages/cards/CardEditorActions.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/cards/CardPasteDialog.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/FilePicker.h"
#include "services/cards/CardExport.h"
#include "services/roles/RolePictures.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/SystemOpenUtils.h"
#include "widgets/toast/ToastUtils.h"

#include <QFileInfo>

namespace CardEditorActions {

namespace {
QString fileNameOf(const QString &path) { return QFileInfo(path).fileName(); }
} // namespace

void exportAsJson(RoleConfigDialog &editor) {
    try {
        const RoleEditorState &state = editor.state();
        const QString path = CardExport::exportJson(CardExport::cardOf(state), state.name);
        fireAndForget(SystemOpenUtils::revealFile(path));
        ToastUtils::showInfo(L("角色卡已导出到: ", "Role card exported to: ") + fileNameOf(path));
    } catch (const std::exception &e) {
        ToastUtils::showError(L("导出角色卡失败: ", "Export role card failed: ") + RolePictures::errorText(e));
    }
}

QCoro::Task<> exportAsPng(QPointer<RoleConfigDialog> editor) {
    if (!editor) co_return;
    QString failure;
    try {
        // `state` is read only while the export call is being set up; after the wait the editor
        // may be gone, so only `path` is used.
        const RoleEditorState &state = editor->state();
        const QString path = co_await CardExport::exportPng(CardExport::cardOf(state), state.name, state.backgroundFile);
        // An editor closed during the wait ends this quietly: the export has finished, but nothing
        // is revealed or announced.
        if (!editor) co_return;
        fireAndForget(SystemOpenUtils::revealFile(path));
        ToastUtils::showInfo(L("PNG 角色卡片导出成功: ", "PNG role card exported successfully: ") + fileNameOf(path));
    } catch (const std::exception &e) {
        failure = RolePictures::errorText(e);
    }
    if (!failure.isEmpty() && editor)
        ToastUtils::showError(L("导出 PNG 角色卡片失败: ", "Failed to export PNG role card: ") + failure);
}

QCoro::Task<> exportAvatarAsPng(QPointer<RoleConfigDialog> editor) {
    if (!editor) co_return;
    if (editor->state().avatarFile.isEmpty()) {
        ToastUtils::showWarning(L("请先选择头像图片", "Please select avatar image first"));
        co_return;
    }
    QString failure;
    try {
        const RoleEditorState &state = editor->state();
        // Copied before the wait, because the suggested file name is built after it, when `state`
        // may no longer be valid.
        const QString name = state.name;
        const QByteArray bytes = co_await CardExport::avatarCard(CardExport::cardOf(state), state.avatarFile);
        if (!editor) co_return;
        const QString suggested = CardExport::suggestedAvatarName(name);
        // The card is built before the user is asked for a place, so a failed build never opens
        // the save dialog.
        const QString target = FilePicker::instance().saveFile(
            editor->window(), L("保存头像角色卡片", "Save Avatar Role Card"), suggested, QStringLiteral("PNG (*.png)"));
        // An empty target means no file was chosen: nothing is written and no toast appears.
        if (target.isEmpty() || !editor) co_return;
        StorageFiles::writeAtomically(target, bytes);
        fireAndForget(SystemOpenUtils::revealFile(target));
        ToastUtils::showInfo(L("头像角色卡片导出成功: ", "Avatar role card exported successfully: ") + suggested);
    } catch (const std::exception &e) {
        failure = RolePictures::errorText(e);
    }
    if (!failure.isEmpty() && editor)
        ToastUtils::showError(L("导出头像角色卡片失败: ", "Failed to export avatar role card: ") + failure);
}

void showImportDialog(RoleConfigDialog &editor) { CardPasteDialog::open(editor); }

} // namespace CardEditorActions
