#pragma once
// The rule editor's import and export: files in the temporary root, the clipboard, the
// duplicates question and the confirmation before the merged list is handed over. It belongs
// to one editor (RegexRulesWidget), which owns it, and reads the rules and the chosen group
// from it; dialogs open over the editor's window.

#include "utils/prompts/RegexScript.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

class QWidget;

// What the import and export read from the editor.
class RegexRuleSource {
public:
    virtual ~RegexRuleSource() = default;
    virtual const QList<RegexScript> &scripts() const = 0;  // every rule
    virtual QString selectedGroup() const = 0;              // the group chosen in the bar
    virtual QList<RegexScript> filteredScripts() const = 0; // the rules of that group
};

class RegexRuleImportExport {
public:
    using HandOver = std::function<void(const QList<RegexScript> &)>;
    // `widget` is the editor, which owns this object, and `rules` its rules; `handOver`
    // receives the merged list after a confirmed import.
    RegexRuleImportExport(QWidget &widget, const RegexRuleSource &rules, HandOver handOver);

    // Writes the rules of the chosen group (or all) to a file, reveals and shares it.
    QCoro::Task<> exportCurrentGroup();
    // Asks for the source (file or clipboard) and imports from it; `withCancel` shows the
    // import dialog with its Cancel button, otherwise the shorter import-method dialog.
    QCoro::Task<> chooseImportSource(bool withCancel);
    QCoro::Task<> importFromFile();
    QCoro::Task<> importFromClipboard();
    // Reads an exchange document, asks about duplicates and for confirmation, then hands
    // the merged list over.
    QCoro::Task<> processImportData(QString text);

private:
    QWidget &m_widget;
    const RegexRuleSource &m_rules;
    HandOver m_handOver;
};
