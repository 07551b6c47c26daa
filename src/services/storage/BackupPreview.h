#pragma once
// The preview of a backup archive: it extracts the archive (the entries a backup's stores own)
// into <temp>/preview (off the event loop), reads the index and the archived database (read-only, outside the registry) and
// returns the preview map: "timestamp", "size", "hasDatabase" (false for a damaged database,
// whose finding is then "databaseDamaged"), "dbChatCount", the lists
// "apiConfigs", "roleConfigs", "maskConfigs", "chats", "stories", "knowledgeBooks",
// "memories", "injectedPrompts", "eventBooks", "kvdata", "homeSettings", then "fileChatIds"
// and "momentsConfigs". Item texts are those of the current language. It changes nothing of
// the user's data; <temp>/preview and <temp>/temp_db are gone afterwards, also after a failure.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class BackupPreview {
public:
    // Fails with the codec's ZipError when the archive cannot be read or decrypted (code
    // PasswordRequired for an encrypted archive without a password, WrongPassword or
    // AuthenticationFailed with a wrong one), with "Invalid backup file: no index file" /
    // "无效的备份文件：缺少索引文件" without an index, with the decoding error for a broken
    // index, and while another backup, preview or restore runs. A password for a plain
    // archive is ignored.
    QCoro::Task<Json> getBackupPreview(QString archivePath, std::optional<QString> password = std::nullopt);
};
