#pragma once
// The request messages of one turn: the system block, the history cut by count with the
// injected chat-history prompts at their depths and by the character budget, the
// post-history row, recalled knowledge and the current message, in that fixed order. One per
// pipeline; it reads the pipeline's limits, stores and rules, and its running assembly keeps
// the pipeline alive.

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

class ChatMomentsSource;
class ChatPipeline;

class ChatContextAssembler {
public:
    explicit ChatContextAssembler(ChatPipeline &pipeline);
    ~ChatContextAssembler();
    ChatContextAssembler(const ChatContextAssembler &) = delete;
    ChatContextAssembler &operator=(const ChatContextAssembler &) = delete;

    // The rows sent for `messages`, whose last entry is the current message. Fails when
    // `messages` is empty or a content is not text. Warns on the page when the budget cut the
    // whole history.
    QCoro::Task<std::vector<Json>> assemble(Json chatRecord, std::vector<Json> messages);

    ChatKnowledgeRecall &knowledge() { return m_knowledge; }
    const ChatKnowledgeRecall &knowledge() const { return m_knowledge; }
    // The role's moments, offered to the {{moment_items_N}} placeholders; nullptr for none.
    void setMomentsSource(std::shared_ptr<ChatMomentsSource> source);

    // Expanding override lookup over the pipeline's custom prompts.
    QString processPromptTemplate(const QString &key, const QString &builtIn) const;

private:
    QString getUserName(const std::optional<Json> &chatRecord = std::nullopt) const;
    QString getCharName(const std::optional<Json> &chatRecord = std::nullopt) const;
    QCoro::Task<QString> processPromptWithMomentItems(QString text, QList<std::pair<QString, QString>> values);
    QStringList getMomentItems(int count) const;
    // `history` is borrowed for the call: its first historySize rows are the history.
    QCoro::Task<std::optional<Json>> persistentMemoryRow(Json chatRecord, const std::vector<Json> &history,
                                                         size_t historySize, const Json &current, const QString &charName,
                                                         const QString &userName, const PromptOverrideMap &overrides);

    ChatPipeline &m_pipeline;
    ChatKnowledgeRecall m_knowledge;
    std::shared_ptr<ChatMomentsSource> m_momentsSource;
};
