/*
 * Reads, copies and trims the tail of a chat's stored messages, and looks for leftover JSON chat
 * files. buildCopyText is pure formatting: messages, time and language are passed in, so it
 * touches neither storage nor clock. The two coroutines build a StorageService of their own per
 * call; deleteLast also goes through ChatMetaManager, because the message is removed in storage
 * while the chat's time stands in its record.
 */
#include "services/chat_list/LastMessages.h"

#include "core/TimeText.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/storage/StorageService.h"
#include "utils/filters/ThinkTagFilter.h"

#include <QDebug>
#include <QDir>

namespace LastMessages {

namespace {
// An integer becomes its decimal text, so a message id stored as 42 gives "42" and deleteLast can
// use it. Any other kind, or a missing key, gives an empty text, which deleteLast treats as having
// no id.
QString textOf(const Json &m, const char *key) {
    const auto it = m.find(key);
    if (it == m.end()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<qint64>());
    return {};
}
QString two(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }
} // namespace

QString speaker(const QString &role, bool chinese) {
    if (role == QLatin1String("user")) return chinese ? QStringLiteral("用户") : QStringLiteral("User");
    if (role == QLatin1String("assistant")) return chinese ? QStringLiteral("AI助手") : QStringLiteral("AI Assistant");
    if (role == QLatin1String("system")) return chinese ? QStringLiteral("系统") : QStringLiteral("System");
    return role;
}

QString buildCopyText(const QString &title, const std::vector<Json> &messages, const QDateTime &now, bool chinese) {
    const QString colon = chinese ? QStringLiteral("：") : QStringLiteral(":");
    const int n = int(messages.size());
    QStringList lines;
    lines << QStringLiteral("=== ") + title + QStringLiteral(" ===");
    lines << (chinese ? QStringLiteral("最后%1条聊天记录：").arg(n) : QStringLiteral("Last %1 chat messages:").arg(n));
    lines << QString();
    for (const Json &m : messages) {
        if (!m.is_object()) continue;
        const QString who = speaker(textOf(m, "role"), chinese) + colon;
        const auto when = TimeText::toDateTime(textOf(m, "timestamp"));
        // With a timestamp that parses, the header reads like "[2024-03-05 09:07] User:";
        // otherwise it is the speaker alone.
        if (when) {
            const QDate d = when->date();
            const QTime t = when->time();
            lines << QStringLiteral("[%1-%2-%3 %4:%5] ")
                             .arg(QString::number(d.year()), two(d.month()), two(d.day()), two(t.hour()),
                                  two(t.minute())) +
                         who;
        } else {
            lines << who;
        }
        lines << ThinkTagFilter::filter(textOf(m, "content"));
        lines << QString();
    }
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lines << (chinese ? QStringLiteral("--- 复制于 ") : QStringLiteral("--- Copied at ")) + stamp +
                 QStringLiteral(" ---");
    return lines.join(QLatin1Char('\n'));
}

QCoro::Task<std::vector<Json>> readLast(QString chatId, int limit) {
    StorageService storage(Preferences::instance());
    std::vector<Json> out = co_await storage.getChatMessagesPaginated(chatId, limit);
    co_return out;
}

QCoro::Task<DeleteOutcome> deleteLast(QString chatId) {
    StorageService storage(Preferences::instance());
    const std::vector<Json> last = co_await storage.getChatMessagesPaginated(chatId, 1);
    if (last.empty()) co_return DeleteOutcome::NoMessage;
    // Without an id there is nothing to address the deletion by, so both early returns leave
    // storage and the chat's time untouched.
    const QString messageId = textOf(last.front(), "id");
    if (messageId.isEmpty()) co_return DeleteOutcome::NoMessageId;
    co_await storage.deleteChatMessage(chatId, messageId);
    // The record is fetched after the deletion, so a deletion that throws leaves `updated_at` as
    // it was.
    Json record = co_await ChatMetaManager::instance().getChatRecord(chatId);
    record["updated_at"] = fromQString(Clock::nowText());
    co_await ChatMetaManager::instance().updateChatRecord(record);
    co_return DeleteOutcome::Deleted;
}

bool oldChatFilesExist() {
    try {
        QDir dir(DataRoot::documentsRoot() + QStringLiteral("/chats"));
        if (!dir.exists()) return false;
        // Hidden and system entries are listed too; the name test below is case-sensitive, so
        // "a.JSON" does not count.
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QString &name : entries)
            if (name.endsWith(QStringLiteral(".json"))) return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Checking for old chat files failed:" << e.what();
    }
    return false;
}

} // namespace LastMessages
