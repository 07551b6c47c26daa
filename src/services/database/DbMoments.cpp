// The moments of the roles' feeds with their images, likes and comments.

#include "services/database/DbMoments.h"
#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/database/DbSchema.h"
#include "services/database/Sqlite.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDebug>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {

// Only the label depends on the language; `tail` is appended unchanged to either one.
void trace(const char *chinese, const char *english, const QString &tail = {}) {
    ThinkingLog::log(L(chinese, english) + tail);
}

// A string comes out without its JSON quotes, while other values come out as JSON: 5 gives "5" and
// null gives "null". The replace handler swaps invalid UTF-8 for a substitute character where dump
// would otherwise throw.
QString textOf(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A required text of the moment; a missing one fails the call before anything is written.
QString requiredText(const Json &moment, const char *key) {
    const auto it = moment.find(key);
    if (it == moment.end() || !it->is_string())
        throw std::invalid_argument(std::string("the moment has no text ") + key);
    return toQString(it->get<std::string>());
}

// Serves the trace only; a missing key or a value that is not a list counts as 0.
size_t countOf(const Json &moment, const char *key) {
    const auto it = moment.find(key);
    return it != moment.end() && it->is_array() ? it->size() : 0;
}

// The pointer leads into `moment` itself and holds only while that object lives unchanged. An
// empty list still gives a non-null pointer, so the caller takes its insert branch and loops zero
// times.
const Json *listOf(const Json &moment, const char *key) {
    const auto it = moment.find(key);
    return it != moment.end() && it->is_array() ? &*it : nullptr;
}

// An explicit null is treated like a missing key, so {"updated_at": null} also gets the fallback.
Json valueOr(const Json &moment, const char *key, const Json &fallback) {
    const auto it = moment.find(key);
    return it == moment.end() || it->is_null() ? fallback : *it;
}

// A message row as the chat search returns it.
Json searchForm(const SqlRow &row) {
    Json m = Json::object();
    const Json &id = row.at("id");
    // Integer ids are turned into text, 42 into "42", so callers see one type of id.
    m["id"] = id.is_number_integer() ? std::to_string(id.get<qint64>()) : textOf(id).toStdString();
    m["role"] = row.at("role");
    m["content"] = row.at("content");
    m["timestamp"] = row.at("timestamp");
    // These two keys are left out when null, whereas role, content and timestamp are passed on
    // even then. at() throws on an absent column, so the query must select all six.
    for (const char *key : {"sender", "sender_avatar"})
        if (!row.at(key).is_null()) m[key] = row.at(key);
    return m;
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

DbMoments::DbMoments(DbSchema &schema) : m_schema(schema) {}

// Checks and traces the whole input first, then writes the moment and its children inside one
// transaction callback. A failed image or comment ends the call with its exception; a failed like
// is only traced.
QCoro::Task<> DbMoments::createMoment(Json moment) {
    try {
        if (!moment.is_object()) throw std::invalid_argument("the moment is not an object");
        trace("===== 开始插入数据库动态 =====", "===== Start inserting database moment log =====");
        const QString id = requiredText(moment, "id");
        trace("动态ID: ", "Moment ID: ", id);
        const QString roleId = requiredText(moment, "role_id");
        trace("角色ID: ", "Role ID: ", roleId);
        const QString roleName = requiredText(moment, "role_name");
        trace("角色名称: ", "Role name: ", roleName);
        const QString content = requiredText(moment, "content");
        trace("动态内容: ", "Moment content: ", content);
        const QString timestamp = requiredText(moment, "timestamp");
        trace("动态时间戳: ", "Moment timestamp: ", timestamp);
        const QString createdAt = requiredText(moment, "created_at");
        trace("创建时间: ", "Created at: ", createdAt);
        trace("图片数量: ", "Images: ", QString::number(countOf(moment, "images")));
        trace("点赞数量: ", "Likes: ", QString::number(countOf(moment, "likes")));
        trace("评论数量: ", "Comments: ", QString::number(countOf(moment, "comments")));
        // Stays null when the key is missing, so the column gets NULL and getRelatedChatRecords
        // answers with an empty list.
        const Json related = valueOr(moment, "related_chat_records", nullptr);
        trace("相关聊天记录: ", "Related chat records: ", related.is_null() ? QStringLiteral("null") : textOf(related));

        auto db = co_await m_schema.database();
        db->transaction([&] {
            trace("开始事务：插入动态基本信息到 moments 表",
                  "Start transaction: insert moment basic information to moments table");
            // One time serves the moment and all its children. Comments are read back by
            // created_at and then id, so those stored here tie on time and keep the order of their
            // list.
            const QString now = Clock::nowText();
            Json row = Json::object();
            row["id"] = id.toStdString();
            row["role_id"] = roleId.toStdString();
            row["role_name"] = roleName.toStdString();
            row["role_avatar"] = valueOr(moment, "role_avatar", nullptr);
            row["content"] = content.toStdString();
            row["timestamp"] = timestamp.toStdString();
            row["created_at"] = createdAt.toStdString();
            // A time given by the caller wins; otherwise the moment counts as updated now.
            row["updated_at"] = valueOr(moment, "updated_at", now.toStdString());
            row["related_chat_records"] = related;
            trace("准备插入的动态记录: ", "Moment record: ", dumpJson(row));
            try {
                SqlArgs args;
                // Values are bound by position. Json keeps its keys in the order they were
                // assigned, so the assignments to `row` must follow the column list of the
                // statement: swapping role_name and role_avatar above would store each in the
                // other's column without an error.
                for (const auto &item : row.items()) args.push_back(SqlValue::fromJson(item.value()));
                db->insert("INSERT INTO moments (id, role_id, role_name, role_avatar, content, timestamp, created_at, "
                           "updated_at, related_chat_records) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           args);
                trace("✓ 动态基本信息插入成功", "✓ Moment insert success");
            } catch (const std::exception &e) {
                trace("✗ 动态基本信息插入失败: ", "✗ Moment insert failed: ", what(e));
                // This inner handler only adds a trace line; the exception goes on, so no child is
                // written for a moment that was not inserted.
                throw;
            }

            if (const Json *images = listOf(moment, "images")) {
                trace("开始插入 ", "Start inserting ",
                      QStringLiteral("moment_images") + L(" 表 ", " table ") + QString::number(images->size()) +
                          L(" 张图片", " images"));
                // Stored positions start at 0 and traced numbers at 1: the third image gets
                // image_order 2 and is logged as 3.
                qint64 order = 0;
                for (const Json &image : *images) {
                    const QString number = QString::number(order + 1);
                    try {
                        // An entry that is not a string is bound as NULL, not as its JSON text.
                        db->insert("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) "
                                   "VALUES (?, ?, ?, ?)",
                                   {id, SqlValue::fromJson(image.is_string() ? image : Json(nullptr)), order, now});
                        trace("✓ 图片 ", "✓ Image ", number + L(" 插入成功: ", " insert success: ") + textOf(image));
                    } catch (const std::exception &e) {
                        trace("✗ 图片 ", "✗ Image ", number + L(" 插入失败: ", " insert failed: ") + what(e));
                        throw;
                    }
                    ++order;
                }
            } else {
                trace("无图片需要插入", "No images to insert");
            }

            if (const Json *likes = listOf(moment, "likes")) {
                trace("开始插入 ", "Start inserting ",
                      QStringLiteral("moment_likes") + L(" 表 ", " table ") + QString::number(likes->size()) +
                          L(" 个点赞", " likes"));
                for (const Json &like : *likes) {
                    const QString name = textOf(like);
                    try {
                        // OR IGNORE skips a row that breaks a uniqueness or NOT NULL constraint
                        // without raising an error, so the trace after it means that nothing was
                        // thrown, not that a row was added.
                        db->execute(
                            "INSERT OR IGNORE INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
                            {id, SqlValue::fromJson(like.is_string() ? like : Json(nullptr)), now});
                        trace("✓ 点赞 ", "✓ Like ", name + L(" 插入成功", " insert success"));
                    } catch (const std::exception &e) {
                        // a like never fails the moment
                        trace("✗ 点赞 ", "✗ Like ", name + L(" 插入失败: ", " insert failed: ") + what(e));
                    }
                }
            } else {
                trace("无点赞需要插入", "No likes to insert");
            }

            if (const Json *comments = listOf(moment, "comments")) {
                trace("开始插入 ", "Start inserting ",
                      QStringLiteral("moment_comments") + L(" 表 ", " table ") + QString::number(comments->size()) +
                          L(" 条评论", " comments"));
                int number = 0;
                for (const Json &comment : *comments) {
                    ++number;
                    // A comment that is not an object gives null for both fields and still goes to
                    // the insert, where the table's constraints decide.
                    const Json user = comment.is_object() ? valueOr(comment, "user", nullptr) : Json(nullptr);
                    const Json text = comment.is_object() ? valueOr(comment, "content", nullptr) : Json(nullptr);
                    const QString userText = user.is_null() ? QStringLiteral("null") : textOf(user);
                    try {
                        db->insert("INSERT INTO moment_comments (moment_id, user_name, content, created_at) "
                                   "VALUES (?, ?, ?, ?)",
                                   {id, SqlValue::fromJson(user.is_string() ? user : Json(nullptr)),
                                    SqlValue::fromJson(text.is_string() ? text : Json(nullptr)), now});
                        trace("✓ 评论 ", "✓ Comment ",
                              QString::number(number) + L(" 插入成功: ", " insert success: ") + userText +
                                  QStringLiteral(": ") + (text.is_null() ? QStringLiteral("null") : textOf(text)));
                    } catch (const std::exception &e) {
                        trace("✗ 评论 ", "✗ Comment ",
                              QString::number(number) + L(" 插入失败: ", " insert failed: ") + userText +
                                  QStringLiteral(": ") + what(e));
                        // Unlike a like, a comment that cannot be stored fails the whole moment.
                        throw;
                    }
                }
            } else {
                trace("无评论需要插入", "No comments to insert");
            }
            trace("事务执行完成，准备提交", "Transaction execution completed, prepare to commit");
        });
        // Reached only after transaction() has returned without throwing.
        trace("✓ 数据库插入动态成功", "✓ Database insert moment success");
    } catch (const std::exception &e) {
        trace("✗ 数据库插入动态失败: ", "✗ Database insert moment failed: ", what(e));
        trace("错误堆栈: ", "Error stack: ", what(e));
        throw;
    }
}

// Reads one page of moments, then each child table once for the whole page, and joins the rows in
// memory. A page of 20 moments takes 4 queries, where reading the children per moment would take 1
// + 3 * 20 = 61.
QCoro::Task<std::vector<Json>> DbMoments::getRoleMoments(QString roleId, int limit, int offset) {
    auto db = co_await m_schema.database();
    // The user's own likes are recognised by this name; it decides isLiked below.
    const QString own = L("我", "ME");
    std::vector<Json> out;
    // The id breaks ties of equal display times, so pages neither overlap nor skip.
    auto moments = db->query("SELECT * FROM moments WHERE role_id = ? ORDER BY timestamp DESC, id DESC LIMIT ? OFFSET ?",
                             {roleId, limit, offset});
    if (moments.empty()) co_return out;

    // One read per child table for the whole page: the page's ids go in as one bound list.
    Json ids = Json::array();
    // Maps a moment's id to its index in the page; the lists of images, likes, comments and flags
    // below share that index.
    std::unordered_map<std::string, size_t> position;
    position.reserve(moments.size());
    for (const SqlRow &row : moments) {
        const Json &id = row.at("id");
        // The index is taken before the push, so it equals the row's place in `moments`. An id
        // that is not text is keyed by its JSON form, and slot() must build the key in the same
        // way to find it.
        position.emplace(id.is_string() ? id.get<std::string>() : id.dump(), size_t(ids.size()));
        ids.push_back(id);
    }
    // The ids travel as one JSON text that json_each unpacks, so the statements keep a single
    // placeholder whatever the page size and cannot run into SQLite's limit on bound variables.
    const SqlArgs page{dumpJson(ids)};
    // Each list starts as an empty array, so a moment without children answers [] and not null.
    std::vector<Json> images(moments.size(), Json::array());
    std::vector<Json> likes(moments.size(), Json::array());
    std::vector<Json> comments(moments.size(), Json::array());
    std::vector<bool> liked(moments.size(), false);
    auto slot = [&](const SqlRow &row) -> std::optional<size_t> {
        const Json &id = row.at("moment_id");
        const auto it = position.find(id.is_string() ? id.get_ref<const std::string &>() : id.dump());
        // A child row whose moment is not in the page gets no slot, and distribute leaves it out.
        if (it == position.end()) return std::nullopt;
        return it->second;
    };
    // Hands every child row to its moment's list, each list sized before it fills.
    auto distribute = [&](std::vector<SqlRow> rows, std::vector<Json> &lists, auto &&take) {
        constexpr size_t kNone = size_t(-1);
        // The first pass records the owner of each row and counts the rows per moment; the second
        // moves them. Since `take` may empty a row or erase its moment_id, the owner has to be
        // known beforehand.
        std::vector<size_t> owner(rows.size(), kNone);
        std::vector<size_t> counts(lists.size(), 0);
        for (size_t k = 0; k < rows.size(); ++k)
            if (const auto i = slot(rows[k])) ++counts[owner[k] = *i];
        for (size_t i = 0; i < lists.size(); ++i) lists[i].get_ref<Json::array_t &>().reserve(counts[i]);
        // Rows are handed out in the order of the query, so the ORDER BY of each statement carries
        // over to every list.
        for (size_t k = 0; k < rows.size(); ++k)
            if (owner[k] != kNone) lists[owner[k]].push_back(take(rows[k], owner[k]));
    };
    distribute(db->query("SELECT moment_id, image_url FROM moment_images WHERE moment_id IN "
                         "(SELECT value FROM json_each(?)) ORDER BY image_order ASC, id ASC",
                         page),
               images, [](SqlRow &image, size_t) { return std::move(image.at("image_url")); });
    const std::string ownName = own.toStdString();
    distribute(db->query("SELECT moment_id, user_name FROM moment_likes WHERE moment_id IN "
                         "(SELECT value FROM json_each(?)) ORDER BY id ASC",
                         page),
               likes, [&](SqlRow &like, size_t i) {
                   // The name is compared before it is moved into the list; after the move it
                   // could no longer be matched.
                   Json &name = like.at("user_name");
                   if (name.is_string() && name.get_ref<const std::string &>() == ownName) liked[i] = true;
                   return std::move(name);
               });
    // The row is the comment once its last column, the moment's id, is gone.
    distribute(db->query("SELECT id, user_name AS user, content, moment_id FROM moment_comments WHERE "
                         "moment_id IN (SELECT value FROM json_each(?)) ORDER BY created_at ASC, id ASC",
                         page),
               comments, [](SqlRow &comment, size_t) {
                   // Safe for the grouping, because distribute has already stored the owner of
                   // this row.
                   comment.erase("moment_id");
                   return std::move(comment);
               });

    out.reserve(moments.size());
    for (size_t i = 0; i < moments.size(); ++i) {
        SqlRow &row = moments[i];
        Json m = Json::object();
        // Room for the 13 keys set below: five, then images, timestamp, likes, comments and
        // isLiked, then three more. Change the number along with the keys.
        m.get_ref<Json::object_t &>().reserve(13);
        for (const char *key : {"id", "role_id", "role_name", "role_avatar", "content"})
            m[key] = std::move(row.at(key));
        m["images"] = std::move(images[i]);
        m["timestamp"] = std::move(row.at("timestamp"));
        m["likes"] = std::move(likes[i]);
        m["comments"] = std::move(comments[i]);
        // An element of vector<bool> is a proxy object; the cast makes it a plain bool, stored as
        // JSON true or false.
        m["isLiked"] = bool(liked[i]);
        for (const char *key : {"created_at", "updated_at", "related_chat_records"}) m[key] = std::move(row.at(key));
        out.push_back(std::move(m));
    }
    co_return out;
}

// Counts all moments of the role regardless of paging; a result that is not an integer is taken as
// 0.
QCoro::Task<qint64> DbMoments::getRoleMomentsCount(QString roleId) {
    auto db = co_await m_schema.database();
    const Json count = db->queryValue("SELECT COUNT(*) as count FROM moments WHERE role_id = ?", {roleId});
    co_return count.is_number_integer() ? count.get<qint64>() : 0;
}

// An unknown id matches no row and raises no error; the images, likes and comments stay as they
// are.
QCoro::Task<> DbMoments::updateMomentContent(QString momentId, QString content) {
    auto db = co_await m_schema.database();
    db->execute("UPDATE moments SET content = ?, updated_at = ? WHERE id = ?", {content, Clock::nowText(), momentId});
}

// Replaces the whole set of images: the old rows go and the new ones are numbered again from 0.
// Both steps share a transaction with the new updated_at, so the old images are not dropped in a
// separate step from storing the new ones.
QCoro::Task<> DbMoments::updateMomentImages(QString momentId, QStringList images) {
    auto db = co_await m_schema.database();
    db->transaction([&] {
        const QString now = Clock::nowText();
        db->execute("DELETE FROM moment_images WHERE moment_id = ?", {momentId});
        qint64 order = 0;
        for (const QString &image : images)
            db->insert("INSERT INTO moment_images (moment_id, image_url, image_order, created_at) VALUES (?, ?, ?, ?)",
                       {momentId, image, order++, now});
        db->execute("UPDATE moments SET updated_at = ? WHERE id = ?", {now, momentId});
    });
}

// Adds only the comment row; the moment's updated_at does not change.
QCoro::Task<> DbMoments::addMomentComment(QString momentId, QString userName, QString content) {
    auto db = co_await m_schema.database();
    db->insert("INSERT INTO moment_comments (moment_id, user_name, content, created_at) VALUES (?, ?, ?, ?)",
               {momentId, userName, content, Clock::nowText()});
}

// `commentId` is the "id" that getRoleMoments gives with each comment. created_at is kept, so an
// edited comment holds its place in the list.
QCoro::Task<> DbMoments::updateMomentComment(qint64 commentId, QString content) {
    auto db = co_await m_schema.database();
    db->execute("UPDATE moment_comments SET content = ? WHERE id = ?", {content, commentId});
}

QCoro::Task<> DbMoments::deleteMomentComment(qint64 commentId) {
    auto db = co_await m_schema.database();
    db->execute("DELETE FROM moment_comments WHERE id = ?", {commentId});
}

// Returns the state after the call: true when the like was added, false when it was removed.
// Nothing suspends between the lookup and the write, so another coroutine of this thread cannot
// toggle the same like in between.
QCoro::Task<bool> DbMoments::toggleMomentLike(QString momentId, QString userName) {
    auto db = co_await m_schema.database();
    const auto rows = db->query("SELECT id FROM moment_likes WHERE moment_id = ? AND user_name = ?",
                                {momentId, userName});
    if (!rows.empty()) {
        // Deletes by moment and name rather than by the id found, so duplicate rows would go
        // together.
        db->execute("DELETE FROM moment_likes WHERE moment_id = ? AND user_name = ?", {momentId, userName});
        co_return false;
    }
    db->insert("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES (?, ?, ?)",
               {momentId, userName, Clock::nowText()});
    co_return true;
}

QCoro::Task<> DbMoments::deleteMoment(QString momentId) {
    auto db = co_await m_schema.database();
    // Foreign keys are not enforced, so the children go explicitly, with the moment.
    db->transaction([&] {
        db->execute("DELETE FROM moment_images WHERE moment_id = ?", {momentId});
        db->execute("DELETE FROM moment_likes WHERE moment_id = ?", {momentId});
        db->execute("DELETE FROM moment_comments WHERE moment_id = ?", {momentId});
        db->execute("DELETE FROM moments WHERE id = ?", {momentId});
    });
}

QCoro::Task<> DbMoments::deleteRoleMoments(QString roleId) {
    auto db = co_await m_schema.database();
    db->transaction([&] {
        // The children go first because their subquery finds them through the moments table; once
        // the moments were deleted it would match nothing and the children would remain.
        for (const char *table : {"moment_images", "moment_likes", "moment_comments"})
            db->execute(std::string("DELETE FROM ") + table +
                            " WHERE moment_id IN (SELECT id FROM moments WHERE role_id = ?)",
                        {roleId});
        db->execute("DELETE FROM moments WHERE role_id = ?", {roleId});
    });
}

// Follows the moment's stored list of message ids and returns the messages in the order of that
// list. An id without a message is skipped, and one listed twice gives its message twice.
QCoro::Task<std::vector<Json>> DbMoments::getRelatedChatRecords(QString momentId) {
    std::vector<Json> out;
    try {
        auto db = co_await m_schema.database();
        const Json text = db->queryValue("SELECT related_chat_records FROM moments WHERE id = ?", {momentId});
        // An unknown moment, a NULL column and an empty text all mean that there are no related
        // messages, not an error.
        if (!text.is_string() || text.get<std::string>().empty()) co_return out;
        QString error;
        const auto ids = parseOutsideJson(text.get_ref<const std::string &>(), OutsideJson::kMaxTextBytes, &error);
        // Text that cannot be parsed is turned into an exception here, so it takes the same way
        // out as a database error.
        if (!ids) throw std::runtime_error(error.toStdString());
        if (!ids->is_array()) throw std::runtime_error("related_chat_records is not a list");
        for (const Json &messageId : *ids) {
            const auto rows = db->query("SELECT id, role, content, timestamp, sender, sender_avatar FROM messages "
                                        "WHERE id = ? LIMIT 1",
                                        {SqlValue::fromJson(messageId)});
            if (!rows.empty()) out.push_back(searchForm(rows.front()));
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "DbService.getRelatedChatRecords - 获取相关聊天记录失败: " + what(e);
        // The error is logged and not passed on, and messages already collected in `out` are
        // dropped: the caller gets the full result or an empty list.
        co_return std::vector<Json>{};
    }
    co_return out;
}
