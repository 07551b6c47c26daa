/*
 * Builds and runs a dialog that is confirmed only by typing a set word. Both open and ask get
 * their dialog from make, which lays out the lines, the field and the buttons and puts the word
 * check into the yes button's click. A right word either accepts the dialog at once or first runs
 * the caller's coroutine, during which a shared flag keeps a second click from starting it again.
 * open reports through a callback, ask through the awaited result.
 */
#include "widgets/dialogs/TypedConfirmDialog.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace {
QString orDefault(const QString &name, const QString &fallback) { return name.isEmpty() ? fallback : name; }

// Runs the confirmation's work; the dialog closes as confirmed when it succeeds.
QCoro::Task<> runWhileOpen(QPointer<QDialog> dialog, std::function<QCoro::Task<bool>()> work,
                           std::shared_ptr<bool> running) {
    *running = true;
    bool done = false;
    try {
        done = co_await work();
    } catch (...) {
        *running = false;
        // The flag is cleared before the exception travels on, so the dialog, still open, takes
        // another try.
        throw;
    }
    *running = false;
    // The dialog may have been destroyed while the work was awaited; the QPointer is then null and
    // nothing is closed.
    if (done && dialog) dialog->accept();
}
} // namespace

QDialog *TypedConfirmDialog::make(QWidget *parent, const Options &options) {
    const DialogFrame::Frame frame = DialogFrame::make(parent, options.name, options.title);
    QDialog *dialog = frame.dialog;
    dialog->setMinimumWidth(380);
    QVBoxLayout *column = frame.column;
    // Only the first line gets an object name; the others are passed an empty one.
    for (qsizetype i = 0; i < options.lines.size(); ++i)
        frame.addText(options.lines[i],
                      i == 0 ? orDefault(options.textName, options.name + QStringLiteral("Text")) : QString());
    // With the name "Wipe" and no fieldName the field is "WipeWord", and in the multi-line form
    // its frame is "WipeWordArea".
    const QString fieldName = orDefault(options.fieldName, options.name + QStringLiteral("Word"));
    // Hides which kind of field was built, so the click handler reads both forms the same way.
    std::function<QString()> typed;
    if (options.multiLine) {
        TextareaWithFullScreen::Options area;
        area.labelText = options.hint;
        area.maxLines = 3;
        area.hideLabel = true;
        auto *field = new TextareaWithFullScreen(area, dialog);
        field->setObjectName(fieldName + QStringLiteral("Area"));
        field->field()->setObjectName(fieldName);
        field->field()->setPlaceholderText(options.hint);
        column->addWidget(field);
        field->field()->setFocus();
        typed = [field] { return field->text(); };
    } else {
        auto *field = new QLineEdit(dialog);
        field->setObjectName(fieldName);
        field->setPlaceholderText(options.hint);
        column->addWidget(field);
        field->setFocus();
        typed = [field] { return field->text(); };
    }
    frame.addButton(orDefault(options.noName, options.name + QStringLiteral("No")),
                    options.noText.isEmpty() ? L("取消", "Cancel") : options.noText, QDialog::Rejected);
    // Enter in the field presses yes (a wrong word then warns), never no.
    QPushButton *yes = frame.addButton(orDefault(options.yesName, options.name + QStringLiteral("Yes")),
                                       options.yesText, DialogFrame::kChecked);
    if (options.destructiveYes) yes->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    auto running = std::make_shared<bool>(false);
    // The options are captured by value: the caller's reference need not live until the click.
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, typed, options, running] {
        if (*running) return;
        // With trimmed set, " delete " matches "delete"; "Delete" fails either way, since the
        // comparison is case-sensitive.
        const QString text = options.trimmed ? typed().trimmed() : typed();
        if (text == options.word) {
            if (options.whileOpen) fireAndForget(runWhileOpen(dialog, options.whileOpen, running));
            else dialog->accept();
            return;
        }
        if (options.wrongWordCloses) dialog->reject();
        if (options.wrongWord.isEmpty()) return;
        if (options.wrongWordIsError) ToastUtils::showError(options.wrongWord);
        else ToastUtils::showWarning(options.wrongWord);
    });
    return dialog;
}

void TypedConfirmDialog::open(QWidget *parent, const Options &options, std::function<void()> onConfirmed) {
    QDialog *dialog = make(parent, options);
    QObject::connect(dialog, &QDialog::accepted, dialog, [onConfirmed = std::move(onConfirmed)] {
        if (onConfirmed) onConfirmed();
    });
    // Deferred deletion lets the accepted and finished handlers return before the dialog and their
    // captures go.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

// Takes the options by value so that the coroutine frame owns them instead of a reference to the
// caller's object.
QCoro::Task<bool> TypedConfirmDialog::ask(QWidget *parent, Options options) {
    co_return co_await DialogAwait::show(make(parent, options)) == QDialog::Accepted;
}

// Overwrites all three names: an omitted no or yes becomes empty and so falls back to the default
// in make.
TypedConfirmDialog::Options &TypedConfirmDialog::Options::named(const QString &field, const QString &no,
                                                                const QString &yes) {
    fieldName = field;
    noName = no;
    yesName = yes;
    return *this;
}

TypedConfirmDialog::Options TypedConfirmDialog::words(const QString &name, const QString &title,
                                                      const QStringList &lines, const QString &hint, const QString &word,
                                                      const QString &wrongWord, const QString &yesText) {
    return Options{
        .name = name, .title = title, .lines = lines, .hint = hint, .word = word, .wrongWord = wrongWord, .yesText = yesText};
}
