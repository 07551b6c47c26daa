#pragma once
// The card imports of the Roles tab: from a picked PNG or JSON file, a scanned code or an
// address (the home page's role import). Every flow that finds a card ends in the opening
// step: the card's world book is offered as a knowledge book, then the role editor opens
// filled from the card, and each of its saves goes into the tab's list (by id, else name,
// else first). Nothing is stored before the editor saves.
//
// The steps that throw report through their caller: the flows started by the add sheet show
// one error toast each ("Process PNG file error: " …); importFromUrl lets the failure reach
// the handler of uncaught asynchronous errors.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class RoleListPage;

namespace CardImportFlow {

// The add sheet's "Import" entry: the file picker (".png" and ".json", by extension in any
// case; other files do nothing), then the PNG or JSON flow.
QCoro::Task<> handleImport(QPointer<RoleListPage> page);
// The add sheet's "Scan QR" entry: the scanning page, then the URL flow with its value.
QCoro::Task<> handleScanQR(QPointer<RoleListPage> page);
// RoleListPage::importFromUrl: the URL flow; a failure escapes as "Exception: " + message.
QCoro::Task<> importFromUrl(QPointer<RoleListPage> page, QString address);

// The readers; each throws on failure (RoleError for its own, else the cause). A card is read
// whole (CardReader::roleFields: its shape and bounds) before the same-name question, so a
// card that cannot be imported is refused without asking. Each reader asks that question
// (CardReader::duplicateCheckName against the listed roles) before the opening step: before
// the world book is offered and the editor opens.
QCoro::Task<> processPngFile(QPointer<RoleListPage> page, QString file);
QCoro::Task<> processJsonFile(QPointer<RoleListPage> page, QString file);
QCoro::Task<> processUrlResource(QPointer<RoleListPage> page, QString address);

struct OpenOptions {
    // The card's picture (`imported_image`), cropped by the editor into the avatar.
    std::optional<QString> picture;
    // The id of the stored role that the user chose to overwrite.
    std::optional<QString> storedId;
    // Called after each save of the editor, with the saved role.
    std::function<void(const Json &role)> onSaved;
    // What must last as long as the import and no longer (the browser's temporary picture):
    // held by the editor until it is destroyed, or let go when this step ends without
    // opening it (the page gone, a failure).
    std::shared_ptr<const void> heldWhileOpen;
};
// The opening step: waits for the tab's first load (throws when the list cannot be read),
// reads the card's fields (throws CardFormatError), offers a V2/V3 card's world book, then
// opens the editor without waiting for it.
QCoro::Task<> openRoleConfigWithImportedData(QPointer<RoleListPage> page, Json card, OpenOptions options = {});
// Offers the world book of a card's `data` and imports it as a knowledge book; reports its
// own outcome by toast and dialog and never throws.
QCoro::Task<> handleCharacterBook(QPointer<QWidget> context, Json data);

// The role editor as the opening step opens it; tests put a recording fake here (an empty
// function restores RoleConfigDialog::open).
using EditorOpener =
    std::function<void(QWidget *context, const Json &initialRole, std::function<void(const Json &role)> onSave)>;
void setEditorForTests(EditorOpener opener);

} // namespace CardImportFlow
