// A backup archive's index.json through the preview's builders: the record lists, the moment
// settings item and the discovery sources, and the whole build over a folder that holds only
// that index (its "files" name nothing that exists there).

#include "core/OutsideJson.h"
#include "services/storage/BackupPreviewBuilder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto index = parseOutsideJson(bytes, BackupPreviewBuilder::kMaxFileBytes);
    if (index && index->is_object()) {
        BackupPreviewBuilder::recordLists(*index, size % 2);
        const Json preferences = index->value("shared_preferences", Json());
        BackupPreviewBuilder::momentsConfigItem(preferences, false);
        try {
            BackupPreviewBuilder::homeSettings(*index, true);
        } catch (const std::exception &) {
        }
    }
    static QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("index.json")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(bytes);
    file.close();
    BackupPreviewBuilder::Input input;
    input.folder = folder.path();
    try {
        const Json preview = BackupPreviewBuilder::build(input);
        if (!preview.is_object() || !preview.contains("homeSettings")) std::abort();
    } catch (const std::exception &) {
    }
    return 0;
}
