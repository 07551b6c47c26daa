/*
 * Builds the message list that a voice call sends to the chat model. messages() gathers system
 * prompts from the chat record, role, mask and preferences, adds the newest part of the spoken
 * history that fits the limits, and may end with passages found by recall(). loadChatConfigs() and
 * initializeKnowledgeSettings() fill the limits and the search object it reads, so both have to
 * run first for the stored settings to count. The history grows through the two append methods,
 * and messages() rewrites its texts but removes no entries.
 */
#include "services/voice/VoiceCallContext.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/storage/StorageService.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"

#include <QDebug>
#include <algorithm>

namespace {

Json message(const char *role, const QString &content) {
    return Json{{"role", role}, {"content", fromQString(content)}};
}

// Missing or non-string content reads as empty, which lets messages() drop such an entry with its
// blank check.
QString contentOf(const Json &m) {
    return m.contains("content") && m["content"].is_string() ? toQString(m["content"].get<std::string>()) : QString();
}

// Strict on type: the text "true" or the number 1 counts as off.
bool isTrue(const Json &record, const char *key) {
    return record.contains(key) && record[key].is_boolean() && record[key].get<bool>();
}

// Absent counts as true; only the value false switches it off.
bool absentOrTrue(const Json &record, const char *key) {
    return !(record.contains(key) && record[key].is_boolean() && !record[key].get<bool>());
}

bool hasKey(const Json &record, const char *key) { return record.is_object() && record.contains(key); }

} // namespace

VoiceCallContext::VoiceCallContext(Json chatRecord, Json apiConfig, Preferences &preferences,
                                   std::shared_ptr<ChatDataSource> data, VectorSearchMaker vectorSearch)
    : m_chatRecord(std::move(chatRecord)), m_apiConfig(std::move(apiConfig)), m_preferences(preferences),
      m_data(std::move(data)), m_makeVectorSearch(std::move(vectorSearch)) {}

VoiceCallContext::~VoiceCallContext() = default;

// Everything is read into locals before the members are assigned, so a failure during one of the
// waits leaves the previous settings whole instead of half replaced.
QCoro::Task<> VoiceCallContext::loadChatConfigs() {
    StorageService storage(m_preferences);
    const qint64 count = co_await storage.settings().getHistoryCount();
    const qint64 budget = co_await storage.settings().getMaxTokens();
    const bool enable = co_await storage.settings().getEnableTemperature();
    const double temperature = co_await storage.settings().getTemperature();
    // Clamped before narrowing to int. The upper bound also keeps the later 2 * m_historyCount
    // within int, and the lower one turns a negative count into no history.
    m_historyCount = int(std::clamp<qint64>(count, 0, 1000000));
    m_maxTokens = int(std::clamp<qint64>(budget, 0, 1000000000));
    m_enableTemperature = enable;
    m_temperature = temperature;
}

// Returns an empty object when there is no usable role, so callers can look up keys without
// checking first.
Json VoiceCallContext::role() const {
    if (m_chatRecord.is_object() && m_chatRecord.contains("role") && m_chatRecord["role"].is_object())
        return m_chatRecord["role"];
    return Json::object();
}

// The default applies when the key is absent; a key that is present wins, even with an empty text.
QString VoiceCallContext::speechFilter() const {
    const Json r = role();
    return hasKey(r, "speech_content_filter") ? str(r, "speech_content_filter") : QStringLiteral("outside_brackets");
}

// Without a role the method leaves at once and makes no search object. For each setting, an absent
// key keeps the member's current value, while a key that is present replaces it.
void VoiceCallContext::initializeKnowledgeSettings() {
    if (!hasKey(m_chatRecord, "role") || !m_chatRecord["role"].is_object()) return;
    const Json r = m_chatRecord["role"];
    if (hasKey(r, "enabled_knowledge_books")) {
        m_books.clear();
        // Empty parts are skipped, so "a,,b" gives two books. recall() divides by the number of
        // books, so it counts real names.
        for (const QString &part : str(r, "enabled_knowledge_books").split(QLatin1Char(',')))
            if (!part.isEmpty()) m_books << part;
    }
    if (hasKey(r, "similarity_threshold")) {
        bool ok = false;
        const double v = str(r, "similarity_threshold").trimmed().toDouble(&ok);
        m_threshold = ok ? v : 0.5;
    }
    if (hasKey(r, "max_recall_count")) {
        bool ok = false;
        const int v = str(r, "max_recall_count").trimmed().toInt(&ok);
        m_maxRecall = ok ? v : 5;
    }
    // With no embedding model there is nothing to turn a question into a vector; m_vectorSearch is
    // left as it is, and messages() skips the recall while it is null.
    if (str(m_apiConfig, "embeddingModel").isEmpty()) return;
    if (m_makeVectorSearch) m_vectorSearch = m_makeVectorSearch(m_apiConfig);
}

// Append the user's words before calling messages(): the request and the knowledge query are both
// taken from the history.
void VoiceCallContext::appendUser(const QString &text) { m_history.push_back(message("user", text)); }
void VoiceCallContext::appendAssistant(const QString &text) { m_history.push_back(message("assistant", text)); }

std::optional<double> VoiceCallContext::temperature() const {
    if (m_enableTemperature) return m_temperature;
    return std::nullopt;
}

// The order of the push_back calls is the order the model sees. Text is gathered first, then
// filtered, then measured against the budget, because filtering changes the lengths.
QCoro::Task<Json> VoiceCallContext::messages() {
    const bool hasRole = hasKey(m_chatRecord, "role") && m_chatRecord["role"].is_object();
    const Json r = role();
    const Json mask = hasKey(m_chatRecord, "mask") && m_chatRecord["mask"].is_object() ? m_chatRecord["mask"]
                                                                                       : Json::object();
    const QString roleName = str(r, "name");
    const QString charName = hasRole && !roleName.isEmpty() ? roleName : L("助手", "Assistant");
    const QString maskName = str(mask, "name");
    const QString userName = !maskName.isEmpty() ? maskName : L("用户", "User");
    const bool rolePlay = isTrue(m_chatRecord, "role_play_enabled");
    const bool rolePlayWithRole = rolePlay && hasRole;
    // Read once, so the time prompt and the memory prompt name the same moment.
    const QString now = Clock::now().toString(L("yyyy年MM月dd日HH点", "yyyy/MM/dd HH:mm"));
    const PromptOverrideMap overrides = PromptOverrides::loadOrEmpty();
    // A user's override of a prompt, found by its key, takes the place of the built-in text.
    const auto templateOf = [&](const char *key, const QString &builtIn) {
        return PromptOverrides::resolvePlain(overrides, QString::fromLatin1(key), builtIn);
    };
    const auto fill = [&](const QString &text, PromptValues values = {}) {
        values.set(QStringLiteral("char"), charName);
        values.set(QStringLiteral("user"), userName);
        return PromptTemplates::evalWithTime(text, values);
    };
    const auto names = [&](std::initializer_list<std::pair<QString, QString>> first) {
        PromptValues values(first);
        return values;
    };

    std::vector<Json> system;
    system.push_back(message("system", PromptTemplates::voicePrompt()));
    if (absentOrTrue(m_chatRecord, "enable_time_prompt")) {
        if (rolePlayWithRole)
            system.push_back(message("system", L("如果角色设定中没有设定当前时间，请使用系统时间: ",
                                                 "If role card no time set use system time: ") +
                                                   now));
        else system.push_back(message("system", L("当前时间: ", "Current time: ") + now));
    }
    StorageService storage(m_preferences);
    const std::optional<QString> globalPrompt = co_await storage.settings().getSystemPrompt();
    // Placeholders are filled in only during role play; in an ordinary chat the text goes out
    // exactly as it was written.
    if (globalPrompt && !globalPrompt->isEmpty())
        system.push_back(message("system", rolePlay ? fill(*globalPrompt) : *globalPrompt));
    if (rolePlayWithRole)
        system.push_back(message("system", fill(templateOf("rolePlaySystem", PromptTemplates::rolePlaySystem()))));
    const QString chatPrompt = str(m_chatRecord, "system_prompt");
    if (!chatPrompt.isEmpty()) system.push_back(message("system", rolePlay ? fill(chatPrompt) : chatPrompt));
    if (rolePlayWithRole && hasKey(r, "system_prompt"))
        system.push_back(message("system", fill(str(r, "system_prompt"))));
    if (rolePlayWithRole && hasKey(r, "desp")) {
        // The description is evaluated by itself before it becomes a value of the surrounding
        // template. The personality and example texts below are inserted as they stand, and both
        // depend on the role having a "desp" key.
        const QString settings = fill(str(r, "desp"));
        system.push_back(message("system", fill(templateOf("roleSettings", PromptTemplates::roleSettings()),
                                                names({{QStringLiteral("settings"), settings}}))));
        const QString personality = str(r, "personality");
        if (!personality.isEmpty())
            system.push_back(message("system", fill(templateOf("personalityPrompt", PromptTemplates::personalityPrompt()),
                                                    names({{QStringLiteral("personality"), personality}}))));
        const QString examples = str(r, "mes_example");
        if (!examples.isEmpty())
            system.push_back(
                message("system", fill(templateOf("messageExamplePrompt", PromptTemplates::messageExamplePrompt()),
                                       names({{QStringLiteral("message_example"), examples}}))));
    }
    if (isTrue(m_chatRecord, "long_term_memory_enabled") && m_data) {
        // The enabled memories, as the chat pipeline sends them.
        const QStringList memories = co_await m_data->getEnabledMemories(str(m_chatRecord, "id"));
        if (!memories.isEmpty()) {
            PromptValues values{{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))}};
            values.set(QStringLiteral("char"), charName);
            values.set(QStringLiteral("user"), userName);
            values.set(QStringLiteral("current_time"), now);
            system.push_back(message("system", PromptTemplates::evalWithTime(
                                                   templateOf("memoryPrompt", PromptTemplates::memoryPrompt()), values)));
        }
    }
    // Needs role play but no role: the user's own persona is described even when the assistant has
    // none.
    if (rolePlay && hasKey(mask, "desp")) {
        const QString settings = fill(str(mask, "desp"));
        system.push_back(message("system", fill(templateOf("maskSettings", PromptTemplates::maskSettings()),
                                                names({{QStringLiteral("settings"), settings}}))));
    }
    const QString postHistory = str(r, "post_history_instructions");
    if (rolePlayWithRole && !postHistory.isEmpty())
        system.push_back(message("system", fill(PromptTemplates::postHistoryInstructionsPrompt(),
                                                names({{QStringLiteral("post_history_instructions"), postHistory}}))));

    // The newest 2 × count entries; they are filtered in place, so the call keeps the filtered texts.
    const size_t keep = size_t(std::max(0, 2 * m_historyCount));
    // With a count of 3, keep is 6, and a history of 10 starts at index 4. The comparison avoids
    // wrapping below zero for a shorter history. A count of 0 puts from at the end, so no history
    // is sent.
    const size_t from = m_history.size() > keep ? m_history.size() - keep : 0;
    // System texts are filtered in the temporary list, while the history below is changed in the
    // member itself.
    for (Json &m : system) m["content"] = fromQString(ThinkTagFilter::filter(contentOf(m)));
    for (size_t i = from; i < m_history.size(); ++i)
        m_history[i]["content"] = fromQString(filterCotDetails(ThinkTagFilter::filter(contentOf(m_history[i]))));
    // Has to follow the filters, since a text made up solely of filtered parts becomes blank
    // there.
    std::erase_if(system, [](const Json &m) { return contentOf(m).trimmed().isEmpty(); });
    std::vector<Json> recent;
    for (size_t i = from; i < m_history.size(); ++i)
        if (!contentOf(m_history[i]).trimmed().isEmpty()) recent.push_back(m_history[i]);

    // The budget counts UTF-16 units of text, not model tokens. System messages are charged first
    // and are not shortened, so if they alone exceed the limit, no history is kept.
    qint64 total = 0;
    for (const Json &m : system) total += contentOf(m).size();
    size_t firstKept = recent.size();
    // Walks from the newest entry back and stops at the first that does not fit, so the kept part
    // has no gaps. With a limit of 100, 60 used by the system texts and entries of 30, 20 and 15
    // from old to new, the total runs 75, 95, 125: the last two are kept. Reaching the limit
    // exactly still fits.
    while (firstKept > 0) {
        total += contentOf(recent[firstKept - 1]).size();
        if (total > m_maxTokens) break;
        --firstKept;
    }

    Json out = Json::array();
    for (Json &m : system) out.push_back(std::move(m));
    QString query;
    for (size_t i = firstKept; i < recent.size(); ++i) {
        // Overwritten on each user entry, so the query ends up as the latest user text that
        // survived the budget.
        if (str(recent[i], "role") == QLatin1String("user")) query = contentOf(recent[i]);
        out.push_back(recent[i]);
    }
    // The check for books also guards the division in recall(). The passages are added after the
    // budget was applied, so they are not counted, and they stand last in the list.
    if (!m_books.isEmpty() && m_vectorSearch && firstKept < recent.size() && !query.isEmpty()) {
        std::optional<Json> knowledge = co_await recall(query);
        if (knowledge) out.push_back(std::move(*knowledge));
    }
    co_return out;
}

// Expects at least one book and a search object. Standard exceptions are logged and end in an
// empty result, so the reply goes ahead without knowledge rather than failing.
QCoro::Task<std::optional<Json>> VoiceCallContext::recall(QString query) {
    try {
        const std::vector<std::vector<double>> vectors = co_await m_vectorSearch->getEmbeddings({query});
        if (vectors.empty() || vectors.front().empty()) co_return std::nullopt;
        // Rounds the share per book upwards so that together the books can fill the limit: 5 hits
        // over 2 books asks for 3 from each, and the possible 6 are cut to 5 below.
        const int k = m_maxRecall / int(m_books.size()) + 1;
        std::vector<Json> hits;
        for (const QString &book : m_books) {
            // An inner try, so one unreadable book costs its own hits and not those of the others.
            try {
                std::shared_ptr<const Json> segments = co_await m_data->readVectorizedContent(book);
                std::vector<Json> found = co_await m_vectorSearch->searchSimilarContent(segments, vectors.front(), k,
                                                                                        m_threshold);
                hits.insert(hits.end(), found.begin(), found.end());
            } catch (const std::exception &e) {
                qWarning().noquote() << "VoiceCallContext - knowledge book skipped:" << redactSecrets(e.what());
            }
        }
        if (hits.empty()) co_return std::nullopt;
        // Each book was searched separately, so the joined list has to be ranked as a whole before
        // it is cut. The stable sort keeps the books' order among equal scores.
        std::stable_sort(hits.begin(), hits.end(), [](const Json &a, const Json &b) {
            return realValue(a, "similarity") > realValue(b, "similarity");
        });
        // The floor of 0 matters because the limit comes from the role and may be negative; cast
        // to size_t, it would become a huge size.
        if (int(hits.size()) > m_maxRecall) hits.resize(size_t(std::max(m_maxRecall, 0)));
        QStringList lines;
        // Each line carries its own newline and the join adds another, which leaves a blank line
        // between passages.
        for (const Json &hit : hits) lines << QStringLiteral("- ") + str(hit, "content") + QLatin1Char('\n');
        const QString text = L("根据用户的询问，我从知识库中找到了以下相关信息，请在回答时参考这些信息：\n\n",
                               "Based on the user's question, I found the following related information in the "
                               "knowledge base, please refer to these information when answering:\n\n") +
                             lines.join(QLatin1Char('\n'));
        co_return message("system", text);
    } catch (const std::exception &e) {
        qWarning().noquote() << "VoiceCallContext - knowledge recall failed:" << redactSecrets(e.what());
    }
    co_return std::nullopt;
}
