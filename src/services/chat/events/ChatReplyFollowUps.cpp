/*
 * Does the work that follows a finished reply, in two halves around the event check. The leading
 * half resets the undo state, extracts memories, updates the role notebook, focuses the input and
 * deletes the draft; the trailing half speaks the reply, opens its live page and may start a
 * rewrite. An undo noticed in the leading half sets m_cut, which makes the trailing half stop at
 * once. Both halves read the page's current record through the sink. Failures are mostly logged
 * and passed over, so that one failed step does not hold up the next.
 */
#include "services/chat/events/ChatReplyFollowUps.h"

#include "core/OutsideJson.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatServices.h"
#include "services/chat/pipeline/ChatUndoLink.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/ai_factory/AIServiceFactory.h"
#include "services/database/DbService.h"
#include "services/memory/MemoryService.h"
#include "services/storage/KnowledgeBookStore.h"
#include "services/storage/LivePageStore.h"
#include "services/storage/SettingsStore.h"
#include "utils/filters/JsonExtractor.h"
#include "utils/filters/LivePageExtractor.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QDateTime>
#include <QDebug>
#include <QPointer>
#include <algorithm>

namespace {

using ChatText::errorText;

// Redacts the whole line, because error texts from services may carry keys.
void debugLine(const QString &line) { qDebug().noquote() << redactSecrets(line); }

// Longer than 800 characters: the first 800 and "...".
QString cut(const QString &text, int limit = 800) {
    // The dots come on top of the limit: a text of 801 characters becomes 803 long, while one of
    // exactly 800 stays whole.
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

// Only a real JSON boolean counts. A stored 1 or "true" gives the fallback, just like a missing
// key.
bool flagOf(const Json &record, const char *key, bool fallback) {
    if (!record.is_object() || !record.contains(key)) return fallback;
    const Json &v = record[key];
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// Any JSON number is accepted and a fraction is cut off, so 2.7 reads as 2; a number written as a
// string gives the fallback.
qint64 intOf(const Json &record, const char *key, qint64 fallback) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_number()) return fallback;
    return record[key].get<qint64>();
}

// Returns an empty object instead of null or another type, so callers can read fields from the
// result without checking it.
Json objectOf(const Json &record, const char *key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_object()) return Json::object();
    return record[key];
}

// The summary model wins, then the chat model, then a fixed name, so a request never goes out with
// an empty model.
QString modelFor(const Json &api) {
    QString model = ChatText::field(api, "summaryModel");
    if (model.isEmpty()) model = ChatText::field(api, "chatModel");
    return model.isEmpty() ? QStringLiteral("gpt-4o-mini") : model;
}

QString charName(const Json &record) {
    const QString name = ChatText::field(objectOf(record, "role"), "name");
    return name.isEmpty() ? L("助手", "Assistant") : name;
}

QString userName(const Json &record) {
    const QString name = ChatText::field(objectOf(record, "mask"), "name");
    return name.isEmpty() ? L("用户", "User") : name;
}

// Used for the log only: strings, numbers, booleans and null all read as "other", and "none" means
// that no JSON was found.
QString kindOf(const std::optional<Json> &value) {
    if (!value) return QStringLiteral("none");
    if (value->is_array()) return QStringLiteral("list");
    if (value->is_object()) return QStringLiteral("object");
    return QStringLiteral("other");
}

} // namespace

const QString ChatReplyFollowUps::kName = QStringLiteral("followups");
const QString ChatReplyFollowUps::kMediaName = QStringLiteral("followups-media");

ChatReplyFollowUps::ChatReplyFollowUps(Stores stores, std::shared_ptr<ChatBusyState> busy, const ChatMessageModel *shown,
                                       std::shared_ptr<ChatFollowUpSink> sink, QObject *owner)
    : QObject(owner), m_stores(std::move(stores)), m_busy(std::move(busy)), m_shown(shown), m_sink(std::move(sink)) {
    setObjectName(QStringLiteral("chatReplyFollowUps"));
}

ChatReplyFollowUps::~ChatReplyFollowUps() = default;

std::vector<Json> ChatReplyFollowUps::shownMessages() const {
    if (!m_shown || !m_sink->pageShown()) return {};
    return m_shown->window();
}

// A page without an undo link counts as not undoing.
bool ChatReplyFollowUps::undoing() const {
    const ChatUndoLink *undo = m_sink->undo();
    return undo && undo->undoInProgress();
}

// With fresh set, a new service is built from the current api settings and replaces the kept one.
// Otherwise the order is the kept service, the page's shared one, then a new one. The shared
// service is returned without being kept, so it is asked for again next time.
std::shared_ptr<AIService> ChatReplyFollowUps::summaryService(bool fresh) {
    if (fresh || !m_summaryService) {
        if (!fresh)
            if (std::shared_ptr<AIService> shared = m_sink->summaryService()) return shared;
        m_summaryService = ChatServices::share(
            AIServiceFactory::createSummaryService(objectOf(m_sink->settings().chatRecord, "api")));
    }
    return m_summaryService;
}

// Writes one entry per message, such as "User: hi" and "Assistant: hello", with the think tags
// filtered out. A role other than "user" is labelled as the assistant.
QString ChatReplyFollowUps::dialogueText(const std::vector<Json> &messages) {
    QStringList lines;
    for (const Json &m : messages) {
        const bool user = ChatText::field(m, "role") == QLatin1String("user");
        const QString who = user ? L("用户：", "User:") : L("助手：", "Assistant:");
        lines << who + QLatin1Char(' ') + ThinkTagFilter::filter(ChatText::field(m, "content"));
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- before the event check ----

QCoro::Task<> ChatReplyFollowUps::runLeading() {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    const Stores stores = m_stores;
    // Cleared at the start so that a cut from an earlier reply cannot suppress this reply's
    // trailing half.
    m_cut = false;
    if (ChatUndoLink *undo = sink->undo()) {
        undo->resetBackupState();
        // updateRoleInfoNotebook takes a snapshot only when none is held, so the old one must go
        // for this reply to get its own.
        undo->setNotebookSnapshot(std::nullopt);
    }
    if (undoing()) {
        m_cut = true;
        co_return;
    }
    // The switch covers the role notebook as well, since that update is reached only through
    // extractMemory.
    if (flagOf(sink->settings().chatRecord, "long_term_memory_enabled", false)) {
        const bool goOn = co_await extractMemory();
        if (!self) co_return;
        // false means an undo has begun: focus and draft deletion are skipped here, and
        // runTrailing is told to stop.
        if (!goOn) {
            m_cut = true;
            co_return;
        }
    }
    if (sink->pageShown() && flagOf(sink->settings().chatRecord, "focus_input_after_send", true)) sink->focusInput();
    try {
        // The id is read from the sink again, as the memory step may have taken a while. A failed
        // deletion is only logged.
        co_await stores.settings->deleteDraftMessage(ChatText::field(sink->settings().chatRecord, "id"));
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("删除草稿失败: ") + errorText(e));
    }
}

// Returns true when the follow-ups may go on, which includes skipped and failed extractions. It
// returns false only when an undo is running or this object is gone.
QCoro::Task<bool> ChatReplyFollowUps::extractMemory() {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    const Stores stores = m_stores;
    const Json record = sink->settings().chatRecord;
    if (!flagOf(record, "auto_extract_memory", true)) {
        ThinkingLog::log(L("自动提取记忆已关闭，跳过记忆提取", "Auto extract memory is off, skip memory extraction"));
        co_return true;
    }
    // The lower bound of 1 also protects the modulo below from a zero trigger.
    const qint64 trigger = std::max<qint64>(1, intOf(record, "memory_extraction_trigger", 1));
    const qint64 minimum = std::max<qint64>(1, intOf(record, "memory_extraction_min_messages", 6));
    qint64 users = 0;
    try {
        DbService db;
        users = co_await db.chats().getUserMessagesCount(ChatText::field(record, "id"));
    } catch (const std::exception &e) {
        ThinkingLog::log(QStringLiteral("Error extracting memory: ") + errorText(e));
        co_return true;
    }
    if (!self) co_return false;
    // Each user message is counted twice to stand for itself and its reply. With the defaults 1
    // and 6, two user messages give 4 and skip, three give 6 and run. With a trigger of 4, three
    // messages still skip because 3 % 4 is 3, and the fourth runs.
    if (!(2 * users >= minimum && users % trigger == 0)) {
        ThinkingLog::log(
            L("自动提取记忆未满足条件，跳过记忆提取", "Auto extract memory is skipped, skip memory extraction"));
        co_return true;
    }
    if (undoing()) co_return false;

    // The requesting state covers the extraction and the notebook update after it; endRequest is
    // called once both are over, or on a failure or stop.
    ChatBusyScope busy(m_busy, Busy::Requesting);
    auto endRequest = [&] { busy.end(); };
    const QString chatId = ChatText::field(record, "id");
    QString dialogue;
    bool stop = false;
    try {
        // Asks for a fresh service, so changed api settings take effect here. The notebook update
        // later reuses the same one.
        const std::shared_ptr<AIService> service = summaryService(true);
        if (!service) throw std::runtime_error("no summary service");
        MemoryService memories;
        const QStringList enabled = co_await memories.getEnabledMemories(chatId);
        if (!self) co_return false;

        // The window reaches back over the messages since the last run: a minimum of 6 with a
        // trigger of 5 gives max(6, 10), so 10 messages. The erase drops the oldest ones and keeps
        // the newest n.
        const qsizetype n = std::max(minimum, 2 * trigger);
        std::vector<Json> shown = shownMessages();
        if (qsizetype(shown.size()) > n) shown.erase(shown.begin(), shown.end() - n);
        dialogue = dialogueText(shown);

        const QString now = Clock::now().toString(L("yyyy年MM月dd日HH点", "yyyy/MM/dd HH:mm"));
        const QString templ = PromptOverrides::resolveExpanding(
            sink->customPrompts(), QStringLiteral("memoryExtractorPrompt"), PromptTemplates::memoryExtractorPrompt());
        // The enabled memories go into the prompt beside the names, the time and the recalled
        // knowledge, which is an empty string when there was none.
        const QString system = PromptTemplates::evalWithTime(
            templ, {{QStringLiteral("memories"), enabled.join(QLatin1Char('\n'))},
                    {QStringLiteral("current_time"), now},
                    {QStringLiteral("char"), charName(record)},
                    {QStringLiteral("user"), userName(record)},
                    {QStringLiteral("knowledge_content"), sink->recalledKnowledge().value_or(QString())}});
        AIChatRequest request;
        request.model = modelFor(objectOf(record, "api"));
        AIMessage sys;
        sys.role = AIMessageRole::system;
        sys.content = system;
        AIMessage user;
        user.role = AIMessageRole::user;
        user.content = L(QStringLiteral("对话：") + dialogue + QStringLiteral("，提取结果（json）："),
                         QStringLiteral("Dialog: ") + dialogue + QStringLiteral(", extract result (json):"));
        request.messages << sys << user;
        const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
        if (!self) co_return false;

        if (!reply.content.isEmpty()) {
            // This inner try keeps a bad answer or a failed save from leaving the method: it is
            // logged, and the notebook update still runs.
            try {
                const std::optional<Json> value = JsonExtractor::extractFirstJson(ThinkTagFilter::filter(reply.content));
                QStringList facts;
                // Only a JSON array yields facts. An object, plain text or an empty array saves
                // nothing and shows nothing.
                if (value && value->is_array())
                    for (const Json &item : *value) facts << ChatText::textOf(item);
                if (!facts.isEmpty()) {
                    const bool toBook = flagOf(record, "save_memory_to_kb", false);
                    const QString bookFile = ChatText::field(record, "memory_kb_file");
                    // The backup must be complete before the first write, or an undo would have no
                    // earlier state to return to. The targets name only what is about to be
                    // written: the knowledge book and whether vectors are in use, or the chat's
                    // memories.
                    if (!undoing()) {
                        if (ChatUndoLink *undo = sink->undo()) {
                            Json targets = Json::object();
                            if (toBook && !bookFile.isEmpty()) {
                                targets["knowledgeBook"] = fromQString(bookFile);
                                targets["vectorFile"] = bool(sink->settings().vectorSearch);
                            } else {
                                targets["memories"] = fromQString(chatId);
                            }
                            co_await undo->createStateBackup(targets);
                            if (!self) co_return false;
                        }
                    }
                    // Asked again because an undo may have started while the backup was being
                    // made; nothing has been written at this point.
                    if (undoing()) {
                        // The flag carries the stop out of the nested try blocks, so that the
                        // request state is ended before returning false.
                        stop = true;
                    } else if (toBook && !bookFile.isEmpty()) {
                        // The book gets the plain facts first, then the vectors if vector search
                        // is on. These awaits use only local copies, so self is not tested until
                        // the message is shown.
                        co_await stores.knowledgeBooks->appendKnowledgeBookContent(bookFile, facts);
                        if (const auto vectors = sink->settings().vectorSearch) {
                            const auto embeddings = co_await vectors->getEmbeddings(facts);
                            Json chunks = Json::array();
                            // Bounded by both lists: three facts with two embeddings give two
                            // chunks, and the third fact is stored as text only.
                            for (qsizetype i = 0; i < facts.size() && i < qsizetype(embeddings.size()); ++i)
                                chunks.push_back(
                                    Json{{"content", fromQString(facts[i])}, {"embeddings", embeddings[size_t(i)]}});
                            co_await stores.knowledgeBooks->appendVectorizedContent(bookFile, chunks);
                        }
                        if (self && sink->pageShown())
                            sink->showInfo(facts.size() == 1
                                               ? L(QStringLiteral("记住了：") + facts[0],
                                                   QStringLiteral("Remembered: ") + facts[0])
                                               : L(QStringLiteral("记住了%1条新信息").arg(facts.size()),
                                                   QStringLiteral("Remembered %1 new information").arg(facts.size())));
                    } else {
                        // Also the fallback when saving to a book is on but no book file is named.
                        const Json result = co_await memories.saveMemory(chatId, facts,
                                                                         flagOf(record, "add_time_to_memory", true),
                                                                         int(intOf(record, "max_memories", 1000)));
                        // A result marked "update" shows no message, though the call itself has
                        // succeeded.
                        const bool repeated = result.is_object() && flagOf(result, "update", false);
                        if (self && !repeated && sink->pageShown())
                            sink->showInfo(facts.size() == 1
                                               ? L(QStringLiteral("记住了：") + facts[0],
                                                   QStringLiteral("Remembered: ") + facts[0])
                                               : L(QStringLiteral("记住了%1条新信息").arg(facts.size()),
                                                   QStringLiteral("Remembered %1 new information").arg(facts.size())));
                    }
                }
            } catch (const std::exception &e) {
                ThinkingLog::log(QStringLiteral("Error parsing memory data: ") + errorText(e));
            }
        }
    } catch (const std::exception &e) {
        // A failure before the answer is handled ends up here. It skips the notebook update but
        // returns true, so the remaining follow-ups still run.
        ThinkingLog::log(QStringLiteral("Error extracting memory: ") + errorText(e));
        if (!self) co_return false;
        endRequest();
        co_return true;
    }
    if (!self) co_return false;
    if (stop) {
        endRequest();
        co_return false;
    }
    // Passes on the same dialogue window that the memories were extracted from. It runs even when
    // no fact was found.
    co_await updateRoleInfoNotebook(dialogue);
    if (!self) co_return false;
    endRequest();
    co_return true;
}

// ---- role notebook ----

QCoro::Task<> ChatReplyFollowUps::updateRoleInfoNotebook(QString recentChatHistory) {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    const Json record = sink->settings().chatRecord;
    const bool on = flagOf(record, "update_role_info_to_notebook", false);
    ThinkingLog::log(QStringLiteral("[RoleNotebook] update_role_info_to_notebook: ") +
                     (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
    if (!on) {
        ThinkingLog::log(QStringLiteral("[RoleNotebook] Skip: feature disabled"));
        co_return;
    }
    try {
        const QString chatId = ChatText::field(record, "id");
        ThinkingLog::log(QStringLiteral("[RoleNotebook] chatId: ") + chatId);
        DbService db;
        const std::vector<Json> rows = co_await db.notebook().getKvDataByCategory(chatId, QStringLiteral("character"));
        if (!self) co_return;
        ThinkingLog::log(QStringLiteral("[RoleNotebook] existing character count: ") + QString::number(rows.size()));
        ChatUndoLink *undo = sink->undo();
        // Taken before any write and only when none is held, so a later call cannot overwrite the
        // earlier state with changed data. An empty notebook still gives an empty object, which
        // differs from having no snapshot.
        if (undo && !undo->notebookSnapshot()) {
            Json snapshot = Json::object();
            for (const Json &row : rows) {
                const QString key = ChatText::field(row, "key");
                // The value is kept as its stored text, not decoded; rows without a key are left
                // out.
                if (!key.isEmpty()) snapshot[fromQString(key)] = fromQString(ChatText::field(row, "value"));
            }
            undo->setNotebookSnapshot(snapshot);
        }
        Json characters = Json::array();
        for (const Json &row : rows) {
            const QString value = ChatText::field(row, "value");
            // Values may be JSON text or plain text. {"age": 20} is nested as an object so that
            // the model does not see escaped quotes, while a value that does not parse stays a
            // string.
            const std::optional<Json> decoded = parseOutsideJson(value, OutsideJson::kMaxTextBytes);
            characters.push_back(Json{{"name", fromQString(ChatText::field(row, "key"))},
                                      {"info", decoded ? *decoded : Json(fromQString(value))}});
        }
        const QString characterJson = dumpJson(characters);
        ThinkingLog::log(QStringLiteral("[RoleNotebook] normalized character count: ") +
                         QString::number(characters.size()));
        ThinkingLog::log(QStringLiteral("[RoleNotebook] characterDataJson: ") + cut(characterJson));
        ThinkingLog::log(QStringLiteral("[RoleNotebook] recent_chat_history: ") + cut(recentChatHistory));
        const Json api = objectOf(record, "api");
        ThinkingLog::log(QStringLiteral("[RoleNotebook] summaryModel: ") + ChatText::field(api, "summaryModel"));
        ThinkingLog::log(QStringLiteral("[RoleNotebook] chatModel: ") + ChatText::field(api, "chatModel"));
        const QString model = modelFor(api);
        ThinkingLog::log(QStringLiteral("[RoleNotebook] chosenModel: ") + model);
        // Normally returns the service that extractMemory has just built, as that one is kept.
        const std::shared_ptr<AIService> service = summaryService(false);
        ThinkingLog::log(QStringLiteral("[RoleNotebook] summaryService ready: ") +
                         (service ? QStringLiteral("true") : QStringLiteral("false")));
        if (!service) throw std::runtime_error("no summary service");
        const QString templ = PromptOverrides::resolveExpanding(sink->customPrompts(),
                                                                QStringLiteral("characterInfoExtractorPrompt"),
                                                                PromptTemplates::characterInfoExtractorPrompt());
        const QString prompt = PromptTemplates::evalWithTime(templ,
                                                             {{QStringLiteral("character_data"), characterJson},
                                                              {QStringLiteral("recent_chat_history"), recentChatHistory},
                                                              {QStringLiteral("user"), userName(record)},
                                                              {QStringLiteral("char"), charName(record)}});
        ThinkingLog::log(QStringLiteral("characterInfoExtractorPrompt: ") + cut(prompt, 1000));
        AIChatRequest request;
        request.model = model;
        AIMessage sys;
        sys.role = AIMessageRole::system;
        sys.content = prompt;
        // One system message is enough, since the dialogue is already part of the prompt.
        request.messages << sys;
        const AIChatResponse reply = co_await service->createChatCompletion(std::move(request));
        if (!self) co_return;
        ThinkingLog::log(QStringLiteral("[RoleNotebook] response content: ") + cut(reply.content));
        const QString filtered = ThinkTagFilter::filter(reply.content);
        ThinkingLog::log(QStringLiteral("[RoleNotebook] filtered content: ") + cut(filtered));
        const std::optional<Json> value = JsonExtractor::extractFirstJson(filtered);
        ThinkingLog::log(QStringLiteral("[RoleNotebook] extracted JSON type: ") + kindOf(value));
        // Without an array nothing is written, so an unusable answer leaves the notebook as it
        // was.
        if (!value || !value->is_array()) {
            ThinkingLog::log(QStringLiteral("[RoleNotebook] extracted data is not a List"));
            co_return;
        }
        ThinkingLog::log(QStringLiteral("[RoleNotebook] extracted list count: ") + QString::number(value->size()));
        int saved = 0;
        for (const Json &element : *value) {
            if (!element.is_object()) continue;
            const QString name = ChatText::field(element, "name");
            const auto info = element.find("upserted_info");
            // An entry needs a name, which becomes the key, and a value that is not null. Other
            // entries are skipped one by one without dropping the rest.
            if (name.isEmpty() || info == element.end() || info->is_null()) {
                ThinkingLog::log(QStringLiteral("[RoleNotebook] skip entry: invalid name or empty info"));
                continue;
            }
            // A string is stored as it is, so it gains no extra quotes; other values are stored as
            // JSON text, which the decoding above turns back into an object on the next run.
            const QString stored = info->is_string() ? toQString(info->get<std::string>()) : dumpJson(*info);
            ThinkingLog::log(QStringLiteral("[RoleNotebook] saving \"") + name + QStringLiteral("\" infoLen: ") +
                             QString::number(stored.size()));
            // Entries are written one at a time. If one fails, those before it stay saved, the
            // loop ends in the catch below and no message is shown.
            co_await db.notebook().setKvData(chatId, QStringLiteral("character"), name, stored);
            ThinkingLog::log(QStringLiteral("[RoleNotebook] saved \"") + name + QStringLiteral("\""));
            ++saved;
        }
        ThinkingLog::log(QStringLiteral("[RoleNotebook] updated entries: ") + QString::number(saved));
        // One message for the whole batch. self is tested because the page may have gone during
        // the writes.
        if (saved > 0 && self && sink->pageShown()) {
            sink->showInfo(L("角色记事本数据已更新", "Character book data updated successfully"));
            ThinkingLog::log(QStringLiteral("[RoleNotebook] success toast shown"));
        }
    } catch (const std::exception &e) {
        ThinkingLog::log(QStringLiteral("[RoleNotebook] error: ") + errorText(e));
    }
}

// ---- after the event check ----

QCoro::Task<> ChatReplyFollowUps::runTrailing() {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    // Uses up the mark left by runLeading. A cut series returns here without calling seriesDone.
    if (m_cut) {
        m_cut = false;
        co_return;
    }
    if (sink->settings().autoSpeechEnabled) {
        co_await autoSpeech();
        if (!self) co_return;
    }
    if (flagOf(sink->settings().chatRecord, "auto_launch_livepage", false)) {
        co_await autoLivePage();
        if (!self) co_return;
    }
    // A rewrite's own reply never starts another.
    ChatUndoLink *undo = sink->undo();
    // Read after the awaits above, so the test sees the messages as they are now. An empty list
    // must be ruled out before back() is used.
    const std::vector<Json> shown = shownMessages();
    if (undo && sink->pageShown() && sink->settings().autoRewriteEnabled && !shown.empty() &&
        ChatText::field(shown.back(), "role") == QLatin1String("assistant") && !sink->replyIsRewrite()) {
        co_await undo->regenerate();
        if (!self) co_return;
    }
    // Reached with or without a rewrite, and after the rewrite has been awaited.
    sink->seriesDone();
}

// Speaks the last message if it is the assistant's. It needs both voice parameters on the role and
// a speech model in the api settings.
QCoro::Task<> ChatReplyFollowUps::autoSpeech() {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    if (!sink->pageShown()) co_return;
    const std::vector<Json> shown = shownMessages();
    if (shown.empty() || ChatText::field(shown.back(), "role") != QLatin1String("assistant")) co_return;
    const Json record = sink->settings().chatRecord;
    const Json role = objectOf(record, "role");
    const Json api = objectOf(record, "api");
    const bool voice = !ChatText::field(role, "language_params").isEmpty();
    const bool model = !ChatText::field(api, "speechModel").isEmpty();
    if (!voice || !model) {
        // The log asks whether each part is missing, so the values are turned around: a role
        // without voice parameters prints "true".
        debugLine(QStringLiteral("自动语音播放跳过：角色无语音参数(") +
                  (voice ? QLatin1String("false") : QLatin1String("true")) + QStringLiteral(")或API无语音模型(") +
                  (model ? QLatin1String("false") : QLatin1String("true")) + QStringLiteral(")"));
        co_return;
    }
    QString filter = ChatText::field(role, "speech_content_filter");
    if (filter.isEmpty()) filter = QStringLiteral("outside_brackets");
    // Created on first use and kept, so pages that never speak do not make one.
    if (!m_speech) m_speech = ChatPageMedia::createSpeech();
    // Set before the wait and cleared below; the catch does not return, so the clearing is reached
    // after a failed playback too.
    if (sink->pageShown()) sink->setTalking(true);
    try {
        co_await m_speech->speak(ChatText::field(shown.back(), "content"), api, role, filter);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("自动语音播放失败: ") + errorText(e));
    }
    if (self && sink->pageShown()) sink->setTalking(false);
}

// Opens the live page that the last reply refers to, provided the assistant wrote it. The steps go
// from cheap to costly: the tag test, the extraction, the opener, and only then the store.
QCoro::Task<> ChatReplyFollowUps::autoLivePage() {
    QPointer<ChatReplyFollowUps> self(this);
    const std::shared_ptr<ChatFollowUpSink> sink = m_sink;
    const Stores stores = m_stores;
    if (!sink->pageShown()) co_return;
    try {
        const std::vector<Json> shown = shownMessages();
        if (shown.empty() || ChatText::field(shown.back(), "role") != QLatin1String("assistant")) co_return;
        const QString content = ChatText::field(shown.back(), "content");
        if (!LivePageExtractor::hasLivePageTag(content)) co_return;
        const Json tags = LivePageExtractor::extractFromContent(content);
        if (!tags.is_array() || tags.empty()) co_return;
        // Only the first tag counts; a reply with several tags opens one page.
        const QString slug = ChatText::field(tags[0], "slug");
        const auto opener = ChatPageMedia::livePageOpener();
        if (!opener) co_return;
        const std::optional<Json> page = co_await stores.livePages->getLivePageBySlug(slug);
        if (!self) co_return;
        if (!page) {
            debugLine(QStringLiteral("未找到LivePage配置: ") + slug);
            co_return;
        }
        Json request = Json::object();
        request["slug"] = fromQString(slug);
        request["name"] = page->value("name", Json(""));
        // Accepts both spellings of the key, html_code first, and falls back to an empty string.
        request["htmlCode"] = page->contains("html_code") ? (*page)["html_code"] : page->value("htmlCode", Json(""));
        // The data comes from the tag in the reply, while the name and the HTML come from the
        // stored page.
        request["data"] = tags[0].value("data", Json::object());
        request["chatId"] = fromQString(ChatText::field(sink->settings().chatRecord, "id"));
        request["api"] = objectOf(sink->settings().chatRecord, "api");
        // Checked again because the page may have been hidden while the store was read.
        if (sink->pageShown()) opener(request);
    } catch (const std::exception &e) {
        debugLine(QStringLiteral("自动弹出LivePage失败: ") + errorText(e));
    }
}
