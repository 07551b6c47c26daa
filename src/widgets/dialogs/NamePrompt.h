#pragma once
// The prompt for one name (a copy's name, a group, a category): a modal dialog with its
// title, an optional caption, a one-line field (optionally with a menu of existing values
// that fills it) and Cancel / Confirm, with an optional third button that skips the name.
// The answer is trimmed.
//
// Object names: the dialog `name`, the field `<name>Field`, the menu button `<name>Picker`,
// the buttons `<name>No`, `<name>Yes` and `<name>Skip`, unless the options name them otherwise.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

class NamePrompt {
public:
    enum class Empty {
        Allowed, // Confirm with an empty field answers ""
        Disable, // Confirm stays disabled while the field is blank
        Refuse,  // Confirm with a blank field shows `emptyError` and stays open
    };
    struct Options {
        QString name;
        QString title;
        QString caption; // above the field; none when empty
        QString hint;
        QString initial;
        QStringList choices; // shown in a menu beside the field; none when empty
        QString noText;      // the cancel button; none when empty (Esc still cancels)
        QString yesText;
        QString skipText; // the skip button; none when empty
        Empty empty = Empty::Allowed;
        QString emptyError;
        QString fieldName;
        QString pickerName;
        QString noName;
        QString yesName;
        QString skipName;
    };
    // The trimmed name for Confirm, "" for skip, nothing for Cancel (Esc, the window closed).
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, Options options);
};
