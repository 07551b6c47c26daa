/*
 * Counts the tokens of a context and writes it out as text for copying. Both counts come from the
 * shared TokenCounter and read only the role and content of a message. The text has one block per
 * message with its own count, then a total taken over the whole list.
 */
#include "services/group_chat/GroupContextReport.h"

#include "l10n/L.h"
#include "utils/tokens/TokenCounter.h"

#include <QStringList>

namespace {
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return toQString(it->get<std::string>());
}
} // namespace

int GroupContextReport::messageTokens(const Json &message) {
    return TokenCounter::instance().countMessageTokens(textOf(message, "role"), textOf(message, "content"));
}

// Copies just role and content into a fresh array, so other keys cannot affect the count. The
// counter gets the whole list at once; the total is not a sum of messageTokens().
int GroupContextReport::totalTokens(const std::vector<Json> &context) {
    Json list = Json::array();
    for (const Json &m : context) {
        Json item = Json::object();
        item["role"] = fromQString(textOf(m, "role"));
        item["content"] = fromQString(textOf(m, "content"));
        list.push_back(std::move(item));
    }
    return TokenCounter::instance().countContextTokens(list);
}

QString GroupContextReport::copyAllText(const std::vector<Json> &context) {
    QStringList blocks;
    for (const Json &m : context)
        blocks << L("角色: ", "Role: ") + textOf(m, "role") + L("\n内容: ", "\nContent: ") + textOf(m, "content") +
                      QStringLiteral("\ntokens: ") + QString::number(messageTokens(m));
    const QString joined = blocks.join(QStringLiteral("\n\n"));
    // Each block carries its labels even when the message has no text, so this is empty only for
    // an empty context.
    if (joined.isEmpty()) return {};
    const QString total = QString::number(totalTokens(context));
    return joined + QStringLiteral("\n\n") +
           L("总tokens约为: " + total + " (按cl100k_base计算)", "Total tokens: " + total + " (cl100k_base)");
}
