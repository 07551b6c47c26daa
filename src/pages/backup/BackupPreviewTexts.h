#pragma once
// The texts of the backup page's preview block, in the current language: the information
// card's lines, each category row's title and subtitle, the item lists' titles, the rows of
// their items and the database notes.
#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace BackupPreviewTexts {

// size / 1048576 with two decimals + " MB".
QString fileSize(qint64 bytes);
// The ISO-8601 time as local "yyyy-MM-dd HH:mm" ("" when unreadable).
QString createTime(const QString &iso);
// The length of the preview's list under the key, 0 when absent or not a list.
int count(const Json &preview, const char *key);

QString categoryTitle(const QString &key);
// "API count: 3", the chats' database figures, the full-width parentheses of home settings
// and notepad data, the fixed texts of the two categories without items.
QString categorySubtitle(const QString &key, const Json &preview);
QString listTitle(const QString &key);
// The preview's note of the category (what the restore would leave out and why), else none.
std::optional<QString> categoryNote(const QString &key, const Json &preview);
// "Database has 12 chats, file system has 10 chats" when hasDatabase and dbChatCount exceeds
// the number of fileChatIds.
std::optional<QString> databaseWarning(const Json &preview);
QString databaseNote();
// The finding of a preview whose archived database is damaged ("databaseDamaged"), else none.
std::optional<QString> damagedDatabase(const Json &preview);
// The red note under "Contains Database:" for a damaged database.
QString damagedDatabaseNote(const QString &finding);
QString memoryNote(int count);

// One item row: its title, subtitle lines and (chats) the source badge with its colour role.
struct ItemRow {
    QString title;
    QStringList lines;
    QString badge;
    enum class Badge { None, Both, Database, File } badgeKind = Badge::None;
    bool note = false; // the last line is the orange moments note
};
ItemRow itemRow(const QString &list, const Json &item);
// A memory file's row in the information card.
ItemRow memoryRow(const Json &item);

} // namespace BackupPreviewTexts
