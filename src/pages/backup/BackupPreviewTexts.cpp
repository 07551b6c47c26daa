/*
 * Turns the JSON description of a backup into the lines its preview displays, with L() supplying
 * the wording for the current language. The small readers text(), present() and number() absorb
 * missing or mistyped fields, and itemRow() and memoryRow() combine their results into a title,
 * lines and a badge. The category functions choose by string key and have a fallback for unknown
 * ones, so a key must be spelled here exactly as in the preview. No state is kept between calls.
 */
#include "pages/backup/BackupPreviewTexts.h"

#include "core/TimeText.h"
#include "l10n/L.h"
#include "services/storage/BackupArchive.h"

namespace BackupPreviewTexts {

namespace {

// Strings come back without quotes, and other values as their JSON text: 8 gives "8" and true
// gives "true". The fallback stands in for a missing key, a null or an item that is not an object,
// but not for an empty string, which is returned as it is.
QString text(const Json &item, const char *key, const QString &fallback) {
    if (item.is_object()) {
        const auto it = item.find(key);
        if (it != item.end() && it->is_string()) return toQString(it->get<std::string>());
        if (it != item.end() && !it->is_null() && !it->is_string()) return toQString(it->dump());
    }
    return fallback;
}

// Tells whether a line would have something to show: a null or "" counts as absent, while 0 counts
// as present because its text is "0".
bool present(const Json &item, const char *key) {
    return item.is_object() && item.contains(key) && !text(item, key, QString()).isEmpty();
}

// "2048.00 KB" with its size in the largest unit beside it, "2048.00 KB (2.00 MB)", from a
// megabyte on; other texts as they are.
QString withLargerUnit(const QString &kilobytes) {
    if (!kilobytes.endsWith(QLatin1String(" KB"))) return kilobytes;
    bool ok = false;
    // Drops the three characters of " KB" before parsing. A remainder that is not a plain number
    // clears ok, and the text is then returned untouched.
    const double kb = kilobytes.chopped(3).toDouble(&ok);
    if (!ok || kb < 1024.0) return kilobytes;
    // Adding 0.5 before the cast rounds to the nearest byte instead of cutting: 1100.07 KB is
    // 1126471.68 bytes and is passed on as 1126472.
    return kilobytes + L("（", " (") + BackupArchive::sizeText(qint64(kb * 1024.0 + 0.5)) + L("）", ")");
}

// Gives the number as JSON writes it. A numeric string such as "5" is not a number here and yields
// "0". The item is const, so operator[] needs the key to exist, which is why contains() is tested
// first.
QString number(const Json &item, const char *key) {
    if (item.is_object() && item.contains(key) && item[key].is_number()) return toQString(item[key].dump());
    return QStringLiteral("0");
}

} // namespace

// 1572864 bytes give "1.50 MB"; a file of a few kilobytes or less can round down to "0.00 MB".
QString fileSize(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral(" MB"); }

// The conversion to local time can move the day as well: 22:30 UTC shows as 06:30 of the next day
// at UTC+8.
QString createTime(const QString &iso) {
    const auto time = TimeText::toDateTime(iso);
    return time ? time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

int count(const Json &preview, const char *key) {
    if (!preview.is_object()) return 0;
    const auto it = preview.find(key);
    return it != preview.end() && it->is_array() ? int(it->size()) : 0;
}

// An unknown key is returned unchanged, so a category added without a title here still gets a
// visible name.
QString categoryTitle(const QString &key) {
    if (key == "apiConfigs") return L("API配置", "API Config");
    if (key == "roleConfigs") return L("角色配置", "Role Config");
    if (key == "maskConfigs") return L("面具配置", "Mask Config");
    if (key == "systemPrompt") return L("系统提示词", "System Prompt");
    if (key == "customPrompts") return L("自定义提示词", "Custom Prompt");
    if (key == "chats") return L("聊天记录", "Chat Record");
    if (key == "stories") return L("故事配置", "Story Config");
    if (key == "knowledgeBooks") return L("知识库", "Knowledge Book");
    if (key == "injectedPrompts") return L("提示词注入", "Injected Prompt");
    if (key == "eventBooks") return L("事件书", "Event Book");
    if (key == "homeSettings") return L("发现页设置", "Home settings");
    if (key == "kvdata") return L("记事本数据", "Notepad data");
    if (key == "momentsConfigs") return L("朋友圈配置", "Moments Config");
    return key;
}

QString categorySubtitle(const QString &key, const Json &preview) {
    // Kept in a named string because count() receives a pointer into it through c_str().
    const std::string k = key.toStdString();
    const QString n = QString::number(count(preview, k.c_str()));
    // Separates a real array from a missing or mistyped entry. The const operator[] must not be
    // reached for an absent key, so the order of the three tests matters.
    const bool listed = preview.is_object() && preview.contains(k) && preview[k].is_array();
    if (key == "apiConfigs") return L("API条数: ", "API count: ") + n;
    if (key == "roleConfigs") return L("角色条数: ", "Role count: ") + n;
    if (key == "maskConfigs") return L("面具条数: ", "Mask count: ") + n;
    if (key == "systemPrompt")
        return L("包含历史记录数量和Token限制等设置", "Contains history record count and token limit settings");
    if (key == "customPrompts") return L("自定义提示词模板", "Custom prompt template");
    if (key == "chats") {
        // Comparing with Json(true) accepts the boolean alone: 1 or "true" counts as no database.
        // The database figure is then "0", even if dbChatCount is filled in.
        const bool hasDatabase = preview.value("hasDatabase", Json(false)) == Json(true);
        const QString db = hasDatabase ? number(preview, "dbChatCount") : QStringLiteral("0");
        return L("聊天记录条数: ", "Chat record count: ") + n + L(" (数据库记录: ", " (database record: ") + db + ")";
    }
    if (key == "stories") return L("故事条数: ", "Story count: ") + n;
    if (key == "knowledgeBooks") return L("知识库条数: ", "Knowledge book count: ") + n;
    if (key == "injectedPrompts") return L("提示词注入条数: ", "Injected prompt count: ") + n;
    if (key == "eventBooks") return L("事件书条数: ", "Event book count: ") + n;
    if (key == "homeSettings")
        return L("发现页设置: ", "Home settings: ") +
               (listed ? QStringLiteral("（") + n + QStringLiteral(" ）") : QStringLiteral("（0）"));
    if (key == "kvdata")
        return L("记事本数据: ", "Notepad data: ") +
               (listed ? QStringLiteral("（") + n + QStringLiteral("）") : QStringLiteral("（0）"));
    if (key == "momentsConfigs") return L("朋友圈配置条数: ", "Moments config count: ") + n;
    return QString();
}

// The keys systemPrompt and customPrompts have no entry because the preview builds no item list
// for them; like other unknown keys they would come back unchanged.
QString listTitle(const QString &key) {
    if (key == "apiConfigs") return L("API配置列表", "API Config List");
    if (key == "roleConfigs") return L("角色配置列表", "Role Config List");
    if (key == "maskConfigs") return L("面具配置列表", "Mask Config List");
    if (key == "chats") return L("聊天记录列表", "Chat Record List");
    if (key == "stories") return L("故事配置列表", "Story Config List");
    if (key == "knowledgeBooks") return L("知识库列表", "Knowledge Book List");
    if (key == "injectedPrompts") return L("提示词注入列表", "Injected Prompt List");
    if (key == "eventBooks") return L("事件书列表", "Event Book List");
    if (key == "homeSettings") return L("发现页设置列表", "Home settings list");
    if (key == "kvdata") return L("记事本数据列表", "Notepad data list");
    if (key == "momentsConfigs") return L("朋友圈配置列表", "Moments Config List");
    return key;
}

std::optional<QString> categoryNote(const QString &key, const Json &preview) {
    if (!preview.is_object()) return std::nullopt;
    const auto notes = preview.find("notes");
    if (notes == preview.end() || !notes->is_object()) return std::nullopt;
    const auto it = notes->find(key.toStdString());
    // An empty note counts as none, so the caller adds no blank line. The reference lets the
    // emptiness test run without copying the string.
    if (it == notes->end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return std::nullopt;
    return toQString(it->get<std::string>());
}

std::optional<QString> databaseWarning(const Json &preview) {
    if (preview.value("hasDatabase", Json(false)) != Json(true)) return std::nullopt;
    const Json db = preview.value("dbChatCount", Json(0));
    // A dbChatCount that is not an integer is treated as 0 and so can't raise the warning.
    const qint64 dbCount = db.is_number_integer() ? db.get<qint64>() : 0;
    const int files = count(preview, "fileChatIds");
    // Equal counts or more files than database chats give no warning: 10 against 10 is silent, and
    // 1 against a missing fileChatIds, counted as 0, warns.
    if (dbCount <= files) return std::nullopt;
    const QString d = QString::number(dbCount), f = QString::number(files);
    return L(QStringLiteral("数据库中有") + d + QStringLiteral("个聊天记录，文件系统中有") + f +
                 QStringLiteral("个聊天文件。"),
             QStringLiteral("Database has ") + d + QStringLiteral(" chats, file system has ") + f +
                 QStringLiteral(" chats"));
}

QString databaseNote() {
    return L("此备份包含聊天数据库，将根据选择的聊天记录进行恢复。",
             "This backup contains chat database, it will be restored according to the selected chat records.");
}

// The presence of the string marks the damage, not its content: an empty finding still gives an
// engaged result, and the information card then shows the database as damaged.
std::optional<QString> damagedDatabase(const Json &preview) {
    const auto it = preview.is_object() ? preview.find("databaseDamaged") : preview.end();
    if (!preview.is_object() || it == preview.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
}

// Cuts the finding to 200 characters so that a long error text can't swamp the note. Both language
// texts need their %1, since the argument is filled in after L() has chosen.
QString damagedDatabaseNote(const QString &finding) {
    return L("此备份中的数据库已损坏，无法读取（%1）：其中的聊天记录、朋友圈和记事本数据不会被恢复。",
             "The database in this backup is damaged and cannot be read (%1): its chats, moments and notepad data "
             "will not be restored.")
        .arg(finding.left(200));
}

QString memoryNote(int n) {
    return L(QStringLiteral("此备份包含") + QString::number(n) + QStringLiteral("个长期记忆文件，将随聊天记录一起恢复。"),
             QStringLiteral("This backup contains ") + QString::number(n) +
                 QStringLiteral(" long term memory files, it will be restored with the chat records."));
}

// Picks the fields by list name, as each list stores its items differently. An unknown name gives
// an empty row. Titles fall back to a placeholder when the field is missing or null.
ItemRow itemRow(const QString &list, const Json &item) {
    ItemRow row;
    if (list == "apiConfigs") {
        row.title = text(item, "name", L("未命名API", "Unnamed API"));
        row.lines << L("模型: ", "Model: ") + text(item, "chatModel", L("未指定", "Unknown Model"));
    } else if (list == "roleConfigs" || list == "maskConfigs") {
        row.title = text(item, "name",
                         list == "roleConfigs" ? L("未命名角色", "Unnamed Role") : L("未命名面具", "Unnamed Mask"));
        // Optional details go through present(), so an empty description leaves no blank line and
        // an empty avatar is not announced.
        if (present(item, "description")) row.lines << text(item, "description", QString());
        if (present(item, "avatar")) row.lines << L("包含头像", "Contains Avatar");
    } else if (list == "chats") {
        row.title = text(item, "title", L("未知聊天", "Unknown Chat"));
        row.lines << L("消息条数: ", "Message count: ") + number(item, "messageCount");
        const bool db = item.value("fromDatabase", Json(false)) == Json(true);
        const bool file = item.value("fromFile", Json(false)) == Json(true);
        if (db && file) {
            row.badge = L("数据库和文件", "Database and File");
            row.badgeKind = ItemRow::Badge::Both;
        } else if (db) {
            row.badge = L("仅数据库", "Only Database");
            row.badgeKind = ItemRow::Badge::Database;
        } else {
            // Also the result when neither flag is true, so a chat row always carries a badge.
            row.badge = L("仅文件", "Only File");
            row.badgeKind = ItemRow::Badge::File;
        }
    } else if (list == "stories") {
        row.title = text(item, "title", L("未命名故事", "Unnamed Story"));
        row.lines << L("作者: ", "Author: ") + text(item, "author", L("未知作者", "Unknown Author"));
        if (present(item, "description")) row.lines << text(item, "description", QString());
    } else if (list == "knowledgeBooks") {
        row.title = text(item, "fileName", L("未命名知识库", "Unnamed Knowledge Book"));
        // Tests for the key alone, unlike present(): an empty or null type still gets its line,
        // with nothing after the caption.
        if (item.is_object() && item.contains("type"))
            row.lines << L("类型: ", "Type: ") + text(item, "type", QString());
        if (item.is_object() && item.contains("size"))
            row.lines << L("大小: ", "Size: ") + withLargerUnit(text(item, "size", QString()));
    } else if (list == "injectedPrompts") {
        row.title = text(item, "name", L("未命名提示词", "Unnamed Prompt"));
    } else if (list == "eventBooks") {
        row.title = text(item, "name", L("未命名事件书", "Unnamed Event Book"));
        if (item.is_object() && item.contains("description")) row.lines << text(item, "description", QString());
        row.lines << L("事件条数: ", "Event count: ") + number(item, "eventCount");
    } else if (list == "homeSettings") {
        row.title = text(item, "name", L("未命名API", "Unnamed API"));
        row.lines << text(item, "url", QString());
    } else if (list == "kvdata") {
        row.title = text(item, "name", L("未命名", "Unnamed"));
        row.lines << QStringLiteral("ID: ") + text(item, "id", QString());
    } else if (list == "momentsConfigs") {
        row.title = text(item, "name", L("未命名配置", "Unnamed Config"));
        // The id decides which details apply: settings for moments_config, statistics for
        // moments_data. Other ids keep the title alone.
        const QString id = text(item, "id", QString());
        if (id == "moments_config") {
            row.lines << L("最大聊天记录: ", "Max chat records: ") + text(item, "maxChatRecords", QString());
            const bool images = item.value("enableImageGeneration", Json(false)) == Json(true);
            row.lines << L("启用图片生成: ", "Enable image generation: ") + (images ? "true" : "false");
            if (present(item, "selectedApiId"))
                row.lines << L("选择的API: ", "Selected API: ") + text(item, "selectedApiId", QString());
        } else if (id == "moments_data") {
            row.lines << L("总动态数: ", "Total moments: ") + number(item, "totalMoments");
            // A missing or mistyped roleStats counts as 0, and the role line is then left out
            // instead of showing a zero.
            const int roles = item.is_object() && item.contains("roleStats") && item["roleStats"].is_array()
                                  ? int(item["roleStats"].size())
                                  : 0;
            if (roles > 0) row.lines << L("角色条数: ", "Role count: ") + QString::number(roles);
            row.lines << L("注意：朋友圈动态数据会从数据库中恢复",
                           "Note: Moments data will be restored from the database");
            // The flag refers to the last line by position, so the note must stay the final
            // append; a line added after it would take over the orange style.
            row.note = true;
        }
    }
    return row;
}

ItemRow memoryRow(const Json &item) {
    ItemRow row;
    // Tries the chat's title, then the file name, then the placeholder. A chatTitle that is
    // present but empty is used as it is.
    row.title = text(item, "chatTitle", text(item, "fileName", L("未知聊天", "Unknown Chat")));
    row.lines << L("记忆条数: ", "Memory count: ") + number(item, "count");
    return row;
}

} // namespace BackupPreviewTexts
