#pragma once
// The confirmation of the event book screens that asks for a typed word ("delete", "clear",
// "reset"): a modal dialog with its lines, a one-line field and two buttons. Only the exact
// word (same case, no blanks around it) closes it with yes; another word shows a warning
// toast and keeps it open. Object names: the dialog `name`, the field `<name>Word`, the
// buttons `<name>No` and `<name>Yes`.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QWidget;

class TypedConfirmDialog {
public:
    struct Options {
        QString name;
        QString title;
        QStringList lines; // shown above the field
        QString hint;      // the field's placeholder
        QString word;
        QString wrongWord; // the warning for another word
        QString noText;
        QString yesText;
    };
    // True only when the word was typed and confirmed.
    static QCoro::Task<bool> ask(QWidget *parent, Options options);
};
