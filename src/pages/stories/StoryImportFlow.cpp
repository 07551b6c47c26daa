/*
 * Turns a file, a scanned code or an address into a JSON document and passes it to
 * saveStoryConfig(), where the paths meet. The functions are coroutines that can outlive the page,
 * so they hold it as a QPointer and test it again after waiting. That test guards the library too,
 * a plain pointer that is valid only as long as the page. Failures are caught as exceptions and
 * become toasts; the bool results tell the batch import whether an address went through.
 */
#include "pages/stories/StoryImportFlow.h"

#include "l10n/L.h"
#include "pages/stories/StoryDuplicateDialog.h"
#include "platform/FilePicker.h"
#include "services/stories/StoryDownload.h"
#include "services/stories/StoryImport.h"
#include "services/stories/StoryLibrary.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QWidget>

namespace StoryImportFlow {

namespace {

QString errorOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

// One address: downloaded, then saved; the failure's message names the address.
QCoro::Task<bool> processUrlResource(QPointer<QWidget> page, StoryLibrary *library, QString address) {
    // Declared outside the try so that saving happens after it: a failure while saving is then not
    // reported as a failed download with the address attached.
    std::optional<Json> document;
    try {
        document = co_await StoryDownload::fetch(address);
    } catch (const std::exception &e) {
        if (page)
            ToastUtils::showError(L("处理URL资源时发生错误: ", "Error processing URL resource: ") + errorOf(e) +
                                  QLatin1Char(' ') + address);
        co_return false;
    }
    // The download may have outlasted the page, and the library with it, so the document is
    // dropped here rather than saved through a dangling pointer.
    if (!page) co_return false;
    co_return co_await saveStoryConfig(page, library, std::move(*document));
}

} // namespace

QCoro::Task<> handleImport(QPointer<QWidget> page, StoryLibrary *library) {
    if (!page) co_return;
    QString file;
    try {
        const QStringList picked = FilePicker::instance().openFiles(
            page->window(), L("选择故事文件", "Select story file"), QStringLiteral("JSON (*.json *.JSON)"), false);
        if (!picked.isEmpty()) file = picked.first();
    } catch (const std::exception &e) {
        if (page) ToastUtils::showError(L("选择文件时发生错误: ", "Error picking file: ") + errorOf(e));
        co_return;
    }
    // Closing the picker without a choice leaves the name empty and ends the import without a
    // message. The page is tested again because it may have gone while the picker was open.
    if (file.isEmpty() || !page) co_return;
    Json document;
    try {
        // Reading does not suspend the coroutine, so the page tested just above still stands and
        // the catch below needs no test of its own.
        document = StoryImport::readFile(file);
    } catch (const std::exception &e) {
        ToastUtils::showError(L("处理JSON文件时发生错误: ", "Process JSON file error: ") + errorOf(e));
        co_return;
    }
    co_await saveStoryConfig(page, library, std::move(document));
}

QCoro::Task<> handleScan(QPointer<QWidget> page, StoryLibrary *library) {
    if (!page) co_return;
    try {
        const FeatureOpeners::QrScanner scanner = FeatureOpeners::qrScanner();
        // With no scanner registered the scan ends silently, as it does when the scanner returns
        // nothing.
        if (!scanner) co_return;
        const std::optional<QString> scanned = co_await scanner(page->window());
        if (!scanned || !page) co_return;
        co_await processUrlResource(page, library, *scanned);
    } catch (const std::exception &e) {
        if (page) ToastUtils::showError(L("扫描二维码时发生错误: ", "Scan QR code error: ") + errorOf(e));
    }
}

QCoro::Task<> processUrlResources(QPointer<QWidget> page, StoryLibrary *library, QStringList addresses) {
    try {
        bool allDone = true;
        for (const QString &address : std::as_const(addresses)) {
            if (!page) co_return;
            // Addresses go one at a time, so two duplicate questions never stand open together.
            // The result is awaited on its own line, because allDone && co_await would skip the
            // remaining addresses after a failure. With results true, false, true, the third is
            // still imported and allDone ends false.
            const bool done = co_await processUrlResource(page, library, address);
            allDone = allDone && done;
        }
        if (page && allDone) ToastUtils::showInfo(L("所有故事已成功导入", "All stories imported"));
    } catch (const std::exception &e) {
        if (page) ToastUtils::showError(L("批量导入故事时发生错误: ", "Batch import error: ") + errorOf(e));
    }
}

QCoro::Task<bool> saveStoryConfig(QPointer<QWidget> page, StoryLibrary *library, Json document) {
    if (!page) co_return false;
    // An import that arrives before the list has loaded waits for it rather than being lost.
    co_await library->firstLoad();
    if (!page) co_return false;
    try {
        // The lambda is called with both titles if the question is needed, and its answer decides
        // between overwriting, a new story and cancelling. It holds its own copy of the QPointer,
        // so a page that has gone is passed on as null, not as a stale address.
        const StoryImport::Outcome outcome = co_await StoryImport::save(
            std::move(document), [page](QString stored, QString imported) {
                return StoryDuplicateDialog::ask(page, std::move(stored), std::move(imported));
            });
        if (outcome == StoryImport::Outcome::Cancelled) co_return true;
        // The story is stored by this point, so the answer is true even without a page; only the
        // reload and the message are left out.
        if (!page) co_return true;
        co_await library->load();
        if (!page) co_return true;
        switch (outcome) {
        case StoryImport::Outcome::Overwritten:
            ToastUtils::showInfo(L("故事已覆盖更新", "Story overwritten updated"));
            break;
        case StoryImport::Outcome::ImportedAsNew:
            ToastUtils::showInfo(L("故事已导入为新故事", "Story imported as new story"));
            break;
        default: ToastUtils::showInfo(L("故事导入成功", "Story imported success")); break;
        }
        co_return true;
    } catch (const std::exception &e) {
        if (page) ToastUtils::showError(L("保存故事配置时发生错误: ", "Save story config error: ") + errorOf(e));
    }
    // Reached only after an exception; the other ways out have returned already.
    co_return false;
}

} // namespace StoryImportFlow
