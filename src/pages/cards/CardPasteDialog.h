#pragma once
// The role editor's "Import role settings": a card's JSON picked from a file or pasted,
// read into the editor's fields (name, description, personality, scenario, first message,
// example, system prompt, post-history instructions and the greetings; nothing else). The
// dialog stays open while the text cannot be read. Nothing is stored until the editor saves.
#include <QDialog>
#include <QPointer>

class QPlainTextEdit;
class RoleConfigDialog;

class CardPasteDialog : public QDialog {
    Q_OBJECT
public:
    explicit CardPasteDialog(RoleConfigDialog &editor);
    // Shows the dialog over the editor (it deletes itself when closed).
    static CardPasteDialog *open(RoleConfigDialog &editor);

    // The buttons' actions.
    void selectFile();
    void paste();
    void clear();
    void import();

private:
    QPointer<RoleConfigDialog> m_editor;
    QPlainTextEdit *m_field = nullptr;
};
