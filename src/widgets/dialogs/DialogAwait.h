#pragma once
// Dialogs awaited from coroutines: the dialog is opened window-modal and the awaiting code
// resumes with its result when it finishes, or with Rejected when it is destroyed unseen
// (its window or the widget that owns it closed), so no awaiting frame is left suspended for
// good. The dialog deletes itself afterwards. A Rejected resume may run inside the destruction
// of the dialog's parent, whose QPointer guards are not yet cleared there: callers test the
// result first, then that they still exist.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

namespace DialogAwait {

// Opens the dialog and waits for its result (QDialog::Accepted, Rejected or a done() code).
QCoro::Task<int> show(QDialog *dialog);
// Opens the dialog without waiting, as show() does (a queued test answer serves it too).
void open(QDialog *dialog);

// For tests: the next dialog named `name` that show() is given is not opened; it finishes at
// once with `answer` (QDialog::Accepted, Rejected or a done() code) and is deleted. Each
// queued answer serves one dialog, in the order queued.
void setNextAnswer(const QString &name, int answer);

// A question with two buttons; true only for an explicit yes. The dialog's object name is
// `name`, its buttons "<name>No" and "<name>Yes".
QDialog *makeQuestion(QWidget *parent, const QString &name, const QString &title, const QString &text,
                      const QString &noText, const QString &yesText);
QCoro::Task<bool> ask(QWidget *parent, const QString &name, const QString &title, const QString &text,
                      const QString &noText, const QString &yesText);

} // namespace DialogAwait
