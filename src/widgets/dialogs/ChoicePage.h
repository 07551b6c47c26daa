#pragma once
// A full-window page of choices (an "add" menu): a bar with a close button at its start and
// the title, then one card per choice with an icon, a title and a subtitle. A click, Enter or
// Space on a card closes the page with that choice; the close button or Esc closes it with
// none. A disabled choice shows dimmed with its tooltip saying why.
//
// Object names: the page `name`, its close button "<name>Close", the cards
// "<name>_<value>". Through DialogAwait the page finishes with the chosen card's position
// counted from 1 (0 for none), which is also what DialogAwait::setNextAnswer scripts.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class QDialog;
class QVBoxLayout;
class QWidget;

class ChoicePage {
public:
    struct Choice {
        QString value;
        QString icon; // Feather name
        QString title;
        QString subtitle;
        bool enabled = true;
        QString disabledTip;
    };
    struct Options {
        QString name;
        QString title;
        QList<Choice> choices;
    };
    // The page, not yet shown; its result code is the chosen position (from 1) or 0.
    static QDialog *make(QWidget *parent, const Options &options);
    // The chosen value, "" when the page was closed without a choice.
    static QCoro::Task<QString> ask(QWidget *parent, Options options);
    // The page's frame on a dialog of one's own: the bar (its close button rejects the
    // dialog) and the column for the cards, which fills the rest.
    static QVBoxLayout *frame(QDialog *dialog, const QString &closeName, const QString &title);
};
