#pragma once
// The four notebook tools: "custom_notebook" over any category and the three fixed-category
// tools "character_notebook", "scene_notebook" and "item_notebook". Each works on the
// notebook rows of the chat it was built for, through a fresh database service per call.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class NotebookTools {
public:
    static ToolDefinition createCustomNotebookTool(const QString &chatId);
    static ToolDefinition createCharacterNotebookTool(const QString &chatId);
    static ToolDefinition createSceneNotebookTool(const QString &chatId);
    static ToolDefinition createItemNotebookTool(const QString &chatId);

    static QCoro::Task<Json> handleCustom(QString chatId, Json args);
    static QCoro::Task<Json> handleFixedCategory(QString chatId, QString category, Json args);

    // The stored text of a value: objects and lists as compact JSON, texts trimmed, numbers
    // in number text, booleans as true/false; empty for null.
    static QString storedText(const Json &value);
    // A list, or a text that decodes to a list; null otherwise.
    static Json readQuery(const Json &value);

private:
    static ToolDefinition fixedTool(const QString &chatId, const char *name, const char *category);

    static QCoro::Task<Json> set(QString chatId, QString category, std::optional<QString> key, Json value);
    static QCoro::Task<Json> get(QString chatId, QString category, std::optional<QString> key, QString queryType);
    static QCoro::Task<Json> update(QString chatId, QString category, std::optional<QString> key, Json value);
    static QCoro::Task<Json> remove(QString chatId, QString category, std::optional<QString> key, QString deleteType);
    static QCoro::Task<Json> getKeys(QString chatId, QString category);
    static QCoro::Task<Json> listCategories(QString chatId);
    static QCoro::Task<Json> search(QString chatId, std::optional<QString> category, Json query);
};
