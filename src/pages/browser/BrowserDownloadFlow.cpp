/*
 * Sorts downloaded bytes by file name and media type, then either imports a card or writes the
 * bytes to the documents folder. handleDownloadRequest fetches and names the data before handing
 * it to processDownloadedData, which also accepts bytes already at hand. A card is checked before
 * the user is asked; a yes leads to importCard, which waits for the Roles tab's list, settles a
 * name clash and opens the editor, while a no falls through to the plain save. Failures travel as
 * exceptions, and widgets are held by QPointer because they may close during a wait.
 */
#include "pages/browser/BrowserDownloadFlow.h"

#include "l10n/L.h"
#include "pages/cards/CardDialogs.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/roles/RoleListPage.h"
#include "services/app/StartupSequence.h"
#include "services/browser/DownloadNames.h"
#include "services/browser/DownloadedData.h"
#include "services/browser/TemporaryPng.h"
#include "services/roles/RoleRecord.h"
#include "utils/cards/CardPngScan.h"
#include "utils/cards/CardReader.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/toast/ToastUtils.h"

#include <QCoro/QCoroSignal>
#include <QWidget>
#include <memory>

namespace BrowserDownloadFlow {

namespace {

QWidget *windowOf(const QPointer<QWidget> &context) { return context ? context->window() : nullptr; }

QCoro::Task<bool> askImport(QPointer<QWidget> context) {
    co_return co_await DialogAwait::ask(
        windowOf(context), QStringLiteral("browserImportDialog"), L("导入角色卡", "Import role card"),
        L("从文件导入角色配置，支持角色卡V1/V2、PNG/JSON格式",
          "Import role configuration from file, support role card V1/V2, PNG/JSON format"),
        L("取消", "Cancel"), L("导入", "Import"));
}

// The Roles tab, its list read.
QCoro::Task<QPointer<RoleListPage>> loadedRoles() {
    QPointer<RoleListPage> page = RoleListPage::mounted();
    if (!page) throw DownloadError(L("角色列表未打开", "The role list is not open"));
    // Tested again after each rolesChanged, since the signal may come before the list is read and
    // the tab may close meanwhile. A load error ends the wait as well and is thrown below.
    while (page && !page->isLoaded() && page->loadError().isEmpty())
        co_await qCoro(page.data(), &RoleListPage::rolesChanged);
    if (!page) throw DownloadError(L("角色列表未打开", "The role list is not open"));
    if (!page->isLoaded())
        throw DownloadError(L("角色列表读取失败: ", "Role list could not be read: ") + page->loadError());
    co_return page;
}

// `picture`: the PNG card's temporary copy, held until the import ends (the editor closed, the
// same-name question declined, a failure) and then removed.
QCoro::Task<> importCard(QPointer<QWidget> context, Json card, std::shared_ptr<const TemporaryPng> picture) {
    QPointer<RoleListPage> roles = co_await loadedRoles();
    const QString name = CardReader::duplicateCheckName(card);
    std::optional<QString> storedId;
    if (!name.isEmpty() && roles) {
        std::optional<QString> id;
        for (const Json &role : roles->roles())
            if (role.is_object() && role.contains("name") && RoleRecord::text(role, "name") == name) {
                // The first role with this name decides; later ones of the same name are not
                // looked at.
                id = RoleRecord::text(role, "id");
                break;
            }
        if (id) {
            const bool overwrite = co_await CardDialogs::askOverwrite(windowOf(context), name);
            if (!overwrite || !roles) co_return;
            // Stays unset when the stored role has no id text, so the editor then opens as for a
            // new card.
            if (!id->isEmpty()) storedId = id;
        }
    }
    if (!roles) co_return;
    CardImportFlow::OpenOptions options;
    // The path is read before the pointer moves into heldWhileOpen, which keeps the temporary file
    // alive for the editor.
    if (picture) options.picture = picture->path();
    options.storedId = storedId;
    options.heldWhileOpen = std::move(picture);
    options.onSaved = [](const Json &) { ToastUtils::showInfo(L("角色卡导入成功", "Role card import success")); };
    co_await CardImportFlow::openRoleConfigWithImportedData(roles, std::move(card), std::move(options));
}

void save(const QByteArray &bytes, const QString &fileName) {
    DownloadedData::saveToDocuments(bytes, fileName);
    ToastUtils::showInfo(L("保存成功", "Save success"));
}

} // namespace

QString failurePrefix() { return L("下载失败: ", "Download failed: "); }

void registerFeature() { StartupHooks::idleWarmups().push_back(&TemporaryPng::removeLeftovers); }

QCoro::Task<> handleDownloadRequest(QPointer<QWidget> context, BrowserDownload::Request request,
                                    std::optional<QString> mediaType) {
    // Copied first, because the request is moved into fetch and the address is still needed for a
    // name.
    const QUrl address = request.url;
    BrowserDownload::Result fetched = co_await BrowserDownload::fetch(std::move(request));
    const QString type = mediaType && !mediaType->isEmpty() ? *mediaType : fetched.contentType;
    QString name = DownloadNames::extractFilename(fetched.contentDisposition).value_or(QString());
    if (name.isEmpty()) name = DownloadNames::suggestFilenameFromUrl(address, type);
    co_await processDownloadedData(context, std::move(fetched.bytes), name, type);
}

QCoro::Task<> processDownloadedData(QPointer<QWidget> context, QByteArray bytes, QString fileName, QString mediaType) {
    switch (DownloadedData::kindOf(fileName, mediaType)) {
    case DownloadedData::Kind::Json: {
        std::optional<Json> card = DownloadedData::cardObjectOf(bytes);
        if (card && DownloadedData::isCharacterCardJson(*card)) {
            DownloadedData::checkVersionedData(*card);
            (void)CardReader::roleFields(*card); // a field of the wrong type fails before any question
            const bool accepted = co_await askImport(context);
            if (accepted) {
                co_await importCard(context, std::move(*card), nullptr);
                co_return;
            }
        }
        // JSON that is no card, and a card the user declined, leave the switch here and are saved
        // as a plain file.
        break;
    }
    case DownloadedData::Kind::Png: {
        CardPngScan::Result scan = co_await CardPngScan::scanAsync(bytes);
        if (scan.card) {
            Json card = std::move(*scan.card);
            DownloadedData::checkVersionedData(card);
            if (scan.needsV3Note) CardPngScan::appendV3Note(card, CardPngScan::v3Note());
            (void)CardReader::roleFields(card);
            const bool accepted = co_await askImport(context);
            if (accepted) {
                // Written only after a yes, so a declined card leaves no temporary copy.
                auto picture = std::make_shared<const TemporaryPng>(DownloadedData::saveTemporaryPng(bytes));
                co_await importCard(context, std::move(card), std::move(picture));
                co_return;
            }
        }
        break;
    }
    case DownloadedData::Kind::Other: break;
    }
    save(bytes, fileName);
}

} // namespace BrowserDownloadFlow
