#pragma once
// The regex rules of one chat: loaded from the chat's API configuration and its role, they
// rewrite the request rows within each rule's depth range and the finished reply before it is
// stored; notebook-key rules look their replacement up in the chat's notebook, one cached
// read per category. Held in a shared_ptr: a running rewrite keeps the runner alive.

#include "core/Json.h"
#include "utils/prompts/RegexScript.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

class ChatDataSource;
class RequestCompleter;

class ChatRegexRunner : public std::enable_shared_from_this<ChatRegexRunner> {
public:
    explicit ChatRegexRunner(std::shared_ptr<ChatDataSource> dataSource);
    ~ChatRegexRunner();

    // The notebook source of the notebook-key rules.
    void setDataSource(std::shared_ptr<ChatDataSource> dataSource) { m_dataSource = std::move(dataSource); }

    // Reads the switches and rules of the record's API configuration and role and empties the
    // notebook cache. A switch or rule of the wrong kind, or a rules text over the bounds of
    // outside JSON, turns the rules off (logged) and counts as a failed load.
    void load(const Json &chatRecord);
    // The last load failed (the rules are off).
    bool loadFailed() const { return m_loadFailed; }
    bool isEnabled() const { return m_enabled; }
    const QList<RegexScript> &scripts() const { return m_scripts; }
    // Switched on with at least one rule.
    bool isActive() const { return m_enabled && !m_scripts.isEmpty(); }

    // Text through the to-database rules, a list of rows through the to-API rules; any other
    // value comes back as it is.
    QCoro::Task<Json> applyRules(Json input, QString type, bool enableDepthFilter = false);
    // Copies of the rows rewritten by the to-API rules within their depth ranges (the newest
    // row has depth 0); a failing rule is skipped.
    QCoro::Task<std::vector<Json>> applyMessages(std::vector<Json> messages);
    // The finished reply rewritten by the to-database rules.
    QCoro::Task<QString> applySingleText(QString text);

private:
    struct PendingCategory;

    QCoro::Task<> ensureNotebookCacheForType(QString type);
    QCoro::Task<QHash<QString, QString>> getNotebookCategory(QString category);
    QCoro::Task<QHash<QString, QString>> loadNotebookCategory(QString category);
    QString resolveReplacementWithNotebook(const RegexScript &rule, const QString &replacement) const;

    std::shared_ptr<ChatDataSource> m_dataSource;
    QString m_chatId;
    bool m_enabled = false;
    bool m_loadFailed = false;
    QList<RegexScript> m_scripts;
    QHash<QString, QHash<QString, QString>> m_notebookCache;
    QHash<QString, std::shared_ptr<PendingCategory>> m_notebookLoads;
};
