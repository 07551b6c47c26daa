#pragma once
// The built-in tools: the catalogue of one chat in its fixed order, the full-text search
// tool that callers add under their own conditions, and the binding of a tool record back to
// its handler.
//
// Handlers open a fresh database service per call, so a restore that closes and reopens the
// database does not leave them on a closed handle. Catalogue entries built by other features
// (image generation, image search, LivePages) register their creators here; until they do,
// they are absent from the catalogue.

#include "core/Json.h"
#include "services/chat/messages/InitOnce.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class PersistentMemoryIndex;

class ToolService {
public:
    // Builds a tool bound to a chat id (ignored by tools that need none).
    using Creator = std::function<ToolDefinition(const QString &chatId)>;

    static ToolService &instance();
    ToolService(const ToolService &) = delete;
    ToolService &operator=(const ToolService &) = delete;

    // Creators of the later catalogue entries: "generate_image", "get_livepage_list",
    // "get_livepage_detail", "save_livepage", "create_livepage_by_prompt",
    // "search_unsplash_images" (offered only while the moments access key is set).
    void registerCreator(const QString &name, Creator creator);
    void unregisterCreator(const QString &name);

    // calculator, scrape_webpage and the three calendar tools, built afresh.
    QList<ToolDefinition> getBasicTools() const;
    // The chat's catalogue; never fails.
    QCoro::Task<QList<ToolDefinition>> getChatBasicTools(QString chatId);
    // True when the chat's full-text index has rows; false on any failure.
    QCoro::Task<bool> isFullTextSearchAvailable(QString chatId);
    ToolDefinition createFullTextSearchTool(const QString &chatId);

    // The tool a record's binding names ({"creator", "chatId"}), with the record's name,
    // description and schema; none for an unknown creator or a record without one.
    std::optional<ToolDefinition> bind(const Json &record) const;
    static Json toRecords(const QList<ToolDefinition> &tools);

    // The value a text encodes as JSON, else the text itself.
    static Json tryDecode(const QString &text);

    // Forgets the full-text memory and the registered creators (tests).
    void resetForTests();

private:
    ToolService();
    std::optional<ToolDefinition> create(const QString &name, const QString &chatId) const;
    QCoro::Task<std::shared_ptr<PersistentMemoryIndex>> memory();
    QCoro::Task<> initializeServices();

    std::map<QString, Creator> m_creators;
    std::shared_ptr<PersistentMemoryIndex> m_memory;
    std::shared_ptr<InitOnce> m_init = std::make_shared<InitOnce>();
};
