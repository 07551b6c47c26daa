/*
 * Keeps the latest data object per chat and slug in a small JSON file. Saving and loading both get
 * their path from pathFor(), so a name it rejects is neither written nor read. Both coroutines do
 * their file work without suspending, on the calling thread, and turn exceptions into a logged
 * false or empty result.
 */
#include "services/livepage/LivePageDataFile.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "core/SafePath.h"
#include "platform/DataRoot.h"
#include "services/storage/StorageFiles.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <exception>

namespace {
// A data file is one object a reply tag carried; anything far larger is not ours.
constexpr qint64 kMaxFileBytes = 16LL * 1024 * 1024;

QString folder() { return QDir(DataRoot::documentsRoot()).filePath(QStringLiteral("livepage_temp")); }
} // namespace

namespace LivePageDataFile {

std::optional<QString> pathFor(const QString &chatId, const QString &slug) {
    if (!isSafeFileName(chatId) || !isSafeFileName(slug)) return std::nullopt;
    const QString name = chatId + QLatin1Char('_') + slug + QStringLiteral(".json");
    // The joined name is tested as well, since two accepted parts do not prove that the whole is
    // accepted.
    if (!isSafeFileName(name)) return std::nullopt;
    try {
        return safeChildPath(folder(), name);
    } catch (const SafePathError &) {
        return std::nullopt;
    }
}

QCoro::Task<bool> saveToTempFile(QString chatId, QString slug, Json data) {
    const auto path = pathFor(chatId, slug);
    if (!path) {
        qWarning().noquote() << "[LivePage] 保存临时数据失败: not a safe file name";
        co_return false;
    }
    try {
        // The folder has to exist before the write; it is ensured on each save, so one removed in
        // the meantime does not stop the next.
        StorageFiles::ensureFolder(folder());
        StorageFiles::writeAtomically(*path, dumpJson(data).toUtf8());
        co_return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] 保存临时数据失败: " + redactSecrets(QString::fromUtf8(e.what()));
        co_return false;
    }
}

QCoro::Task<std::optional<Json>> loadFromTempFile(QString chatId, QString slug) {
    const auto path = pathFor(chatId, slug);
    if (!path || !QFileInfo::exists(*path)) co_return std::nullopt;
    try {
        // The size is checked before reading, so an oversized file is not loaded into memory
        // first. The throw lands in the catch below, which logs it.
        if (QFileInfo(*path).size() > kMaxFileBytes) throw std::runtime_error("file too large");
        QString error;
        auto data = parseOutsideJson(StorageFiles::readAll(*path), kMaxFileBytes, &error);
        if (!data) throw std::runtime_error("not JSON");
        // Valid JSON of another kind, such as a list, gives no data and no log line, unlike text
        // that cannot be parsed.
        if (!data->is_object()) co_return std::nullopt;
        co_return std::move(*data);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] 读取临时数据失败: " + redactSecrets(QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

} // namespace LivePageDataFile
