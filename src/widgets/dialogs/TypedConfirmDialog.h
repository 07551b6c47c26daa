#pragma once
// The confirmation that asks for a typed word ("delete", "clear", "reset") before something
// that cannot be undone: a modal dialog with its title, its lines, a one-line field and two
// buttons. Only the exact word (same case, no blanks around it unless `trimmed`) closes it
// with yes; another word shows the warning toast and keeps it open, so the user can correct
// it (or, where the options say so, closes it as not confirmed). Enter in the field presses
// yes, Esc and the no button cancel.
//
// Object names: the dialog `name`, its first line `<name>Text`, the field `<name>Word`, the
// buttons `<name>No` and `<name>Yes`, unless the options name them otherwise (screens keep
// the names they had).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QWidget;

class TypedConfirmDialog {
public:
    struct Options {
        QString name;
        QString title;
        QStringList lines; // shown above the field
        QString hint;      // the field's placeholder
        QString word;
        QString wrongWord; // the warning for another word ("" shows none)
        QString noText;    // "" is "Cancel"
        QString yesText;
        // Object names that differ from the defaults above (empty: the default).
        QString textName;
        QString fieldName;
        QString noName;
        QString yesName;
        // The wrong word is reported as an error toast (with Copy and Close), not a warning.
        bool wrongWordIsError = false;
        // Another word closes the dialog as not confirmed (after its warning, if any).
        bool wrongWordCloses = false;
        // The yes button's text in the error colour (a deletion).
        bool destructiveYes = false;
        // Blanks around the typed word do not count.
        bool trimmed = false;
        // A field of several lines (with its full-screen editor), for long confirmations;
        // the field keeps the field name, its frame gets "<field name>Area".
        bool multiLine = false;
        // The work of a confirmation done while the dialog stays open: with the right word it
        // runs, and the dialog closes as confirmed only when it answers true (a failure keeps
        // the dialog open for another try). Without it the right word closes at once.
        std::function<QCoro::Task<bool>()> whileOpen;

        // The object names of the field and the buttons that differ from the defaults.
        Options &named(const QString &field, const QString &no = {}, const QString &yes = {});
    };
    // The options of most confirmations, in one call; the rest keep their defaults.
    static Options words(const QString &name, const QString &title, const QStringList &lines, const QString &hint,
                         const QString &word, const QString &wrongWord, const QString &yesText);
    // The dialog, not yet shown (for a caller that opens it itself).
    static QDialog *make(QWidget *parent, const Options &options);
    // True only when the word was typed and confirmed. The dialog is modal to the parent's window.
    static QCoro::Task<bool> ask(QWidget *parent, Options options);
    // Opens the dialog modal to the parent's window and calls onConfirmed as the confirmation
    // closes it (in the click itself, not a turn later); the dialog deletes itself.
    static void open(QWidget *parent, const Options &options, std::function<void()> onConfirmed);
};
