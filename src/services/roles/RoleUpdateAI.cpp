/*
 * Asks a chat model to rewrite a role's fields as one JSON object and prepares the result for a
 * side-by-side comparison. Prompt overrides are loaded first, then merged with the role data into
 * the system message; the user's wish follows as the second message. The reply is cleaned, parsed
 * and handed back without being applied to the role. The functions share no state, so each step
 * gets what it needs as arguments.
 */
#include "services/roles/RoleUpdateAI.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Preferences.h"
#include "services/ai_factory/ChatService.h"
#include "services/roles/RolePictures.h"
#include "services/storage/StorageService.h"
#include "utils/filters/MarkdownUtils.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptTemplates.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>

QCoro::Task<PromptOverrideMap> RoleUpdateAI::loadCustomPrompts() {
    PromptOverrideMap out;
    try {
        StorageService storage(Preferences::instance());
        const Json stored = co_await storage.lists().getCustomPrompts();
        if (stored.is_object())
            for (auto it = stored.begin(); it != stored.end(); ++it)
                if (it.value().is_string()) out.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Failed to load custom prompts: " + redactSecrets(QString::fromUtf8(e.what()));
        // Drops entries gathered before the failure, so the caller gets either the full set of
        // overrides or none.
        out.clear();
    }
    co_return out;
}

QString RoleUpdateAI::systemPrompt(const PromptOverrideMap &overrides, const Json &baseData) {
    const QString templ = PromptOverrides::resolveExpanding(overrides, QStringLiteral("roleUpdateAISystemPrompt"),
                                                            PromptTemplates::roleUpdateAISystemPrompt());
    // Placeholders are filled after the override is resolved, so an override such as "{{original}}
    // Be brief. {{role_data}}" gets the role data in its own part too.
    return PromptTemplates::eval(templ, PromptValues{{QStringLiteral("role_data"), dumpJson(baseData)}});
}

Json RoleUpdateAI::requestMessages(const QString &prompt, const QString &request) {
    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", fromQString(prompt)}});
    messages.push_back(Json{{"role", "user"}, {"content", fromQString(request)}});
    return messages;
}

Json RoleUpdateAI::parseReply(const QString &reply) {
    // Reasoning goes first, so that a code fence inside it is gone before the fences of the answer
    // are unwrapped.
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(ThinkTagFilter::filter(reply));
    const QString prefix = L("AI返回的数据格式不正确: ", "AI return data format incorrect: ");
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(cleaned, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) throw RoleError(prefix + error);
    if (!parsed->is_object()) throw RoleError(prefix + L("返回的不是JSON对象", "the answer is not a JSON object"));
    // The keys are not checked: even "{}" passes, while "[1]" is refused above.
    return *parsed;
}

QCoro::Task<Json> RoleUpdateAI::requestUpdate(Json configs, Json baseData, QString request, PromptOverrideMap overrides,
                                              Sender send) {
    // Checked before activeConfig, which would answer an empty map for an empty list and let the
    // request start without a configuration.
    if (!configs.is_array() || configs.empty()) throw RoleError(L("未找到可用的API配置", "No available API config"));
    const Json config = RolePictures::activeConfig(configs);
    const Json messages = requestMessages(systemPrompt(overrides, baseData), request.trimmed());
    QString reply;
    if (send) {
        reply = co_await send(config, messages);
    } else {
        ChatService chat;
        reply = co_await chat.sendMessage(config, messages);
    }
    co_return parseReply(reply);
}

QString RoleUpdateAI::errorText(const std::exception &e) {
    return redactSecrets(QStringLiteral("Exception: ") + QString::fromUtf8(e.what()));
}

QString RoleUpdateAI::comparisonText(const Json &data) { return dumpJson(data, true); }

QCoro::Task<std::vector<DiffSegment>> RoleUpdateAI::compare(Json baseData, Json modifiedData) {
    // One declaration per local: GCC 12 destroys comma-declared coroutine locals twice.
    QString base = comparisonText(baseData);
    QString modified = comparisonText(modifiedData);
    // The sum counts UTF-16 units of both indented texts. Below the threshold the result is
    // computed on the calling thread without suspending; a sum equal to it already goes to the
    // worker.
    if (base.size() + modified.size() < TextDiff::kBackgroundThreshold) co_return TextDiff::compute(base, modified);
    // The lambda holds its own copies of both texts, so the worker does not depend on this
    // coroutine's locals.
    QFuture<std::vector<DiffSegment>> future = QtConcurrent::run(
        [base, modified] { return TextDiff::compute(base, modified); });
    std::vector<DiffSegment> segments = co_await future;
    co_return segments;
}
