#pragma once
// The rule editor's import and export: files in the temporary root, the clipboard, the
// duplicates question and the confirmation before the merged list is handed over. It belongs
// to one RegexRulesWidget, which owns it, and reads the rules and the chosen group from it;
// dialogs open over the widget's window.

#include "utils/prompts/RegexScript.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>

class RegexRulesWidget;

class RegexRuleImportExport {
public:
    using HandOver = std::function<void(const QList<RegexScript> &)>;
    // `handOver` receives the merged list after a confirmed import.
    RegexRuleImportExport(RegexRulesWidget &widget, HandOver handOver);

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
    RegexRulesWidget &m_widget;
    HandOver m_handOver;
};
