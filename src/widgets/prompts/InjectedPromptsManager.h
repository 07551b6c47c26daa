#pragma once
// The per-chat choice of "manual" injected prompts, hosted by a chat's page: the manual
// prompts of the stored list (optionally one group), a switch on each, and "Enable all" /
// "Disable all" for the shown group. It keeps the chat's set of enabled ids and reports the
// whole set after every change; the host stores it as `config.enabledPromptIds`. Ids that
// name no listed prompt stay in the set. Global and disabled prompts are not listed.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class InjectedPromptsManager : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<void(const QSet<QString> &enabledIds)>;

    InjectedPromptsManager(QSet<QString> enabledIds, OnChanged onChanged, QWidget *parent = nullptr);

    // The ids of `config.enabledPromptIds` of a chat record, as texts (none without `config`).
    static QSet<QString> enabledIdsOf(const Json &chatRecord);

    bool isLoaded() const { return m_loaded; }
    QSet<QString> enabledIds() const { return m_enabledIds; }
    QStringList groups() const { return m_groups; }
    QString selectedGroup() const { return m_selectedGroup; }

    void switchGroup(const QString &name);
    void switchWholeGroup(bool enable);
    void setPromptEnabled(const QString &id, bool enabled);
    void toggleExpanded(const QString &id);

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> initData();
    void rebuild();
    QWidget *buildPromptTile(const Json &prompt);
    Json currentGroupPrompts() const;

    QSet<QString> m_enabledIds;
    OnChanged m_onChanged;
    Json m_prompts = Json::array();
    QStringList m_groups;
    QHash<QString, QSet<QString>> m_groupIds;
    QString m_selectedGroup;
    QString m_allLabel;
    QSet<QString> m_expanded;
    bool m_loaded = false;

    QLabel *m_empty = nullptr;
    QWidget *m_groupBar = nullptr;
    QWidget *m_chipHost = nullptr;
    QToolButton *m_menuButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_tiles;
};
