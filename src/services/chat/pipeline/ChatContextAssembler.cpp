#include "services/chat/pipeline/ChatContextAssembler.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"

#include "core/Redact.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/storage/StorageService.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/InjectedPrompt.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <algorithm>
#include <map>

namespace {

QString errorText(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// `content` as text; absent or null is ""; any other kind fails the assembly.
QString contentOf(const Json &row) {
    if (!row.is_object()) return {};
    const auto it = row.find("content");
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return toQString(it->get<std::string>());
    throw std::runtime_error("message content is not text");
}

Json systemRow(const QString &role, const QString &content) {
    Json row = Json::object();
    row["role"] = fromQString(role);
    row["content"] = fromQString(content);
    return row;
}

Json withContent(Json row, const QString &content) {
    row["content"] = fromQString(content);
    return row;
}

bool exactlyTrue(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

QString formattedNow() {
    const QDateTime now = Clock::now().toLocalTime();
    return T::current().isChinese() ? now.toString(QStringLiteral("yyyy年MM月dd日HH点"))
                                    : now.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

// A prompt takes part: "global", or "manual" with its id switched on for the chat.
bool takesPart(const Json &prompt, const QStringList &enabledIds) {
    const QString status = ChatText::field(prompt, "enableStatus");
    if (status == QLatin1String("global")) return true;
    return status == QLatin1String("manual") && enabledIds.contains(ChatText::field(prompt, "id"));
}

qint64 depthOf(const Json &prompt) {
    const auto it = prompt.find("depth");
    if (it == prompt.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) throw std::runtime_error("injected prompt depth is not an integer");
    return it->get<qint64>();
}

} // namespace

ChatContextAssembler::ChatContextAssembler(ChatPipeline &pipeline) : m_pipeline(pipeline) {}

ChatContextAssembler::~ChatContextAssembler() = default;

void ChatContextAssembler::setMomentsSource(std::shared_ptr<ChatMomentsSource> source) {
    m_momentsSource = std::move(source);
}

QString ChatContextAssembler::getUserName(const std::optional<Json> &chatRecord) const {
    const Json &record = chatRecord ? *chatRecord : m_pipeline.chatRecord();
    const Json mask = record.is_object() ? record.value("mask", Json()) : Json();
    const QString name = ChatText::field(mask, "name");
    return name.isEmpty() ? L("用户", "User") : name;
}

QString ChatContextAssembler::getCharName(const std::optional<Json> &chatRecord) const {
    const Json &record = chatRecord ? *chatRecord : m_pipeline.chatRecord();
    const Json role = record.is_object() ? record.value("role", Json()) : Json();
    const QString name = ChatText::field(role, "name");
    return name.isEmpty() ? L("助手", "Assistant") : name;
}

QString ChatContextAssembler::processPromptTemplate(const QString &key, const QString &builtIn) const {
    return PromptOverrides::resolveExpanding(m_pipeline.customPrompts(), key, builtIn);
}

QStringList ChatContextAssembler::getMomentItems(int count) const {
    QStringList lines;
    if (!m_momentsSource || count <= 0) return lines;
    try {
        const QList<Json> moments = m_momentsSource->moments();
        for (qsizetype i = 0; i < moments.size() && i < count; ++i) {
            const Json &moment = moments.at(i);
            QString line = ChatText::field(moment, "content");
            const QString time = ChatText::field(moment, "timestamp");
            if (!time.isEmpty()) line += L("(发布时间: ", "(Published time: ") + time + QStringLiteral(")");
            const Json images = moment.is_object() ? moment.value("images", Json()) : Json();
            if (images.is_array() && !images.empty()) {
                const QString n = QString::number(images.size());
                line += L(QStringLiteral("[包含") + n + QStringLiteral("张图片]"),
                          QStringLiteral("[Contains ") + n + QStringLiteral(" images]"));
            }
            lines << line;
        }
    } catch (const std::exception &) {
        lines.clear();
    }
    return lines;
}

QCoro::Task<QString> ChatContextAssembler::processPromptWithMomentItems(QString text,
                                                                        QList<std::pair<QString, QString>> values) {
    static const EcmaRegex placeholder = EcmaRegex::compile(QStringLiteral("\\{\\{moment_items_(\\d+)\\}\\}"),
                                                            QStringLiteral("g"));
    QString working = text;
    for (const EcmaMatch &match : placeholder.matchAll(text)) {
        bool ok = false;
        int count = match.captured(1).toInt(&ok);
        if (!ok) count = 1;
        const QStringList items = getMomentItems(count);
        QStringList numbered;
        for (qsizetype i = 0; i < items.size(); ++i)
            numbered << QString::number(i + 1) + QStringLiteral(". ") + items.at(i);
        working.replace(match.captured(0), numbered.join(QLatin1Char('\n')));
    }
    PromptValues filled;
    for (const auto &[key, value] : values) filled.set(key, value);
    co_return PromptTemplates::evalWithTime(working, filled);
}

QCoro::Task<std::vector<Json>> ChatContextAssembler::assemble(Json chatRecord, std::vector<Json> messages) {
    auto self = m_pipeline.shared_from_this();
    m_knowledge.resetLastContent();
    if (messages.empty()) throw std::runtime_error("no current message");

    const Json current = messages.back();
    // The history is messages[0, historySize); it is never copied whole.
    const size_t historySize = messages.size() - 1;
    ChatRegexRunner &regex = m_pipeline.regex();
    const bool regexOn = regex.isActive();

    // Only the last historyCount rows can reach the context; cutting first keeps the work
    // proportional to that count (the depths of the kept rows are the same).
    const qint64 keep = std::max<qint64>(0, m_pipeline.historyCount());
    const size_t firstKept = historySize > size_t(keep) ? historySize - size_t(keep) : 0;
    std::vector<Json> historyRows;
    historyRows.reserve(historySize - firstKept);
    for (size_t i = firstKept; i < historySize; ++i)
        historyRows.push_back(withContent(messages[i], filterCotDetails(contentOf(messages[i]))));
    if (regexOn) historyRows = co_await regex.applyMessages(std::move(historyRows));

    Json currentRow = withContent(current, filterCotDetails(contentOf(current)));
    if (regexOn) {
        std::vector<Json> single;
        single.push_back(currentRow);
        const std::vector<Json> rewritten = co_await regex.applyMessages(std::move(single));
        if (!rewritten.empty()) currentRow = rewritten.front();
    }

    const bool rolePlay = exactlyTrue(chatRecord, "role_play_enabled");
    const Json role = chatRecord.value("role", Json());
    const bool hasRole = role.is_object();
    const QString charName = getCharName(chatRecord);
    const QString userName = getUserName(chatRecord);
    PromptOverrideMap prompts;
    {
        const Json stored = co_await m_pipeline.storage().getCustomPrompts();
        if (stored.is_object())
            for (auto it = stored.begin(); it != stored.end(); ++it)
                if (it.value().is_string())
                    prompts.insert(toQString(it.key()), toQString(it.value().get<std::string>()));
    }
    auto plain = [&prompts](const char *key, const QString &builtIn) {
        return PromptOverrides::resolvePlain(prompts, QString::fromLatin1(key), builtIn);
    };
    const PromptValues names{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
    auto evaluated = [&names](const QString &text) { return PromptTemplates::evalWithTime(text, names); };
    auto withNames = [&](std::initializer_list<std::pair<QString, QString>> extra) {
        PromptValues values;
        for (const auto &[k, v] : extra) values.set(k, v);
        values.set(QStringLiteral("char"), charName);
        values.set(QStringLiteral("user"), userName);
        return values;
    };
    const QString id = ChatText::field(chatRecord, "id");

    QStringList enabledIds;
    {
        const Json config = chatRecord.value("config", Json());
        if (config.is_object() && config.contains("enabledPromptIds") && config["enabledPromptIds"].is_array())
            for (const Json &entry : config["enabledPromptIds"]) enabledIds << ChatText::textOf(entry);
    }

    std::vector<Json> system;
    const std::optional<QString> globalPrompt = co_await m_pipeline.storage().getSystemPrompt();
    if (globalPrompt && !globalPrompt->isEmpty())
        system.push_back(systemRow(QStringLiteral("system"), rolePlay ? evaluated(*globalPrompt) : *globalPrompt));

    Json injected = co_await m_pipeline.storage().getInjectedPrompts();
    if (!injected.is_array()) injected = Json::array();
    InjectedPrompt::normalizeList(injected);
    for (const Json &prompt : injected) {
        if (!prompt.is_object() || !takesPart(prompt, enabledIds)) continue;
        if (ChatText::field(prompt, "position") != QLatin1String("relative")) continue;
        const QString content = contentOf(prompt);
        if (content.isEmpty()) continue;
        const QString promptRole = ChatText::field(prompt, "role");
        system.push_back(systemRow(promptRole.isEmpty() ? QStringLiteral("system") : promptRole,
                                   rolePlay ? evaluated(content) : content));
    }

    const Json api = chatRecord.value("api", Json());
    if (api.is_object()) {
        const QString apiPrompt = ChatText::field(api, "apiSystemPrompt");
        if (!apiPrompt.isEmpty())
            system.push_back(systemRow(QStringLiteral("system"), rolePlay ? evaluated(apiPrompt) : apiPrompt));
    }

    if (rolePlay && hasRole)
        system.push_back(
            systemRow(QStringLiteral("system"), evaluated(plain("rolePlaySystem", PromptTemplates::rolePlaySystem()))));

    const QString chatPrompt = ChatText::field(chatRecord, "system_prompt");
    if (!chatPrompt.isEmpty())
        system.push_back(systemRow(QStringLiteral("system"), rolePlay ? evaluated(chatPrompt) : chatPrompt));

    const std::optional<Json> activeEvent = m_pipeline.getActiveEvent();
    if (rolePlay && hasRole && role.contains("desp")) {
        const QString settings = evaluated(ChatText::field(role, "desp"));
        system.push_back(systemRow(QStringLiteral("system"),
                                   PromptTemplates::evalWithTime(plain("roleSettings", PromptTemplates::roleSettings()),
                                                                 withNames({{QStringLiteral("settings"), settings}}))));
        const QString roleSystem = ChatText::field(role, "system_prompt");
        if (!roleSystem.isEmpty()) system.push_back(systemRow(QStringLiteral("system"), evaluated(roleSystem)));
        const QString personality = ChatText::field(role, "personality");
        if (!personality.isEmpty())
            system.push_back(
                systemRow(QStringLiteral("system"),
                          PromptTemplates::evalWithTime(plain("personalityPrompt", PromptTemplates::personalityPrompt()),
                                                        withNames({{QStringLiteral("personality"), personality}}))));
        const QString eventDesp = activeEvent ? ChatText::field(*activeEvent, "desp") : QString();
        const QString scenario = ChatText::field(role, "scenario");
        if (!eventDesp.isEmpty()) {
            ThinkingLog::log(L("使用事件描述替代场景设定: ", "Use event description instead of scenario: ") +
                             ChatText::field(*activeEvent, "title"));
            system.push_back(systemRow(QStringLiteral("system"),
                                       PromptTemplates::evalWithTime(
                                           plain("eventDescriptionPrompt", PromptTemplates::eventDescriptionPrompt()),
                                           PromptValues{{QStringLiteral("event_description"), evaluated(eventDesp)}})));
        } else if (!scenario.isEmpty()) {
            system.push_back(
                systemRow(QStringLiteral("system"),
                          PromptTemplates::evalWithTime(plain("scenarioPrompt", PromptTemplates::scenarioPrompt()),
                                                        withNames({{QStringLiteral("scenario"), scenario}}))));
        }
        const QString examples = ChatText::field(role, "mes_example");
        if (!examples.isEmpty())
            system.push_back(systemRow(
                QStringLiteral("system"),
                PromptTemplates::evalWithTime(plain("messageExamplePrompt", PromptTemplates::messageExamplePrompt()),
                                              withNames({{QStringLiteral("message_example"), examples}}))));
    }

    const Json mask = chatRecord.value("mask", Json());
    if (rolePlay && mask.is_object() && mask.contains("desp"))
        system.push_back(
            systemRow(QStringLiteral("system"),
                      PromptTemplates::evalWithTime(
                          plain("maskSettings", PromptTemplates::maskSettings()),
                          withNames({{QStringLiteral("settings"), evaluated(ChatText::field(mask, "desp"))}}))));

    const QSet<QString> autoLoad = m_pipeline.storage().getNotebookAutoLoadCategories(id);
    if (!autoLoad.isEmpty() && m_pipeline.dataSource()) {
        const std::vector<Json> rows = co_await m_pipeline.dataSource()->getAllKvData(id);
        QString lines;
        for (const Json &row : rows)
            if (autoLoad.contains(ChatText::field(row, "category")))
                lines += QStringLiteral("- ") + ChatText::field(row, "key") + QStringLiteral(": ") +
                         ChatText::field(row, "value") + QStringLiteral("\n");
        if (!lines.isEmpty()) {
            QString text = plain("notebookAutoLoadPrompt", PromptTemplates::notebookAutoLoadPrompt());
            text.replace(QStringLiteral("{{notebook_content}}"), lines);
            text.replace(QStringLiteral("{{user}}"), userName);
            text.replace(QStringLiteral("{{char}}"), charName);
            system.push_back(systemRow(QStringLiteral("system"), text));
        }
    }

    if (exactlyTrue(chatRecord, "long_term_memory_enabled") && m_pipeline.dataSource()) {
        const QStringList memories = co_await m_pipeline.dataSource()->getEnabledMemories(id);
        if (!memories.isEmpty())
            system.push_back(systemRow(
                QStringLiteral("system"),
                PromptTemplates::evalWithTime(plain("memoryPrompt", PromptTemplates::memoryPrompt()),
                                              withNames({{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                                                         {QStringLiteral("current_time"), formattedNow()}}))));
    }

    if (exactlyTrue(chatRecord, "persistent_memory_enabled")) {
        if (auto row = co_await persistentMemoryRow(chatRecord, messages, historySize, currentRow, charName, userName,
                                                    prompts))
            system.push_back(*row);
    }

    const auto timeSwitch = chatRecord.find("enable_time_prompt");
    const bool timeOff = timeSwitch != chatRecord.end() && timeSwitch->is_boolean() && !timeSwitch->get<bool>();
    if (!timeOff) {
        const QString head = (!rolePlay || !hasRole) ? L("当前时间: ", "Current time: ")
                                                     : L("如果角色设定中没有设定当前时间，请使用系统时间: ",
                                                         "If role card no time set use system time: ");
        system.push_back(systemRow(QStringLiteral("system"), head + formattedNow()));
    }

    // Chat-history prompts at their depths: depth d stands before the d - 1 newest rows.
    {
        struct Kept {
            QString role;
            QString content;
            qint64 depth;
        };
        std::vector<Kept> kept;
        for (const Json &prompt : injected) {
            if (!prompt.is_object() || !takesPart(prompt, enabledIds)) continue;
            if (ChatText::field(prompt, "position") != QLatin1String("chat_history")) continue;
            const QString content = contentOf(prompt);
            const qint64 depth = depthOf(prompt);
            if (content.isEmpty() || depth < 1) continue;
            QString text = content;
            if (rolePlay) {
                QList<std::pair<QString, QString>> values;
                values.append({QStringLiteral("char"), charName});
                values.append({QStringLiteral("user"), userName});
                text = co_await processPromptWithMomentItems(content, std::move(values));
            }
            const QString promptRole = ChatText::field(prompt, "role");
            kept.push_back({promptRole.isEmpty() ? QStringLiteral("system") : promptRole, text, depth});
        }
        if (!kept.empty()) {
            std::map<qint64, std::vector<const Kept *>> groups; // by depth, ascending
            for (const Kept &k : kept) groups[k.depth].push_back(&k);
            std::vector<Json> reversed(historyRows.rbegin(), historyRows.rend());
            qint64 inserted = 0;
            for (const auto &[depth, group] : groups) {
                const qint64 at = std::min<qint64>(inserted + depth - 1, qint64(reversed.size()));
                std::vector<Json> rows;
                for (auto it = group.rbegin(); it != group.rend(); ++it)
                    rows.push_back(systemRow((*it)->role, (*it)->content));
                reversed.insert(reversed.begin() + at, rows.begin(), rows.end());
                inserted += qint64(group.size());
            }
            historyRows.assign(reversed.rbegin(), reversed.rend());
        }
    }

    // Clean-up: no reasoning blocks, no blank rows.
    auto clean = [](std::vector<Json> &rows) {
        std::vector<Json> out;
        out.reserve(rows.size());
        for (Json &row : rows) {
            const QString filtered = ThinkTagFilter::filter(contentOf(row));
            if (ChatText::isBlank(filtered)) continue;
            row["content"] = fromQString(filtered);
            out.push_back(std::move(row));
        }
        rows = std::move(out);
    };
    clean(system);
    clean(historyRows);

    const std::optional<QString> knowledge = co_await m_knowledge.recall(
        m_pipeline.dataSource(), m_pipeline.chatRecord(), messages, historySize, current, activeEvent);
    std::optional<Json> knowledgeRow;
    if (knowledge)
        knowledgeRow = systemRow(
            QStringLiteral("system"),
            PromptTemplates::eval(plain("knowledgeBasePrompt", PromptTemplates::knowledgeBasePrompt()),
                                  PromptValues{{QStringLiteral("knowledge_content"), *knowledge}}));

    // Character budget (UTF-16 code units), newest history first.
    qint64 used = 0;
    for (const Json &row : system) used += contentOf(row).size();
    if (knowledgeRow) used += contentOf(*knowledgeRow).size();
    const qint64 limit = m_pipeline.maxTokens() - contentOf(currentRow).size();
    size_t firstFitting = historyRows.size();
    while (firstFitting > 0) {
        const qint64 length = contentOf(historyRows[firstFitting - 1]).size();
        if (used + length > limit) break;
        used += length;
        --firstFitting;
    }
    if (!historyRows.empty() && firstFitting == historyRows.size()) {
        ThinkingLog::log(L("由于Token限制，历史消息已被全部裁剪，无法加入上下文",
                           "Due to the token limit, history messages were excluded from the context"));
        if (m_pipeline.isMounted())
            m_pipeline.view()->showWarning(
                L("历史消息已被挤出上下文，请在聊天设置中调大最大 Token 数量",
                  "History messages were excluded. Increase Max Tokens in chat settings to include more "
                  "history."));
    }

    std::vector<Json> result = std::move(system);
    result.insert(result.end(), std::make_move_iterator(historyRows.begin() + qsizetype(firstFitting)),
                  std::make_move_iterator(historyRows.end()));

    if (rolePlay && hasRole) {
        QString instructions;
        const QString eventInstructions = activeEvent ? ChatText::field(*activeEvent, "processPrompt") : QString();
        if (!eventInstructions.isEmpty()) {
            ThinkingLog::log(L("使用事件历史后处理指令替代角色卡设置: ",
                               "Use event post history instructions instead of role card: ") +
                             ChatText::field(*activeEvent, "title"));
            instructions = eventInstructions;
        } else {
            instructions = ChatText::field(role, "post_history_instructions");
        }
        if (!instructions.isEmpty())
            result.push_back(
                systemRow(QStringLiteral("system"),
                          PromptTemplates::evalWithTime(
                              plain("postHistoryInstructionsPrompt", PromptTemplates::postHistoryInstructionsPrompt()),
                              withNames({{QStringLiteral("post_history_instructions"), instructions}}))));
    }

    if (knowledgeRow) {
        if (used > limit) {
            ThinkingLog::log(
                L("由于Token限制，无法添加知识库内容", "Due to token limit, cannot add knowledge base content"));
        } else {
            static const QString slot = QStringLiteral("{{knowledge_slot}}");
            const QString knowledgeText = contentOf(*knowledgeRow);
            bool placed = false;
            for (Json &row : result) {
                const QString content = contentOf(row);
                if (!content.contains(slot)) continue;
                row["content"] = fromQString(QString(content).replace(slot, knowledgeText));
                placed = true;
                break;
            }
            if (!placed) result.push_back(*knowledgeRow);
        }
    }

    result.push_back(currentRow);
    ChatContextDebug::lastContextMessages = result;
    co_return result;
}

QCoro::Task<std::optional<Json>>
ChatContextAssembler::persistentMemoryRow(Json chatRecord, const std::vector<Json> &history, size_t historySize,
                                          const Json &current, const QString &charName, const QString &userName,
                                          const PromptOverrideMap &overrides) {
    auto self = m_pipeline.shared_from_this();
    try {
        const QString query = contentOf(current);
        qint64 limit = 10;
        if (const auto it = chatRecord.find("persistent_memory_context_count"); it != chatRecord.end()) {
            if (!it->is_number_integer()) throw std::runtime_error("persistent_memory_context_count is not an integer");
            limit = it->get<qint64>();
        }
        if (!m_pipeline.messageStore()) throw std::runtime_error("no message manager");
        m_pipeline.messageStore()->setPersistentMemoryEnabled();
        const std::vector<Json> hits = co_await m_pipeline.messageStore()->searchPersistentMemory(query, int(limit));
        if (hits.empty()) {
            ThinkingLog::log(L("永久记忆搜索未找到相关历史对话",
                               "Persistent memory search did not find related history conversations"));
            co_return std::nullopt;
        }
        ThinkingLog::log(L(QStringLiteral("从永久记忆中找到%1条相关历史对话"),
                           QStringLiteral("Found %1 related history conversations from persistent memory"))
                             .arg(hits.size()));
        QSet<QString> inContext;
        const qint64 count = std::max<qint64>(0, m_pipeline.historyCount());
        const size_t from = historySize > size_t(count) ? historySize - size_t(count) : 0;
        for (size_t i = from; i < historySize; ++i)
            if (history[i].is_object() && history[i].contains("id"))
                inContext.insert(ChatText::field(history[i], "id"));
        if (current.is_object() && current.contains("id")) inContext.insert(ChatText::field(current, "id"));
        QStringList lines;
        for (const Json &hit : hits) {
            if (hit.is_object() && hit.contains("message_id") && inContext.contains(ChatText::field(hit, "message_id")))
                continue;
            const QString speaker = ChatText::field(hit, "role") == QLatin1String("user") ? userName : charName;
            lines << speaker + QStringLiteral(": ") + ThinkTagFilter::filter(ChatText::field(hit, "content"));
        }
        ThinkingLog::log(L(QStringLiteral("永久记忆去重：过滤出%1条不重复的消息"),
                           QStringLiteral("Persistent memory filter: filtered out %1 unique messages"))
                             .arg(lines.size()));
        if (lines.isEmpty()) {
            ThinkingLog::log(L("永久记忆搜索结果全部为重复消息，跳过添加",
                               "Persistent memory search results are all duplicate messages, skip addition"));
            co_return std::nullopt;
        }
        PromptValues values{{QStringLiteral("persistent_memory_content"), lines.join(QLatin1Char('\n'))},
                            {QStringLiteral("char"), charName},
                            {QStringLiteral("user"), userName}};
        Json row = systemRow(QStringLiteral("system"),
                             PromptTemplates::evalWithTime(
                                 PromptOverrides::resolvePlain(overrides, QStringLiteral("persistentMemoryPrompt"),
                                                               PromptTemplates::persistentMemoryPrompt()),
                                 values));
        co_return row;
    } catch (const std::exception &e) {
        ThinkingLog::log(L("永久记忆搜索失败: ", "Persistent memory search failed: ") + errorText(e));
    }
    co_return std::nullopt;
}
