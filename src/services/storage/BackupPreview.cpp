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
    input.tempDb = BackupArchive::workFolder(QStringLiteral("temp_db"));
    // What an archive from elsewhere unpacks (keys included) does not stay behind.
    struct Cleanup {
        QString preview, tempDb;
        ~Cleanup() {
            BackupArchive::removeFolder(preview);
            BackupArchive::removeFolder(tempDb);
        }
    } cleanup{input.folder, input.tempDb};
    try {
        const QFileInfo info(archivePath);
        input.timestamp = TimeText::fromDateTime(info.lastModified());
        input.size = info.size();
        input.chinese = T::current().isChinese();
        BackupArchive::resetFolder(input.folder);
        co_await BackupArchive::extractZipToDirectory(archivePath, input.folder, password);
        std::variant<Json, QString> built = co_await QtConcurrent::run([input]() -> std::variant<Json, QString> {
            try {
                return BackupPreviewBuilder::build(input);
            } catch (const std::exception &e) {
                return QString::fromUtf8(e.what());
            }
        });
        if (auto *failure = std::get_if<QString>(&built)) throw std::runtime_error(failure->toStdString());
        co_return std::get<Json>(std::move(built));
    } catch (const std::exception &e) {
        qWarning().noquote() << "StorageService.getBackupPreview - failed:" << redactSecrets(QString::fromUtf8(e.what()));
        throw;
    }
}
