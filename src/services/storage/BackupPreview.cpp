/*
 * Runs one preview from end to end: it takes the backup slot, empties the preview folder, extracts
 * the archive there and has the builder read the result on a worker thread. Success and failure
 * meet at the same point, where the folder is discarded before the result is returned or the error
 * rethrown.
 */
#include "services/storage/BackupPreview.h"

#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/storage/BackupArchive.h"
#include "services/storage/BackupGuard.h"
#include "services/storage/BackupPreviewBuilder.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>
#include <variant>

QCoro::Task<Json> BackupPreview::getBackupPreview(QString archivePath, std::optional<QString> password) {
    BackupGuard guard;
    BackupPreviewBuilder::Input input;
    input.folder = BackupArchive::workFolder(QStringLiteral("preview"));
    // What an archive from elsewhere unpacks (keys included) does not stay behind; a folder
    // still there when the task ends early goes here.
    struct Cleanup {
        QString folder;
        // Destroyed before the guard, which is declared earlier, so the folder is removed while
        // the slot is still held and no other operation can be using it.
        ~Cleanup() { BackupArchive::removeFolder(folder); }
    } cleanup{input.folder};
    std::exception_ptr failure;
    Json preview;
    try {
        const QFileInfo info(archivePath);
        input.timestamp = TimeText::fromDateTime(info.lastModified());
        input.size = info.size();
        input.chinese = T::current().isChinese();
        co_await BackupArchive::resetFolderLater(input.folder);
        input.leftOut = co_await BackupArchive::extractZipToDirectory(archivePath, input.folder, password);
        // The input is captured by value for the worker. A failure there comes back as text and is
        // thrown again below, so it follows the same path as an extraction error.
        std::variant<Json, QString> built = co_await QtConcurrent::run([input]() -> std::variant<Json, QString> {
            try {
                return BackupPreviewBuilder::build(input);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        });
        if (auto *text = std::get_if<QString>(&built)) throw std::runtime_error(text->toStdString());
        preview = std::get<Json>(std::move(built));
    } catch (...) {
        failure = std::current_exception();
    }
    // Moved aside now, deleted on a worker: a large archive's files take a while to delete.
    BackupArchive::discardFolder(input.folder);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &e) {
            qWarning().noquote() << "StorageService.getBackupPreview - failed:"
                                 << redactSecrets(QString::fromUtf8(e.what()));
        }
        // Rethrows the stored exception itself, so callers still see its original type, such as a
        // ZipError with its code.
        std::rethrow_exception(failure);
    }
    co_return preview;
}
