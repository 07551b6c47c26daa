/*
 * Runs a dialog for a coroutine and hands back its result code. show() first looks for a queued
 * answer under the dialog's object name and opens the dialog only if there is none. open() and
 * ask() both go through show(), so the queue serves them too.
 */
#include "widgets/dialogs/DialogAwait.h"

#include "core/FireAndForget.h"
#include "widgets/dialogs/DialogFrame.h"

#include <QCoro/QCoroSignal>
#include <QHash>
#include <QLabel>
#include <QPointer>

namespace {
// Turns "finished" and "destroyed" into one signal that a coroutine can wait for.
class Waiter : public QObject {
    Q_OBJECT
public:
    explicit Waiter(QDialog *dialog) {
        connect(dialog, &QDialog::finished, this, [this](int r) { emit done(r); });
        // By the time destroyed fires the QDialog part is already gone, so this handler reports a
        // fixed code and does not touch the dialog.
        connect(dialog, &QObject::destroyed, this, [this] { emit done(QDialog::Rejected); });
    }
signals:
    void done(int result);
};
} // namespace

namespace DialogAwait {

namespace {
QHash<QString, QList<int>> &queuedAnswers() {
    static QHash<QString, QList<int>> answers;
    return answers;
}
} // namespace

void setNextAnswer(const QString &name, int answer) { queuedAnswers()[name].append(answer); }

QCoro::Task<int> show(QDialog *dialog) {
    // The object name must be set before this call. With 1 and then 0 queued for one name, the
    // first show() yields 1, the second 0, and the third opens the dialog.
    if (const auto it = queuedAnswers().find(dialog->objectName()); it != queuedAnswers().end()) {
        const int answer = it->takeFirst();
        // Erasing an emptied list keeps takeFirst() from ever meeting an empty one.
        if (it->isEmpty()) queuedAnswers().erase(it);
        QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        // The dialog ends as if the user had answered (so its button handlers do not run).
        dialog->done(answer);
        co_return answer;
    }
    auto waiter = std::make_unique<Waiter>(dialog);
    QPointer<QDialog> guard(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(waiter.get(), &Waiter::done);
    co_return result;
}

void open(QDialog *dialog) {
    // The dialog is passed as a parameter, since a capture would die with the temporary lambda
    // while the coroutine is still suspended.
    fireAndForget([](QDialog *d) -> QCoro::Task<> { co_await show(d); }(dialog));
}

QDialog *makeQuestion(QWidget *parent, const QString &name, const QString &title, const QString &text,
                      const QString &noText, const QString &yesText) {
    const DialogFrame::Frame frame = DialogFrame::make(
        parent, {.name = name, .title = title, .headingPt = 16, .onOpener = true});
    frame.heading->setObjectName(name + QStringLiteral("Title"));
    frame.addText(text, name + QStringLiteral("Text"));
    frame.addButton(name + QStringLiteral("No"), noText, QDialog::Rejected);
    frame.addButton(name + QStringLiteral("Yes"), yesText);
    return frame.dialog;
}

QCoro::Task<bool> ask(QWidget *parent, const QString &name, const QString &title, const QString &text,
                      const QString &noText, const QString &yesText) {
    const int result = co_await show(makeQuestion(parent, name, title, text, noText, yesText));
    co_return result == QDialog::Accepted;
}

} // namespace DialogAwait

#include "DialogAwait.moc"
