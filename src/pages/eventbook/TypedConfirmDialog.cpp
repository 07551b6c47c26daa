/*
 * Asks for a typed word and suspends the caller until the dialog closes; the yes button accepts
 * only after its own comparison.
 */
#include "pages/eventbook/TypedConfirmDialog.h"

#include "widgets/dialogs/DialogAwait.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<bool> TypedConfirmDialog::ask(QWidget *parent, Options options) {
    // The owner is the parent's top-level window, so the dialog belongs to the whole window and
    // not to a nested widget. A null parent gives a dialog without an owner.
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(options.name);
    dialog->setWindowTitle(options.title);
    dialog->setMinimumWidth(380);
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(options.title, dialog);
    heading->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    column->addWidget(heading);
    for (const QString &line : options.lines) {
        auto *label = new QLabel(line, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    auto *field = new QLineEdit(dialog);
    field->setObjectName(options.name + QStringLiteral("Word"));
    field->setPlaceholderText(options.hint);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *no = buttons->addButton(options.noText, QDialogButtonBox::RejectRole);
    no->setObjectName(options.name + QStringLiteral("No"));
    // With ActionRole, the button box emits neither accepted nor rejected for this button, so the
    // click handler below alone decides whether the dialog closes.
    auto *yes = buttons->addButton(options.yesText, QDialogButtonBox::ActionRole);
    yes->setObjectName(options.name + QStringLiteral("Yes"));
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    const QString word = options.word;
    const QString wrong = options.wrongWord;
    QObject::connect(yes, &QPushButton::clicked, dialog, [dialog, field, word, wrong] {
        if (field->text() != word) {
            ToastUtils::showWarning(wrong);
            return;
        }
        dialog->accept();
    });
    column->addWidget(buttons);
    field->setFocus();
    // Any result but Accepted, such as the no button or Esc, counts as a refusal.
    co_return co_await DialogAwait::show(dialog) == QDialog::Accepted;
}
