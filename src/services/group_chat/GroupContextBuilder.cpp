/*
 * Builds the list of role and content messages sent to the model for one group member's reply. The
 * system messages come first: the time, the group prompt, then the personality and the chat's own
 * prompt when they have text. Each prompt is filled with its variables before think tags are
 * removed from it. The history is then gathered in two walks from the newest message: one picks a
 * window by count, the other turns it into labelled lines until the character budget is spent.
 * What remains goes out as a single system message, followed by an unfinished user turn.
 */
#include "services/group_chat/GroupContextBuilder.h"

#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

#include <QStringList>

namespace {

Json message(const char *role, const QString &content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = fromQString(content);
    return m;
}

// The text of a key, or "" when it is absent or not text.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return {};
    return toQString(it->get<std::string>());
}

// An override counts as soon as its key exists, so one with empty text replaces the built-in
// template too.
QString templateOf(const PromptOverrideMap &overrides, const QString &key, const QString &builtIn) {
    const auto it = overrides.constFind(key);
    return it != overrides.constEnd() ? *it : builtIn;
}

// The label for user lines in the history: the name in the chat's mask, or the localized word for
// a user when the mask is missing, empty or unnamed. It is independent of the userName given to
// build(), which only fills the prompt variables.
QString historyUserName(const Json &chatRecord) {
    const auto mask = chatRecord.is_object() ? chatRecord.find("mask") : chatRecord.end();
    if (chatRecord.is_object() && mask != chatRecord.end() && mask->is_object() && !mask->empty()) {
        const QString name = textOf(*mask, "name");
        if (!name.isEmpty()) return name;
    }
    return L("用户", "User");
}

} // namespace

std::vector<Json> GroupContextBuilder::build(const Json &role, const QString &userName, const Sources &sources) {
    QString charName = textOf(role, "name");
    if (charName.isEmpty()) charName = QStringLiteral("AI");
    const PromptOverrideMap overrides = PromptOverrides::load();

    std::vector<Json> context;
    const QDateTime now = Clock::now();
    const bool chinese = T::current().isChinese();
    // The Chinese form stops at the hour, the other goes to the minute: at 14:35 they end in "14点"
    // and "14:35".
    const QString time = now.toString(chinese ? QStringLiteral("yyyy年MM月dd日HH点")
                                              : QStringLiteral("yyyy/MM/dd HH:mm"));
    context.push_back(message("system", L("当前时间: ", "Current time: ") + time));

    QStringList rolesInfo;
    for (const Json &r : sources.roles) rolesInfo << textOf(r, "name") + QLatin1Char(':') + textOf(r, "desp");
    const QString groupTemplate = templateOf(overrides, QStringLiteral("groupChatSystem"),
                                             PromptTemplates::groupChatSystem());
    context.push_back(message(
        "system", PromptTemplates::evalWithTime(
                      groupTemplate, {{QStringLiteral("char"), charName},
                                      {QStringLiteral("user"), userName},
                                      {QStringLiteral("roles_info"), rolesInfo.join(QStringLiteral("\n===\n"))}})));

    const QString personality = textOf(role, "personality");
    if (!personality.isEmpty()) {
        const QString personalityTemplate = templateOf(overrides, QStringLiteral("personalityPrompt"),
                                                       PromptTemplates::personalityPrompt());
        context.push_back(message(
            "system", PromptTemplates::evalWithTime(personalityTemplate, {{QStringLiteral("personality"), personality},
                                                                          {QStringLiteral("char"), charName},
                                                                          {QStringLiteral("user"), userName}})));
    }

    const QString systemPrompt = textOf(sources.chatRecord, "system_prompt");
    if (!systemPrompt.isEmpty())
        context.push_back(
            message("system", PromptTemplates::evalWithTime(systemPrompt, {{QStringLiteral("char"), charName},
                                                                           {QStringLiteral("user"), userName}})));
    // Runs after the variables are filled in, so think tags that came from a role's name,
    // description or personality are removed as well.
    for (Json &m : context) m["content"] = fromQString(ThinkTagFilter::filter(textOf(m, "content")));

    // The newest messages that are not system messages, at most historyCount of them; the
    // walk starts at the newest end so a long chat costs only the window.
    std::vector<const Json *> window;
    // A negative count is taken as 0. The window is then empty, and neither the history nor the
    // closing user turn is added.
    const qint64 limit = std::max<qint64>(0, sources.historyCount);
    for (auto it = sources.messages.rbegin(); it != sources.messages.rend() && qint64(window.size()) < limit; ++it)
        if (textOf(*it, "role") != QLatin1String("system")) window.push_back(&*it);

    const QString userLabel = historyUserName(sources.chatRecord);
    // Newest first, as the budget walks them.
    QStringList lines;
    qint64 used = 0;
    for (const Json *m : window) {
        const QString content = ThinkTagFilter::filter(textOf(*m, "content"));
        // A message that held nothing but thinking costs no budget, yet it has already used up a
        // place in the window.
        if (content.trimmed().isEmpty()) continue;
        QString line;
        if (textOf(*m, "role") == QLatin1String("user")) {
            line = QStringLiteral("【") + userLabel + QStringLiteral("（user）】: ") + content;
        } else {
            QString sender = textOf(*m, "sender");
            if (sender.isEmpty()) sender = QStringLiteral("AI");
            line = QStringLiteral("【") + sender + QStringLiteral("（assistant）】: ") + content;
        }
        // The label counts towards the budget, the line breaks added later do not. The walk stops
        // at the first line that does not fit, so the history has no gap: with a budget of 100 and
        // lines of 40, 50 and 30 from the newest, the first two stay (90) and the third (120) ends
        // it, even if an older line would fit.
        if (used + line.size() > sources.maxTokens) break;
        used += line.size();
        lines.prepend(line);
    }

    if (!lines.isEmpty()) {
        QString history;
        // Each line ends in a break and gets another before it from the second on, so a blank line
        // parts two speakers. The trim below drops the last break.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) history += QLatin1Char('\n');
            history += lines[i] + QLatin1Char('\n');
        }
        context.push_back(message("system", L("角色们的聊天历史: ", "Role chat history: ") + history.trimmed()));
        context.push_back(message("user", QStringLiteral("【") + charName + QStringLiteral("】: ")));
    }
    return context;
}
