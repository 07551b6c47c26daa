#pragma once
// The embedded editor of one owner's regex rules and its regex switch. It owns no storage:
// every change is handed to the host as a new list (onScriptsChanged), followed by the
// optional auto-save; the header switch only reports its new position. The host hands the
// list back through setScripts.

#include "utils/prompts/RegexScript.h"

#include "widgets/regex_rules/RegexRuleDialog.h"
#include "widgets/regex_rules/RegexRuleImportExport.h"
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class GroupSelector;

class RegexRulesWidget : public QWidget, public RegexRuleSource {
    Q_OBJECT
public:
    struct Options {
        QList<RegexScript> scripts;
        std::function<void(const QList<RegexScript> &)> onScriptsChanged;
        bool regexEnabled = false;
        std::function<void(bool)> onRegexEnabledChanged;
        std::function<void()> onAutoSave;
    };

    explicit RegexRulesWidget(Options options, QWidget *parent = nullptr);
    ~RegexRulesWidget() override;

    // The host's rebuild: a new list recomputes the groups.
    void setScripts(const QList<RegexScript> &scripts);
    void setRegexEnabled(bool enabled);
    const QList<RegexScript> &scripts() const override { return m_options.scripts; }

    QStringList groups() const { return m_groups; }
    QString selectedGroup() const override { return m_selectedGroup; }
    void selectGroup(const QString &group);
    QList<RegexScript> filteredScripts() const override;

    // The editor's actions.
    void addRegexScript();
    void editRegexScript(int index);
    // Asks first; deletes on yes.
    QCoro::Task<> confirmDelete(int index);
    void deleteRegexScript(int index);
    void setScriptEnabled(int index, bool enabled);
    void enableAll(bool enabled);
    // Import and export, carried out by the widget's RegexRuleImportExport.
    QCoro::Task<> exportCurrentGroup();
    QCoro::Task<> showImportDialog();
    QCoro::Task<> importRegexRules();
    QCoro::Task<> importFromFile();
    QCoro::Task<> importFromClipboard();
    QCoro::Task<> processImportData(QString text);

    RegexRuleDialog *ruleDialog() const { return m_dialog.data(); }
    QCheckBox *enabledSwitch() const { return m_switch; }
    GroupSelector *groupBar() const { return m_groupBar; }
    // The rows shown, one per listed rule.
    QList<QWidget *> rows() const { return m_rows; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateGroups();
    void rebuildList();
    QWidget *buildRow(const RegexScript &rule);
    void showRuleDialog(const RegexScript *rule, int index);
    void handOver(const QList<RegexScript> &scripts);
    void showRowMenu(const RegexScript &rule, const QPoint &globalPos);

    Options m_options;
    QStringList m_groups;
    QString m_selectedGroup;
    bool m_groupsComputed = false;
    QCheckBox *m_switch = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    GroupSelector *m_groupBar = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QList<QWidget *> m_rows;
    QPointer<RegexRuleDialog> m_dialog;
    std::unique_ptr<RegexRuleImportExport> m_importExport;
};
