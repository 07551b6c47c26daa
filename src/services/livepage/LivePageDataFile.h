#pragma once
// The latest data a conversation showed for one LivePage: <documents>/livepage_temp/
// <chatId>_<slug>.json, the data object as compact UTF-8 JSON. A newer save replaces it
// (written atomically); nothing deletes it. Chat id and slug must each be a safe file name,
// else nothing is written or read.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace LivePageDataFile {

// The file's path; none when the chat id or the slug is no safe file name (or empty).
std::optional<QString> pathFor(const QString &chatId, const QString &slug);
// Writes the data; failures are logged ("[LivePage] 保存临时数据失败: …") and swallowed.
// Returns whether the file was written.
QCoro::Task<bool> saveToTempFile(QString chatId, QString slug, Json data);
// The stored object; none when missing, unreadable, too large or not a JSON object.
QCoro::Task<std::optional<Json>> loadFromTempFile(QString chatId, QString slug);

} // namespace LivePageDataFile
