#pragma once
// The full-window dialog that adds or edits one regex rule, with its test box. Save (or
// Ctrl+S) runs the checks in order; the first failure is shown and the dialog stays open.
// Back, Esc, Alt+Left and the mouse's back button leave it unsaved.

#include "utils/prompts/RegexRuleEditing.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class RegexRuleDialog : public QDialog {
    Q_OBJECT
public:
    // `rule` null for a new rule.
    RegexRuleDialog(const RegexScript *rule, QWidget *parent);

    // Save: the rule when every check passes (then the dialog closes), else the error
    // message is shown and none is returned.
    std::optional<RegexScript> handleSave();
    // The test box's button.
    void testRegex();
    RegexRuleEditing::Form form() const;

    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *findField() const { return m_find; }
    QPlainTextEdit *replaceField() const { return m_replace; }
    QCheckBox *notebookKeySwitch() const { return m_notebookKey; }
    QLineEdit *categoryField() const { return m_category; }
    QLineEdit *groupField() const { return m_group; }
    QLineEdit *minDepthField() const { return m_minDepth; }
    QLineEdit *maxDepthField() const { return m_maxDepth; }
    QComboBox *placementBox() const { return m_placement; }
    QCheckBox *enabledSwitch() const { return m_enabled; }
    QPlainTextEdit *sampleField() const { return m_sample; }
    QPlainTextEdit *outputField() const { return m_output; }
    QPushButton *saveButton() const { return m_save; }

    std::function<void(const RegexScript &)> onSaved;

private:
    std::optional<RegexScript> m_edited;
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_find = nullptr;
    QPlainTextEdit *m_replace = nullptr;
    QCheckBox *m_notebookKey = nullptr;
    QWidget *m_categoryRow = nullptr;
    QLineEdit *m_category = nullptr;
    QLineEdit *m_group = nullptr;
    QLineEdit *m_minDepth = nullptr;
    QLineEdit *m_maxDepth = nullptr;
    QComboBox *m_placement = nullptr;
    QCheckBox *m_enabled = nullptr;
    QPlainTextEdit *m_sample = nullptr;
    QPlainTextEdit *m_output = nullptr;
    QPushButton *m_save = nullptr;
};
