/*
 * Asks the model once for a role's new posts and turns the answer into records ready to be stored.
 * The chat messages become one history text, which fills the prompt template together with the
 * role's texts; the reply is parsed strictly, and only then are display times drawn, since their
 * number depends on the number of posts. Each post is finally joined with its time, an optional
 * picture and the ids of the source messages. An exception on this path ends the whole run, so a
 * caller gets the full list or none of it. The one shared state is the replaceable random source
 * behind the times and the picture pick.
 */
#include "services/moments/MomentsGenerationService.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "core/TimeText.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai/AIService.h"
#include "services/moments/MomentsManager.h"
#include "services/moments/UnsplashClient.h"
#include "services/storage/StorageService.h"
#include "utils/filters/MarkdownUtils.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptTemplates.h"

#include <QDebug>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// 86,400,000,000 µs. The LL suffix makes the product 64-bit from the first factor; in plain int it
// would overflow.
constexpr qint64 kDayMicros = 24LL * 60 * 60 * 1000 * 1000;

// Holds the replacement random source for the whole process. It is returned by reference so that
// the setter can assign to it; an empty function means none is set.
std::function<double()> &randomOverride() {
    static std::function<double()> next;
    return next;
}

// A map that is no object, a missing key and a value of another type all read as empty text, so
// callers need one check only.
QString textOf(const Json &map, const char *key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// A stored empty text counts as missing: {"name": ""} gives the fallback just as {} does.
QString textOr(const Json &map, const char *key, const QString &fallback) {
    const QString text = textOf(map, key);
    return text.isEmpty() ? fallback : text;
}

// A member that must be text; names the element and the key otherwise.
QString requiredText(const Json &element, const char *key, size_t index) {
    // The element must already be known to be an object. The error carries only position and key,
    // never the model's text.
    const auto it = element.find(key);
    if (it == element.end() || !it->is_string())
        throw std::runtime_error("element " + std::to_string(index) + " has no text " + key);
    return toQString(it->get<std::string>());
}

} // namespace

double MomentsGenerationService::randomFraction() {
    if (const auto &next = randomOverride()) return next();
    return QRandomGenerator::global()->generateDouble();
}

void MomentsGenerationService::setRandomForTests(std::function<double()> next) { randomOverride() = std::move(next); }

QString MomentsGenerationService::roleName(const Json &role) { return textOr(role, "name", L("角色", "Role")); }

QString MomentsGenerationService::rolePersonality(const Json &role) {
    return textOr(role, "personality", L("性格开朗", "Open"));
}

QString MomentsGenerationService::roleSettings(const Json &role) {
    return textOr(role, "desp", L("普通角色", "Normal"));
}

QString MomentsGenerationService::userLabel() { return L("用户", "User"); }

// Unlike textOr, an empty override is returned as it is. Only a missing or non-text entry leads to
// the built-in text.
QString MomentsGenerationService::promptTemplate(const Json &customPrompts, const char *key, const QString &builtIn) {
    if (customPrompts.is_object()) {
        const auto it = customPrompts.find(key);
        if (it != customPrompts.end() && it->is_string()) return toQString(it->get<std::string>());
    }
    return builtIn;
}

// Each message gives one entry, and every role other than "user" speaks under the role's name. For
// a role called Mia, a user message "Hi" and an assistant message "Hello" become "User: Hi" and
// "Mia: Hello" on two lines. A message left empty by the filters still keeps its speaker prefix.
QString MomentsGenerationService::buildChatHistory(const std::vector<Json> &messages, const QString &roleName,
                                                   const QString &userLabel) {
    QStringList lines;
    lines.reserve(qsizetype(messages.size()));
    for (const Json &message : messages) {
        const QString speaker = textOf(message, "role") == QLatin1String("user") ? userLabel : roleName;
        const QString text = filterCotDetails(ThinkTagFilter::filter(textOf(message, "content")));
        lines << speaker + QStringLiteral(": ") + text;
    }
    return lines.join(QLatin1Char('\n'));
}

QString MomentsGenerationService::defaultModel(const Json &apiConfig) {
    // Lower case lets "Gemini" match as well; an empty spec is treated like an absent one.
    const QString spec = textOr(apiConfig, "apiSpec", QStringLiteral("openai")).toLower();
    if (spec == QLatin1String("gemini")) return QStringLiteral("gemini-2.0-flash");
    if (spec == QLatin1String("claude")) return QStringLiteral("claude-3-sonnet");
    return QStringLiteral("gpt-4o-mini");
}

QString MomentsGenerationService::modelName(const Json &apiConfig) {
    // The order is the priority: chatModel is looked at only when summaryModel is missing, empty
    // or not text.
    for (const char *key : {"summaryModel", "chatModel"})
        if (const QString model = textOf(apiConfig, key); !model.isEmpty()) return model;
    return defaultModel(apiConfig);
}

// The times lie in a window that opens at the newest stored moment, or 24 hours ago if that is
// later, so new posts do not sort before what the feed already shows. With the newest moment at
// 08:00 and now at 10:00 the window is 7,200,000 ms; a fraction of 0.25 gives 1,800,000 ms, hence
// 08:30.
QCoro::Task<std::vector<qint64>> MomentsGenerationService::generateMomentTimes(StorageService &storage, QString roleKey,
                                                                               int count) {
    const qint64 now = Clock::nowMicros();
    qint64 start = now - kDayMicros;
    try {
        const std::vector<Json> newest = co_await storage.moments().getRoleMoments(roleKey, 1, 0);
        if (!newest.empty()) {
            // A missing or unreadable stamp, or one older than a day, leaves the start at 24 hours
            // ago.
            const QString stamp = textOf(newest.front(), "timestamp");
            if (const auto micros = stamp.isEmpty() ? std::nullopt : TimeText::toEpochMicros(stamp);
                micros && *micros > start)
                start = *micros;
        }
    } catch (const std::exception &e) {
        // A failed read only costs the lower bound: the run goes on with the plain 24-hour window.
        qDebug().noquote() << QStringLiteral("MomentsGenerationService - 读取最新动态失败: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
    }
    // When the newest moment is not before now, the window shrinks to 1 ms, so the offsets never
    // come from a negative length.
    const qint64 windowMs = now - start > 0 ? (now - start) / 1000 : 1;
    std::vector<qint64> times;
    times.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // Fractions below 1 already stay inside the window; the clamp also holds for a replaced
        // random source that returns something else. Offsets are whole milliseconds and the sum is
        // in microseconds, hence the factor 1000. Two draws may give the same time.
        const qint64 offsetMs = qint64(std::floor(randomFraction() * double(windowMs)));
        times.push_back(start + std::clamp<qint64>(offsetMs, 0, windowMs) * 1000);
    }
    // Newest first, because generateMoments pairs post i with time i: the model's first post gets
    // the latest time.
    std::sort(times.begin(), times.end(), std::greater<qint64>());
    co_return times;
}

// All or nothing: one element of the wrong shape rejects the whole reply, while "[]" is valid and
// gives an empty list.
std::vector<Json> MomentsGenerationService::parseReply(const QString &reply) {
    const QString cleaned = MarkdownUtils::cleanCodeBlocks(reply);
    QString error;
    // The reply is outside data, so the parser gets a limit on the text size and reports failure
    // through the error text, which becomes the exception here.
    const auto parsed = parseOutsideJson(cleaned, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) throw std::runtime_error(error.toStdString());
    if (!parsed->is_array()) throw std::runtime_error("the reply is not a JSON array");
    std::vector<Json> out;
    out.reserve(parsed->size());
    size_t index = 0;
    for (const Json &element : *parsed) {
        if (!element.is_object()) throw std::runtime_error("element " + std::to_string(index) + " is not an object");
        // A fresh object takes over just the two checked members; whatever else the model wrote
        // into the element is dropped.
        Json post = Json::object();
        post["content"] = fromQString(requiredText(element, "content", index));
        post["search_keywords"] = fromQString(requiredText(element, "search_keywords", index));
        out.push_back(std::move(post));
        ++index;
    }
    return out;
}

// The configuration, messages and role are taken by value so that they live in the coroutine
// across its waits. The storage and the AI service are references, so the caller must keep both
// alive until the task has finished.
QCoro::Task<std::vector<Json>> MomentsGenerationService::generateMoments(Json apiConfig, std::vector<Json> chatMessages,
                                                                         bool enableImageGeneration, Json roleConfig,
                                                                         StorageService &storage, AIService &aiService,
                                                                         QString accessKey) {
    try {
        const QString name = roleName(roleConfig);
        const QString history = buildChatHistory(chatMessages, name, userLabel());
        const Json customPrompts = co_await storage.lists().getCustomPrompts();
        const QString templ = promptTemplate(customPrompts, "momentsGeneratorPrompt",
                                             PromptTemplates::momentsGeneratorPrompt());
        // The history goes in as a template value, so the conversation reaches the model inside a
        // single user message and not as separate turns.
        const QString prompt = PromptTemplates::evalWithTime(
            templ, {{QStringLiteral("role_name"), name},
                    {QStringLiteral("role_personality"), rolePersonality(roleConfig)},
                    {QStringLiteral("role_settings"), roleSettings(roleConfig)},
                    {QStringLiteral("recent_chat_history"), history}});
        AIChatRequest request;
        request.model = modelName(apiConfig);
        // The system message is optional and comes first; with an empty text none is sent at all.
        if (const QString system = textOf(apiConfig, "apiSystemPrompt"); !system.isEmpty())
            request.messages.append(
                AIMessage{AIMessageRole::system,
                          PromptTemplates::evalWithTime(
                              system, {{QStringLiteral("char"), name}, {QStringLiteral("user"), userLabel()}}),
                          std::nullopt});
        request.messages.append(AIMessage{AIMessageRole::user, prompt, std::nullopt});
        const AIChatResponse response = co_await aiService.createChatCompletion(std::move(request));
        const std::vector<Json> posts = parseReply(response.content);

        // The key comes from the same function that names the role's manager, so the newest moment
        // is looked up where addMoment stores.
        const std::vector<qint64> times = co_await generateMomentTimes(storage, MomentsManager::roleKeyOf(roleConfig),
                                                                       int(posts.size()));
        // Ids are unified to text: a number 42 becomes "42", a text id stays as it is. Messages
        // without an id are left out of the list but still took part in the history.
        Json relatedIds = Json::array();
        for (const Json &message : chatMessages) {
            if (!message.is_object()) continue;
            const auto id = message.find("id");
            if (id == message.end() || id->is_null()) continue;
            relatedIds.push_back(id->is_string() ? id->get<std::string>() : id->dump());
        }
        // Kept as JSON text, not as an array, and identical for all records of this run.
        const std::string related = fromQString(dumpJson(relatedIds));

        std::vector<Json> records;
        records.reserve(posts.size());
        for (size_t i = 0; i < posts.size(); ++i) {
            const Json &post = posts[i];
            Json images = Json::array();
            // Needs both the setting and a key. The photos are fetched one after another, and a
            // post for which no address comes back keeps an empty image list.
            if (enableImageGeneration && !accessKey.isEmpty()) {
                const auto url = co_await UnsplashClient::randomPhotoUrl(
                    toQString(post["search_keywords"].get<std::string>()), accessKey, &randomFraction);
                if (url) images.push_back(fromQString(*url));
            }
            // Read once, so that created_at and updated_at are equal. The display time in
            // timestamp is separate and comes from the drawn times.
            const std::string builtAt = fromQString(Clock::nowText());
            Json record = Json::object();
            record["role_name"] = fromQString(name);
            record["char"] = fromQString(name);
            record["role_avatar"] = fromQString(textOf(roleConfig, "avatar"));
            record["content"] = post["content"];
            record["images"] = std::move(images);
            record["likes"] = Json::array();
            record["comments"] = Json::array();
            record["timestamp"] = fromQString(TimeText::fromEpochMicros(times[i]));
            record["created_at"] = builtAt;
            record["updated_at"] = builtAt;
            record["related_chat_records"] = related;
            records.push_back(std::move(record));
        }
        co_return records;
    } catch (const std::exception &e) {
        // Logged here and passed on: a reply that is no list of moments is a failure the
        // caller tells the user of, not a model that wrote none.
        qDebug().noquote() << QStringLiteral("MomentsGenerationService - 生成朋友圈失败: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
        throw;
    }
}
