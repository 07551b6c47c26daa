#pragma once
// The request messages of one turn: the system block, the history cut by count with the
// injected chat-history prompts at their depths and by the character budget, the
// post-history row, recalled knowledge and the current message, in that fixed order. It is
// built with the sources it reads and assembles one value; its owner keeps the sources alive
// while an assembly runs.

#include "core/Json.h"
#include "services/chat/pipeline/ChatKnowledgeRecall.h"
#include "utils/prompts/PromptOverrides.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ChatDataSource;
class ChatMessageStore;
class ChatMomentsSource;
class ChatRegexRunner;
class PromptValues;
class RecordListStore;
class SettingsStore;

// What one assembly works on.
struct ContextInput {
    Json chatRecord = Json::object();
    qint64 historyCount = 10;
    // The character budget of the whole request.
    qint64 maxTokens = 10000;
    // The page's prompt overrides (the moment placeholders and the expanding look-up).
    PromptOverrideMap customPrompts;
    std::optional<Json> activeEvent;
    // Oldest first; the last entry is the current message.
    std::vector<Json> history;
};

struct AssembledContext {
    std::vector<Json> rows;
    // The budget cut the whole history (the page warns).
    bool historyDropped = false;
};

class ChatContextAssembler {
public:
    // `messages` serves the persistent memory search and `data` the notebook, the long-term
    // memories and the knowledge books (either may be null: those steps are skipped or fail
    // as without them); the stores give the global prompt, the custom prompts, the injected
    // prompts and the notebook auto-load; `regex` rewrites the history rows.
    ChatContextAssembler(std::shared_ptr<ChatMessageStore> messages, std::shared_ptr<ChatDataSource> data,
                         RecordListStore &lists, SettingsStore &settings, ChatRegexRunner &regex);
    ~ChatContextAssembler();
    ChatContextAssembler(const ChatContextAssembler &) = delete;
    ChatContextAssembler &operator=(const ChatContextAssembler &) = delete;

    // The rows sent for `input.history`. Fails when the history is empty or a content is not
    // text.
    QCoro::Task<AssembledContext> assemble(ContextInput input);

    ChatKnowledgeRecall &knowledge() { return m_knowledge; }
    const ChatKnowledgeRecall &knowledge() const { return m_knowledge; }
    // The role's moments, offered to the {{moment_items_N}} placeholders; nullptr for none.
    void setMomentsSource(std::shared_ptr<ChatMomentsSource> source);
    void setDataSource(std::shared_ptr<ChatDataSource> data) { m_data = std::move(data); }

private:
    struct Turn;
    struct Row;
    struct StoredPrompt;

    // The global prompt, the relative injected prompts, the API's, chat's and role's prompts,
    // the mask, the notebook, the memories and the time line, in that order.
    QCoro::Task<std::vector<Json>> systemRows(const ContextInput &input, const Turn &turn);
    // The injected prompts of one position that take part, filled in; for "chat_history" each
    // with its depth.
    struct Injected {
        QString role;
        QString content;
        qint64 depth = 1;
    };
    QCoro::Task<std::vector<Injected>> injectedRows(const ContextInput &input, const Turn &turn, QString position);
    // The last historyCount rows without reasoning blocks, through the chat's regex rules.
    QCoro::Task<std::vector<Row>> historyRows(const ContextInput &input);
    // Depth d stands before the d - 1 newest rows; a group of one depth keeps its order.
    static void insertAtDepth(std::vector<Row> &history, const std::vector<Injected> &prompts);
    // The stored injected prompts, normalised and read; again only when the stored list changed.
    std::shared_ptr<const std::vector<StoredPrompt>> injectedPrompts();

    // `timeValues`: the time variables of the assembly.
    QString processPromptWithMomentItems(const QString &text, const PromptValues &values,
                                         const PromptValues &timeValues) const;
    QStringList getMomentItems(int count) const;
    QCoro::Task<std::optional<Json>> persistentMemoryRow(const ContextInput &input, const Turn &turn);

    std::shared_ptr<ChatMessageStore> m_messages;
    std::shared_ptr<ChatDataSource> m_data;
    RecordListStore &m_lists;
    SettingsStore &m_settings;
    ChatRegexRunner &m_regex;
    ChatKnowledgeRecall m_knowledge;
    std::shared_ptr<ChatMomentsSource> m_momentsSource;
    // The list injectedPrompts() last read, and what it made of it.
    std::shared_ptr<const Json> m_injectedRead;
    std::shared_ptr<const std::vector<StoredPrompt>> m_injected;
};
