/*
 * Connects the card flows to the Roles tab and the role editor by registering callbacks under
 * string ids. Coroutine flows go through fireAndForget, so their callbacks do not await the
 * outcome; the import dialog and the JSON export are plain functions and are registered directly.
 */
#include "pages/cards/CardFeature.h"

#include "core/FireAndForget.h"
#include "pages/cards/CardEditorActions.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleListPage.h"

namespace CardFeature {

void registerFeature() {
    RoleListPage::registerAddAction(QStringLiteral("import"),
                                    [](RoleListPage &page) { fireAndForget(CardImportFlow::handleImport(&page)); });
    RoleListPage::registerAddAction(QStringLiteral("scan_qr"),
                                    [](RoleListPage &page) { fireAndForget(CardImportFlow::handleScanQR(&page)); });
    // importFromUrl rethrows its failure, which therefore ends up in fireAndForget and not in a
    // toast of that function.
    RoleListPage::setUrlImporter(
        [](RoleListPage &page, const QString &url) { fireAndForget(CardImportFlow::importFromUrl(&page, url)); });
    RoleConfigDialog::registerMenuAction(QStringLiteral("import"), &CardEditorActions::showImportDialog);
    RoleConfigDialog::registerMenuAction(QStringLiteral("export_json"), &CardEditorActions::exportAsJson);
    RoleConfigDialog::registerMenuAction(QStringLiteral("export_png"), [](RoleConfigDialog &editor) {
        // The pointer becomes a QPointer parameter kept by the coroutine, which lets the export
        // notice an editor destroyed midway.
        fireAndForget(CardEditorActions::exportAsPng(&editor));
    });
    RoleConfigDialog::registerMenuAction(QStringLiteral("export_avatar_png"), [](RoleConfigDialog &editor) {
        fireAndForget(CardEditorActions::exportAvatarAsPng(&editor));
    });
}

} // namespace CardFeature
