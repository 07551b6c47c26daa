#pragma once
// Deleted conversations and roles, kept as compact JSON files in <documents>/recycle_bin so
// that they can be restored. One process-wide instance.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

class RecycleBinService {
public:
    static RecycleBinService &instance();

    QString folder();
    // Write <id>_<ms>.json / role_<id>_<ms>.json (the millisecond is raised while taken);
    // an id that is not one safe name is written through sanitizeFileName. Return the path.
    QCoro::Task<QString> moveToRecycleBin(Json record);
    QCoro::Task<QString> moveRoleToRecycleBin(Json role);
    // Most recently deleted first; entries whose `deleted_at` does not parse sort last.
    QCoro::Task<std::vector<Json>> getDeletedConversations();
    QCoro::Task<std::vector<Json>> getDeletedRoles();
    // Accept only a ".json" file directly in the bin folder.
    QCoro::Task<Json> restoreConversation(QString filePath);
    QCoro::Task<Json> restoreRole(QString filePath);
    // The records restoreConversation / restoreRole give back (the same `id` and `updated_at`
    // rules), the file left in the bin: a caller that removes it only once the record is
    // stored again loses nothing to a failed save.
    QCoro::Task<Json> readConversation(QString filePath);
    QCoro::Task<Json> readRole(QString filePath);
    QCoro::Task<> deletePermanently(QString filePath);
    QCoro::Task<> emptyRecycleBin();

private:
    RecycleBinService() = default;
    void ensureInitialized();
    QString write(const Json &map, const QString &prefix, const char *type);
    std::vector<Json> list(const char *type);
    QString checkedPath(const QString &filePath);
    Json readFile(const QString &path);
    Json conversationOf(const QString &filePath, QString *path);
    Json roleOf(const QString &filePath, QString *path);
};
