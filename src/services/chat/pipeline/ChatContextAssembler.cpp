/*
 * Puts together the message list of one model request. assemble gets the current message as the
 * last history entry, prepares the history, fills a Turn with what later steps share, and gathers
 * the system rows and the prompts placed at a depth. After the clean-up it spends the character
 * budget from the newest history row back, then adds post-history instructions, knowledge and the
 * current message. History rows that need no change are carried as indexes and moved out of the
 * input late, so the input's history must stay intact until then.
 */
#include "services/chat/pipeline/ChatContextAssembler.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/ChatRegexRunner.h"

#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "services/storage/RecordListStore.h"
#include "services/storage/SettingsStore.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/InjectedPrompt.h"
#include "utils/prompts/InjectedPromptRules.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <algorithm>
#include <map>
#include <string_view>

namespace {

using ChatText::contentOf;
using ChatText::errorText;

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

// A missing key, the number 1 or the text "true" all count as off; only a stored JSON true
// switches the feature on.
bool exactlyTrue(const Json &record, const char *key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// The UTF-16 length of valid UTF-8, which reads back byte for byte; nothing for other bytes
// (their conversion replaces what it cannot read).
std::optional<qint64> utf16Length(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    // Plain ASCII, the common case, is one unit a byte.
    unsigned char high = 0;
    for (size_t i = 0; i < n; ++i) high |= bytes[i];
    if (high < 0x80) return qint64(n);
    qint64 units = 0;
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            ++units;
            continue;
        }
        size_t size = 0;
        char32_t code = 0;
        // The lead byte gives the length and the first bits of the code. For E4 BD A0 the size is
        // 3 and the code goes 0x4, 0x13D, 0x4F60, which is one unit. C0, C1 and F5 upwards start
        // no valid sequence and end the count.
        if (lead >= 0xC2 && lead <= 0xDF) size = 2, code = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) size = 3, code = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) size = 4, code = lead & 0x07;
        else return std::nullopt;
        if (n - i < size) return std::nullopt;
        for (size_t k = 1; k < size; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // Three bytes must not spell a code that fits in two, nor a surrogate half; text with
        // either would not come back byte for byte after the conversion.
        if (size == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return std::nullopt;
        if (size == 4 && (code < 0x10000 || code > 0x10FFFF)) return std::nullopt;
        // Codes from 0x10000 up take a surrogate pair in UTF-16, so a four-byte character counts
        // as two units.
        units += size == 4 ? 2 : 1;
        i += size;
    }
    return units;
}

// The UTF-16 length of a history text that the reasoning filters and the clean-up would give
// back byte for byte: valid UTF-8 with a visible ASCII character (so not blank) and without
// the tags the filters look for. Nothing when the text has to go through them.
std::optional<qint64> untouchedLength(const std::string &text) {
    // The tests must look for the same marks as withoutCotDetails and withoutThinking, or a row
    // would skip a filter that changes it. A bare sign, as in "a < b", passes. Without any '<' the
    // two longer searches are not made.
    if (text.find('<') != std::string::npos &&
        (text.find("</") != std::string::npos || text.find("<think>") != std::string::npos))
        return std::nullopt;
    // Proves that the text is not blank without decoding it. Text with no visible ASCII character,
    // such as one written only in Chinese characters, gives nothing here and takes the longer way
    // through the filters.
    const bool visible = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x80;
    });
    if (!visible) return std::nullopt;
    return utf16Length(text);
}

// Makes `held` equal to `row`, keeping the storage of its texts where it has the same keys in
// the same order.
void copyInto(Json &held, const Json &row) {
    // The sizes must match before std::equal runs, because it walks the second range without
    // knowing its end.
    if (held.is_object() && row.is_object() && held.size() == row.size()) {
        auto &to = held.get_ref<Json::object_t &>();
        const auto &from = row.get_ref<const Json::object_t &>();
        if (std::equal(to.begin(), to.end(), from.begin(),
                       [](const auto &a, const auto &b) { return a.first == b.first; })) {
            auto out = to.begin();
            for (auto in = from.begin(); in != from.end(); ++in, ++out) {
                if (out->second.is_string() && in->second.is_string())
                    out->second.get_ref<std::string &>() = in->second.get_ref<const std::string &>();
                else out->second = in->second;
            }
            return;
        }
    }
    held = row;
}

// The copy for the context debug view: into the rows it holds from the last assembly, which
// mostly have the same shape, so that only what changed shape or grew is allocated again.
void copyRowsInto(std::vector<Json> &held, const std::vector<Json> &rows) {
    if (held.size() > rows.size()) held.resize(rows.size());
    held.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i < held.size()) copyInto(held[i], rows[i]);
        else held.push_back(rows[i]);
    }
}

// Lets go of rows handed over (a whole chat's, at times). Each record is emptied before it goes:
// destroying a record with members moves them onto a heap stack of their own first (so that
// deep nesting cannot exhaust the call stack), which costs more than the record itself.
void releaseRows(std::vector<Json> &rows) {
    for (Json &row : rows)
        if (auto *record = row.get_ptr<Json::object_t *>()) record->clear();
    std::vector<Json>().swap(rows);
}

// The reasoning filters, passed by where their patterns cannot match.
QString withoutCotDetails(const QString &text) {
    return text.contains(QLatin1String("</")) ? filterCotDetails(text) : text;
}
QString withoutThinking(const QString &text) {
    return text.contains(QLatin1String("<think>")) ? ThinkTagFilter::filter(text) : text;
}

// PromptTemplates::evalWithTime with time variables read before.
QString timedEval(const QString &text, const PromptValues &timeValues, const PromptValues &values) {
    PromptValues all = timeValues;
    for (const auto &[key, value] : values.entries()) all.set(key, value);
    return PromptTemplates::eval(text, all);
}

QString formattedNow() {
    const QDateTime now = Clock::now().toLocalTime();
    return T::current().isChinese() ? now.toString(QStringLiteral("yyyy年MM月dd日HH点"))
                                    : now.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}

} // namespace

// What the steps of one assembly share: the switches and names of the chat, the overrides,
// the injected prompts and the current row.
struct ChatContextAssembler::Turn {
    // Set from role_play_enabled alone; steps that need the character also ask for hasRole, since
    // the switch can be on in a record without a role.
    bool rolePlay = false;
    Json role;
    bool hasRole = false;
    QString charName;
    QString userName;
    QString chatId;
    QStringList enabledIds;
    std::shared_ptr<const std::vector<StoredPrompt>> injected;
    Json currentRow;

    QString plain(const PromptOverrideMap &overrides, const char *key, const QString &builtIn) const {
        return PromptOverrides::resolvePlain(overrides, QString::fromLatin1(key), builtIn);
    }
    // The time variables, read once for the whole assembly: reading the local time costs a few
    // microseconds, and one assembly fills in some sixty templates.
    PromptValues timeValues;

    // PromptTemplates::evalWithTime with the assembly's time.
    QString withTime(const QString &text, const PromptValues &values) const {
        return timedEval(text, timeValues, values);
    }
    QString evaluated(const QString &text) const {
        return withTime(text, PromptValues{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}});
    }
    PromptValues withNames(std::initializer_list<std::pair<QString, QString>> extra) const {
        PromptValues values;
        for (const auto &[k, v] : extra) values.set(k, v);
        values.set(QStringLiteral("char"), charName);
        values.set(QStringLiteral("user"), userName);
        return values;
    }
};

// One history row while the request is put together: a row of the input's history that stays
// as it is (taken over into the result at the end, with its length), or a row made here.
// One stored injected prompt, normalised, with its values as its list row shows them.
struct ChatContextAssembler::StoredPrompt {
    // Kept whole because InjectedPromptRules::takesPart decides from the record, not from the
    // fields read out of it.
    Json record;
    QString position;
    QString content;
    qint64 depth = 1;
    QString role;
};

// `kept` is an index into the input's history, good until assemble moves that entry out. `length`
// counts only when `kept` is set; a row made here carries 0 and is measured in the budget loop,
// because the thinking filter may still shorten it.
struct ChatContextAssembler::Row {
    std::optional<size_t> kept;
    Json made;
    qint64 length = 0;
};

ChatContextAssembler::ChatContextAssembler(std::shared_ptr<ChatMessageStore> messages,
                                           std::shared_ptr<ChatDataSource> data, RecordListStore &lists,
                                           SettingsStore &settings, ChatRegexRunner &regex)
    : m_messages(std::move(messages)), m_data(std::move(data)), m_lists(lists), m_settings(settings), m_regex(regex) {}

ChatContextAssembler::~ChatContextAssembler() = default;

void ChatContextAssembler::setMomentsSource(std::shared_ptr<ChatMomentsSource> source) {
    m_momentsSource = std::move(source);
}

QStringList ChatContextAssembler::getMomentItems(int count) const {
    QStringList lines;
    if (!m_momentsSource || count <= 0) return lines;
    // A source that throws gives an empty list, not the lines made so far, and the prompt goes on
    // without moments.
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

QString ChatContextAssembler::processPromptWithMomentItems(const QString &text, const PromptValues &values,
                                                           const PromptValues &timeValues) const {
    static const EcmaRegex placeholder = EcmaRegex::compile(QStringLiteral("\\{\\{moment_items_(\\d+)\\}\\}"),
                                                            QStringLiteral("g"));
    QString working = text;
    // Without the placeholder's opening there is nothing to match.
    const QList<EcmaMatch> matches = text.contains(QLatin1String("{{moment_items_")) ? placeholder.matchAll(text)
                                                                                     : QList<EcmaMatch>();
    for (const EcmaMatch &match : matches) {
        bool ok = false;
        int count = match.captured(1).toInt(&ok);
        // The pattern admits only digits, so the conversion fails just on a number too big for an
        // int; a placeholder asking for 99999999999 items shows one.
        if (!ok) count = 1;
        const QStringList items = getMomentItems(count);
        QStringList numbered;
        for (qsizetype i = 0; i < items.size(); ++i)
            numbered << QString::number(i + 1) + QStringLiteral(". ") + items.at(i);
        // Replaces each occurrence of this placeholder, so a second match with the same number
        // finds nothing left to change. A count of 0 leaves an empty text in its place.
        working.replace(match.captured(0), numbered.join(QLatin1Char('\n')));
    }
    return timedEval(working, timeValues, values);
}

// Takes the input by value: the coroutine keeps references into it across its waits and moves rows
// out of it. The order of the steps matters: the Turn must be complete before systemRows and
// injectedRows read it, and all that reads the input's history must be done before its rows are
// moved.
QCoro::Task<AssembledContext> ChatContextAssembler::assemble(ContextInput input) {
    m_knowledge.resetLastContent();
    // The last entry is the current message and the others are the history; each size() - 1 below
    // relies on this check, as an empty list would wrap around.
    if (input.history.empty()) throw std::runtime_error("no current message");
    const Json &record = input.chatRecord;

    std::vector<Row> history = co_await historyRows(input);
    Turn turn;
    // The current message loses its reasoning details and goes through the regex rules like the
    // history, but it is left out of the clean-up of blank rows and think tags, and it is in the
    // result whatever the budget.
    turn.currentRow = withContent(input.history.back(), withoutCotDetails(contentOf(input.history.back())));
    if (m_regex.isActive()) {
        std::vector<Json> single;
        single.push_back(turn.currentRow);
        const std::vector<Json> rewritten = co_await m_regex.applyMessages(std::move(single));
        // An empty answer keeps the message as it was before the rules, so the request does not
        // lose it.
        if (!rewritten.empty()) turn.currentRow = rewritten.front();
    }
    turn.timeValues = PromptTemplates::getTimeVariables();
    turn.rolePlay = exactlyTrue(record, "role_play_enabled");
    turn.role = record.value("role", Json());
    turn.hasRole = turn.role.is_object();
    const QString roleName = ChatText::field(turn.role, "name");
    turn.charName = roleName.isEmpty() ? L("助手", "Assistant") : roleName;
    const QString maskName = ChatText::field(record.value("mask", Json()), "name");
    turn.userName = maskName.isEmpty() ? L("用户", "User") : maskName;
    turn.chatId = ChatText::field(record, "id");
    turn.enabledIds = ChatSettingsKeys::enabledPromptIds(record);
    turn.injected = injectedPrompts();

    std::vector<Json> system = co_await systemRows(input, turn);
    const std::vector<Injected> atDepth = co_await injectedRows(input, turn, QStringLiteral("chat_history"));
    // Depths are counted before blank rows are dropped and before the budget is applied. The
    // inserted prompts count as history rows from here on, so those that stand too far back can be
    // cut with them.
    insertAtDepth(history, atDepth);

    // Clean-up: no reasoning blocks, no blank rows.
    auto cleaned = [](Json &row) {
        // The thinking filter runs before the blank test, so a row that held nothing but reasoning
        // is dropped too.
        const QString filtered = withoutThinking(contentOf(row));
        if (ChatText::isBlank(filtered)) return false;
        row["content"] = fromQString(filtered);
        return true;
    };
    std::vector<Json> cleanSystem;
    cleanSystem.reserve(system.size());
    for (Json &row : system)
        if (cleaned(row)) cleanSystem.push_back(std::move(row));
    system = std::move(cleanSystem);
    // A history row kept as it is has neither.
    std::vector<Row> cleanHistory;
    cleanHistory.reserve(history.size());
    for (Row &row : history)
        if (row.kept || cleaned(row.made)) cleanHistory.push_back(std::move(row));
    history = std::move(cleanHistory);

    const size_t historySize = input.history.size() - 1;
    // Must run before the rows are moved out below, as it is given the input's history itself. The
    // row made from its answer is measured with the system rows, ahead of the history.
    const std::optional<QString> knowledge = co_await m_knowledge.recall(m_data, record, input.history, historySize,
                                                                         input.history.back(), input.activeEvent);
    std::optional<Json> knowledgeRow;
    if (knowledge)
        knowledgeRow = systemRow(QStringLiteral("system"),
                                 PromptTemplates::eval(turn.plain(input.customPrompts, "knowledgeBasePrompt",
                                                                  PromptTemplates::knowledgeBasePrompt()),
                                                       PromptValues{{QStringLiteral("knowledge_content"), *knowledge}}));

    // Character budget (UTF-16 code units), newest history first.
    AssembledContext out;
    qint64 used = 0;
    for (const Json &row : system) used += contentOf(row).size();
    if (knowledgeRow) used += contentOf(*knowledgeRow).size();
    // The current message is taken off the limit first, and system and knowledge rows are counted
    // whole before the history. With maxTokens 1000, a current message of 100 and 600 used by
    // those rows, the limit is 900: newest rows of 200 and then 150 give 800 and 950, so just the
    // first is kept.
    const qint64 limit = input.maxTokens - contentOf(turn.currentRow).size();
    size_t firstFitting = history.size();
    while (firstFitting > 0) {
        const Row &row = history[firstFitting - 1];
        const qint64 length = row.kept ? row.length : contentOf(row.made).size();
        // Stops at the first row that does not fit, even if an older one is shorter, so the kept
        // history has no gaps.
        if (used + length > limit) break;
        used += length;
        --firstFitting;
    }
    // Set only when there was history and none of it fitted; a chat that starts with the current
    // message is not reported.
    if (!history.empty() && firstFitting == history.size()) {
        ThinkingLog::log(L("由于Token限制，历史消息已被全部裁剪，无法加入上下文",
                           "Due to the token limit, history messages were excluded from the context"));
        out.historyDropped = true;
    }

    // The input's history is read no more: its rows that stay as they are move into the result.
    std::vector<Json> result = std::move(system);
    // The 3 leaves room for the rows that may follow: the post-history instructions, the knowledge
    // and the current message.
    result.reserve(result.size() + (history.size() - firstFitting) + 3);
    for (size_t i = firstFitting; i < history.size(); ++i) {
        Row &row = history[i];
        // Each index occurs in one Row, so no entry is moved twice; record and activeEvent are
        // other members of the input and stay readable.
        result.push_back(row.kept ? std::move(input.history[*row.kept]) : std::move(row.made));
    }

    if (turn.rolePlay && turn.hasRole) {
        QString instructions;
        const std::optional<Json> &event = input.activeEvent;
        // The event's text takes the place of the role's and is not joined to it; without an
        // event, or with an empty processPrompt, the role's own instructions are used.
        const QString eventInstructions = event ? ChatText::field(*event, "processPrompt") : QString();
        if (!eventInstructions.isEmpty()) {
            ThinkingLog::log(L("使用事件历史后处理指令替代角色卡设置: ",
                               "Use event post history instructions instead of role card: ") +
                             ChatText::field(*event, "title"));
            instructions = eventInstructions;
        } else {
            instructions = ChatText::field(turn.role, "post_history_instructions");
        }
        if (!instructions.isEmpty())
            result.push_back(
                systemRow(QStringLiteral("system"),
                          turn.withTime(turn.plain(input.customPrompts, "postHistoryInstructionsPrompt",
                                                   PromptTemplates::postHistoryInstructionsPrompt()),
                                        turn.withNames({{QStringLiteral("post_history_instructions"), instructions}}))));
    }

    if (knowledgeRow) {
        // The history loop stops before passing the limit, so this holds only when system rows and
        // knowledge are over it by themselves, in which case no history was kept either. With a
        // limit of 900, 850 of system rows and 100 of knowledge give 950.
        if (used > limit) {
            ThinkingLog::log(
                L("由于Token限制，无法添加知识库内容", "Due to token limit, cannot add knowledge base content"));
        } else {
            static const QString slot = QStringLiteral("{{knowledge_slot}}");
            static const std::string slotBytes = fromQString(slot);
            const QString knowledgeText = contentOf(*knowledgeRow);
            bool placed = false;
            // Searches in list order, so a slot in a system row wins over one in the history. The
            // first row that holds it gets the knowledge, and a slot in a later row stays as it
            // is. With no slot the knowledge becomes a row of its own just before the current
            // message, which is not searched.
            for (Json &row : result) {
                // A text without the slot's bytes cannot hold it once read.
                const auto it = row.is_object() ? row.find("content") : row.end();
                if (it != row.end() && it->is_string() &&
                    it->get_ref<const std::string &>().find(slotBytes) == std::string::npos)
                    continue;
                const QString content = contentOf(row);
                if (!content.contains(slot)) continue;
                row["content"] = fromQString(QString(content).replace(slot, knowledgeText));
                placed = true;
                break;
            }
            if (!placed) result.push_back(*knowledgeRow);
        }
    }

    result.push_back(turn.currentRow);
    copyRowsInto(ChatContextDebug::lastContextMessages, result);
    out.rows = std::move(result);
    releaseRows(input.history);
    co_return out;
}

// Gives the history oldest first, cut to the last historyCount rows and with the reasoning details
// removed, in one of two ways: with regex rules active each row is copied and rewritten; without
// them a row that needs no change is only pointed at.
QCoro::Task<std::vector<ChatContextAssembler::Row>> ChatContextAssembler::historyRows(const ContextInput &input) {
    // Only the last historyCount rows can reach the context; cutting first keeps the work
    // proportional to that count (the depths of the kept rows are the same).
    const size_t historySize = input.history.size() - 1;
    const qint64 keep = std::max<qint64>(0, input.historyCount);
    // With 50 history rows and a count of 20, rows 30 to 49 are kept; a count of 80 keeps all, and
    // a negative one counts as 0 and keeps none.
    const size_t firstKept = historySize > size_t(keep) ? historySize - size_t(keep) : 0;
    std::vector<Row> rows;
    rows.reserve(historySize - firstKept);
    if (m_regex.isActive()) {
        std::vector<Json> copies;
        copies.reserve(historySize - firstKept);
        for (size_t i = firstKept; i < historySize; ++i)
            copies.push_back(withContent(input.history[i], withoutCotDetails(contentOf(input.history[i]))));
        copies = co_await m_regex.applyMessages(std::move(copies));
        for (Json &row : copies) rows.push_back(Row{std::nullopt, std::move(row), 0});
        co_return rows;
    }
    // A row whose text the filters leave as it is stays the input's: it is neither copied nor
    // read into UTF-16.
    for (size_t i = firstKept; i < historySize; ++i) {
        const Json &row = input.history[i];
        const auto it = row.is_object() ? row.find("content") : row.end();
        if (it != row.end() && it->is_string()) {
            if (const std::optional<qint64> length = untouchedLength(it->get_ref<const std::string &>())) {
                rows.push_back(Row{i, Json(), *length});
                continue;
            }
        }
        // Taken by rows with tags, with invalid UTF-8, without visible ASCII or with a content
        // that is no string; these become rows of their own and leave the input unchanged.
        rows.push_back(Row{std::nullopt, withContent(row, withoutCotDetails(contentOf(row))), 0});
    }
    co_return rows;
}

// Adds the rows in the order they have in the request: the global prompt, injected prompts, the
// API's prompt, the role play text, the chat's prompt, role and mask, notebook, memories,
// persistent memory and the time. Moving a block here moves its text in the request.
QCoro::Task<std::vector<Json>> ChatContextAssembler::systemRows(const ContextInput &input, const Turn &turn) {
    const Json &record = input.chatRecord;
    const PromptOverrideMap &prompts = input.customPrompts;
    const bool rolePlay = turn.rolePlay;
    // Outside role play these prompts go out as stored, with placeholders such as {{char}} left in
    // them.
    auto maybeEvaluated = [&](const QString &text) { return rolePlay ? turn.evaluated(text) : text; };
    auto add = [](std::vector<Json> &rows, const QString &content) {
        rows.push_back(systemRow(QStringLiteral("system"), content));
    };
    std::vector<Json> system;

    const std::optional<QString> globalPrompt = co_await m_settings.getSystemPrompt();
    if (globalPrompt && !globalPrompt->isEmpty()) add(system, maybeEvaluated(*globalPrompt));

    const std::vector<Injected> relative = co_await injectedRows(input, turn, QStringLiteral("relative"));
    for (const Injected &prompt : relative) system.push_back(systemRow(prompt.role, prompt.content));

    const Json api = record.value("api", Json());
    if (api.is_object()) {
        const QString apiPrompt = ChatText::field(api, "apiSystemPrompt");
        if (!apiPrompt.isEmpty()) add(system, maybeEvaluated(apiPrompt));
    }

    if (rolePlay && turn.hasRole)
        add(system, turn.evaluated(turn.plain(prompts, "rolePlaySystem", PromptTemplates::rolePlaySystem())));

    const QString chatPrompt = ChatText::field(record, "system_prompt");
    if (!chatPrompt.isEmpty()) add(system, maybeEvaluated(chatPrompt));

    const Json &role = turn.role;
    // The desp key guards the whole block: without it a role's system prompt, personality,
    // scenario and examples are left out too, while a present but empty desp lets them in.
    if (rolePlay && turn.hasRole && role.contains("desp")) {
        const QString settings = turn.evaluated(ChatText::field(role, "desp"));
        add(system, turn.withTime(turn.plain(prompts, "roleSettings", PromptTemplates::roleSettings()),
                                  turn.withNames({{QStringLiteral("settings"), settings}})));
        const QString roleSystem = ChatText::field(role, "system_prompt");
        if (!roleSystem.isEmpty()) add(system, turn.evaluated(roleSystem));
        const QString personality = ChatText::field(role, "personality");
        if (!personality.isEmpty())
            add(system, turn.withTime(turn.plain(prompts, "personalityPrompt", PromptTemplates::personalityPrompt()),
                                      turn.withNames({{QStringLiteral("personality"), personality}})));
        const std::optional<Json> &event = input.activeEvent;
        const QString eventDesp = event ? ChatText::field(*event, "desp") : QString();
        const QString scenario = ChatText::field(role, "scenario");
        if (!eventDesp.isEmpty()) {
            ThinkingLog::log(L("使用事件描述替代场景设定: ", "Use event description instead of scenario: ") +
                             ChatText::field(*event, "title"));
            add(system,
                turn.withTime(turn.plain(prompts, "eventDescriptionPrompt", PromptTemplates::eventDescriptionPrompt()),
                              PromptValues{{QStringLiteral("event_description"), turn.evaluated(eventDesp)}}));
        } else if (!scenario.isEmpty()) {
            add(system, turn.withTime(turn.plain(prompts, "scenarioPrompt", PromptTemplates::scenarioPrompt()),
                                      turn.withNames({{QStringLiteral("scenario"), scenario}})));
        }
        const QString examples = ChatText::field(role, "mes_example");
        if (!examples.isEmpty())
            add(system,
                turn.withTime(turn.plain(prompts, "messageExamplePrompt", PromptTemplates::messageExamplePrompt()),
                              turn.withNames({{QStringLiteral("message_example"), examples}})));
    }

    const Json mask = record.value("mask", Json());
    if (rolePlay && mask.is_object() && mask.contains("desp"))
        add(system,
            turn.withTime(turn.plain(prompts, "maskSettings", PromptTemplates::maskSettings()),
                          turn.withNames({{QStringLiteral("settings"), turn.evaluated(ChatText::field(mask, "desp"))}})));

    const QSet<QString> autoLoad = m_settings.getNotebookAutoLoadCategories(turn.chatId);
    if (!autoLoad.isEmpty() && m_data) {
        const std::vector<Json> rows = co_await m_data->getAllKvData(turn.chatId);
        QString lines;
        for (const Json &row : rows)
            if (autoLoad.contains(ChatText::field(row, "category")))
                lines += QStringLiteral("- ") + ChatText::field(row, "key") + QStringLiteral(": ") +
                         ChatText::field(row, "value") + QStringLiteral("\n");
        if (!lines.isEmpty()) {
            QString text = turn.plain(prompts, "notebookAutoLoadPrompt", PromptTemplates::notebookAutoLoadPrompt());
            // The entries go in before the names are replaced, so {{user}} and {{char}} inside an
            // entry are filled in as well.
            text.replace(QStringLiteral("{{notebook_content}}"), lines);
            text.replace(QStringLiteral("{{user}}"), turn.userName);
            text.replace(QStringLiteral("{{char}}"), turn.charName);
            add(system, text);
        }
    }

    if (exactlyTrue(record, "long_term_memory_enabled") && m_data) {
        const QStringList memories = co_await m_data->getEnabledMemories(turn.chatId);
        if (!memories.isEmpty())
            add(system, turn.withTime(turn.plain(prompts, "memoryPrompt", PromptTemplates::memoryPrompt()),
                                      turn.withNames({{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                                                      {QStringLiteral("current_time"), formattedNow()}})));
    }

    if (exactlyTrue(record, "persistent_memory_enabled")) {
        if (auto row = co_await persistentMemoryRow(input, turn)) system.push_back(*row);
    }

    const auto timeSwitch = record.find("enable_time_prompt");
    // The default is the other way round from exactlyTrue: the time row is added unless a JSON
    // false is stored, so a record without the key gets it.
    const bool timeOff = timeSwitch != record.end() && timeSwitch->is_boolean() && !timeSwitch->get<bool>();
    if (!timeOff) {
        const QString head = (!rolePlay || !turn.hasRole) ? L("当前时间: ", "Current time: ")
                                                          : L("如果角色设定中没有设定当前时间，请使用系统时间: ",
                                                              "If role card no time set use system time: ");
        add(system, head + formattedNow());
    }
    co_return system;
}

// Serves both positions: systemRows asks for "relative" and places the prompts among the system
// rows, assemble asks for "chat_history" and hands the result to insertAtDepth.
QCoro::Task<std::vector<ChatContextAssembler::Injected>>
ChatContextAssembler::injectedRows(const ContextInput &input, const Turn &turn, QString position) {
    Q_UNUSED(input);
    const bool atDepth = position == QLatin1String("chat_history");
    std::vector<Injected> out;
    for (const StoredPrompt &prompt : *turn.injected) {
        if (!InjectedPromptRules::takesPart(prompt.record, turn.enabledIds)) continue;
        if (prompt.position != position) continue;
        // Depth counts only for prompts inside the history, where 1 means after the newest row;
        // insertAtDepth subtracts 1 and relies on no smaller value getting through.
        if (prompt.content.isEmpty() || (atDepth && prompt.depth < 1)) continue;
        QString text = prompt.content;
        // Moment placeholders are expanded only here, for depth prompts in role play; relative
        // prompts get the names and the time, and without role play the text stays as stored.
        if (turn.rolePlay && atDepth) {
            text = processPromptWithMomentItems(
                prompt.content,
                PromptValues{{QStringLiteral("char"), turn.charName}, {QStringLiteral("user"), turn.userName}},
                turn.timeValues);
        } else if (turn.rolePlay) {
            text = turn.evaluated(prompt.content);
        }
        out.push_back({prompt.role.isEmpty() ? QStringLiteral("system") : prompt.role, text, prompt.depth});
    }
    co_return out;
}

// For history A B C with prompt X at depth 1 and Y at depth 2, the list built is X C Y B A, and
// turned round it reads A B Y C X.
void ChatContextAssembler::insertAtDepth(std::vector<Row> &history, const std::vector<Injected> &prompts) {
    if (prompts.empty()) return;
    std::map<qint64, std::vector<const Injected *>> groups; // by depth, ascending
    for (const Injected &prompt : prompts) groups[prompt.depth].push_back(&prompt);
    // Newest first, the group of depth d stands after the d - 1 newest history rows (all of them
    // when there are fewer) and after the groups of smaller depths; one pass puts each in place.
    const size_t count = history.size();
    std::vector<Row> newestFirst;
    newestFirst.reserve(count + prompts.size());
    size_t taken = 0;
    for (const auto &[depth, group] : groups) {
        // A depth of 10 with three rows gives min(9, 3) = 3, so the prompt stands before the
        // oldest row.
        const size_t before = size_t(std::min<qint64>(depth - 1, qint64(count)));
        while (taken < before) newestFirst.push_back(std::move(history[count - 1 - taken++]));
        // Walked backwards because the whole list is turned round at the end; prompts of the same
        // depth then come out in their stored order.
        for (auto it = group.rbegin(); it != group.rend(); ++it)
            newestFirst.push_back(Row{std::nullopt, systemRow((*it)->role, (*it)->content), 0});
    }
    while (taken < count) newestFirst.push_back(std::move(history[count - 1 - taken++]));
    history.assign(std::make_move_iterator(newestFirst.rbegin()), std::make_move_iterator(newestFirst.rend()));
}

// Normalises the stored prompts once per snapshot and hands the same list out until the store
// gives another one. The shared pointer keeps a running assembly's list alive if a later call
// replaces m_injected meanwhile.
std::shared_ptr<const std::vector<ChatContextAssembler::StoredPrompt>> ChatContextAssembler::injectedPrompts() {
    std::shared_ptr<const Json> read = m_lists.injectedPromptsSnapshot();
    // Compares pointers, not contents. Holding the last snapshot in m_injectedRead keeps its
    // address from being used again for a new one. The test of m_injected covers the first call,
    // when both snapshot pointers may be null.
    if (!m_injected || read != m_injectedRead) {
        // Works on a copy, since the snapshot is shared and const.
        Json list = read && read->is_array() ? *read : Json::array();
        InjectedPrompt::normalizeList(list);
        auto prompts = std::make_shared<std::vector<StoredPrompt>>();
        prompts->reserve(list.size());
        for (Json &prompt : list) {
            StoredPrompt stored{Json(), InjectedPrompt::position(prompt), InjectedPrompt::content(prompt),
                                InjectedPrompt::depth(prompt), InjectedPrompt::role(prompt)};
            stored.record = std::move(prompt);
            prompts->push_back(std::move(stored));
        }
        m_injected = std::move(prompts);
        m_injectedRead = std::move(read);
    }
    return m_injected;
}

// Builds one system row from the hits of a search with the current message as the query. A
// standard exception inside the try is logged and gives no row, so the request goes on without
// this part.
QCoro::Task<std::optional<Json>> ChatContextAssembler::persistentMemoryRow(const ContextInput &input, const Turn &turn) {
    const Json &record = input.chatRecord;
    const size_t historySize = input.history.size() - 1;
    const Json &current = turn.currentRow;
    try {
        const QString query = contentOf(current);
        qint64 limit = 10;
        if (const auto it = record.find("persistent_memory_context_count"); it != record.end()) {
            // Thrown to reach the catch below: a count of the wrong type skips the memory and
            // leaves a log line, it does not fall back to 10.
            if (!it->is_number_integer()) throw std::runtime_error("persistent_memory_context_count is not an integer");
            limit = it->get<qint64>();
        }
        if (!m_messages) throw std::runtime_error("no message manager");
        m_messages->setPersistentMemoryEnabled();
        const std::vector<Json> hits = co_await m_messages->searchPersistentMemory(query, int(limit));
        if (hits.empty()) {
            ThinkingLog::log(L("永久记忆搜索未找到相关历史对话",
                               "Persistent memory search did not find related history conversations"));
            co_return std::nullopt;
        }
        ThinkingLog::log(L(QStringLiteral("从永久记忆中找到%1条相关历史对话"),
                           QStringLiteral("Found %1 related history conversations from persistent memory"))
                             .arg(hits.size()));
        // Holds the ids from the same window that historyRows keeps, plus the current message.
        // With 50 rows and a count of 20, a hit from row 35 is skipped as already present and one
        // from row 10 is used. A hit without message_id cannot be compared and is used.
        QSet<QString> inContext;
        const qint64 count = std::max<qint64>(0, input.historyCount);
        const size_t from = historySize > size_t(count) ? historySize - size_t(count) : 0;
        for (size_t i = from; i < historySize; ++i)
            if (input.history[i].is_object() && input.history[i].contains("id"))
                inContext.insert(ChatText::field(input.history[i], "id"));
        if (current.is_object() && current.contains("id")) inContext.insert(ChatText::field(current, "id"));
        QStringList lines;
        for (const Json &hit : hits) {
            if (hit.is_object() && hit.contains("message_id") && inContext.contains(ChatText::field(hit, "message_id")))
                continue;
            // Any role other than "user", a missing one included, is shown under the character's
            // name.
            const QString speaker = ChatText::field(hit, "role") == QLatin1String("user") ? turn.userName : turn.charName;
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
                            {QStringLiteral("char"), turn.charName},
                            {QStringLiteral("user"), turn.userName}};
        Json row = systemRow(QStringLiteral("system"),
                             turn.withTime(turn.plain(input.customPrompts, "persistentMemoryPrompt",
                                                      PromptTemplates::persistentMemoryPrompt()),
                                           values));
        co_return row;
    } catch (const std::exception &e) {
        ThinkingLog::log(L("永久记忆搜索失败: ", "Persistent memory search failed: ") + errorText(e));
    }
    co_return std::nullopt;
}
