#pragma once
// The full-window editor of one built-in template: the default text (folded, with Copy),
// the custom text, and a preview while the text holds "{{original}}". Reset (after a
// question) puts the default text back; Save hands back the override to store, or none to
// remove it; leaving without Save hands back nothing.

#include "widgets/layout/FormScreen.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QWidget;
class TextareaWithFullScreen;

class PromptEditDialog : public FormScreen {
    Q_OBJECT
public:
    // On Save: the text to store, or nothing to remove the override.
    using OnSave = std::function<void(std::optional<QString> value)>;

    PromptEditDialog(QString displayName, QString defaultText, std::optional<QString> current, OnSave onSave,
                     QWidget *parent = nullptr);

    void save();
    // Asks "Confirm Reset" first.
    void reset();
    void copyDefault();

private:
    void onTextChanged();

    QString m_default;
    QString m_initial;
    OnSave m_onSave;
    QToolButton *m_panelToggle = nullptr;
    QWidget *m_panel = nullptr;
    TextareaWithFullScreen *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QLabel *m_previewLabel = nullptr;
    QLabel *m_preview = nullptr;
};
