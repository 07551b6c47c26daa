#pragma once
// The role editor's card entries: the exports of its current, unsaved fields (a JSON card,
// a PNG card on the background, a PNG card on the avatar) and the import dialog. Each export
// reports by toast; reveal and toast happen only while the editor is still open.
#include <QCoro/QCoroTask>
#include <QPointer>

class RoleConfigDialog;

namespace CardEditorActions {

void exportAsJson(RoleConfigDialog &editor);
QCoro::Task<> exportAsPng(QPointer<RoleConfigDialog> editor);
QCoro::Task<> exportAvatarAsPng(QPointer<RoleConfigDialog> editor);
void showImportDialog(RoleConfigDialog &editor);

} // namespace CardEditorActions
