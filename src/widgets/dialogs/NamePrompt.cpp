/*
 * Asks for one name and returns it trimmed. ask() builds the field, the optional menu and the
 * buttons, then waits for the result code. The confirm handler checks the text and stores it
 * before it accepts, so the code after the wait reads the stored answer and not the field.
 */
#include "widgets/dialogs/NamePrompt.h"

#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {
QString orDefault(const QString &name, const QString &fallback) { return name.isEmpty() ? fallback : name; }
// The dialog's code for the skip button (Accepted and Rejected are 1 and 0).
constexpr int kSkipped = 2;
} // namespace

// Taking the options by value keeps them in the coroutine's own frame while it is suspended.
QCoro::Task<std::optional<QString>> NamePrompt::ask(QWidget *parent, Options options) {
    const DialogFrame::Frame frame = DialogFrame::make(parent, options.name, options.title);
    QDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    if (!options.caption.isEmpty()) {
        auto *caption = new QLabel(options.caption, dialog);
        caption->setTextFormat(Qt::PlainText);
        column->addWidget(caption);
    }
    auto *fieldRow = new QHBoxLayout;
    auto *field = new QLineEdit(options.initial, dialog);
    // With the name "Rename" and no field name given, the field is called "RenameField"; the other
    // controls get their suffixes the same way.
    field->setObjectName(orDefault(options.fieldName, options.name + QStringLiteral("Field")));
    field->setPlaceholderText(options.hint);
    fieldRow->addWidget(field, 1);
    if (!options.choices.isEmpty()) {
        auto *picker = AppIcons::toolButton(dialog,
                                            orDefault(options.pickerName, options.name + QStringLiteral("Picker")),
                                            QStringLiteral("chevron-down"), AppTheme::colors().onSurface);
        picker->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(picker);
        for (const QString &choice : std::as_const(options.choices))
            menu->addAction(choice, dialog, [field, choice] {
                // setText() emits textChanged, so a picked value also enables the confirm button
                // under Empty::Disable.
                field->setText(choice);
                field->setCursorPosition(int(choice.size()));
            });
        picker->setMenu(menu);
        fieldRow->addWidget(picker);
    }
    column->addLayout(fieldRow);

    // The code 2 is neither accept nor reject, so the frame closes the dialog with done(2) and the
    // confirm handler is not involved.
    if (!options.skipText.isEmpty())
        frame.addButton(orDefault(options.skipName, options.name + QStringLiteral("Skip")), options.skipText, kSkipped);
    if (!options.noText.isEmpty())
        frame.addButton(orDefault(options.noName, options.name + QStringLiteral("No")), options.noText,
                        QDialog::Rejected);
    // kChecked leaves the click unconnected, so the handler below alone decides whether the dialog
    // may close.
    QPushButton *yes = frame.addButton(orDefault(options.yesName, options.name + QStringLiteral("Yes")),
                                       options.yesText, DialogFrame::kChecked);
    if (options.empty == Empty::Disable) {
        // The initial text was set before the connection exists, so the button's first state has
        // to be worked out here.
        yes->setEnabled(!field->text().trimmed().isEmpty());
        QObject::connect(field, &QLineEdit::textChanged, yes,
                         [yes](const QString &text) { yes->setEnabled(!text.trimmed().isEmpty()); });
    }
    // The answer lives beside the dialog, so it survives the dialog's deletion.
    auto answer = std::make_shared<QString>();
    QObject::connect(yes, &QPushButton::clicked, dialog,
                     [dialog, field, answer, empty = options.empty, error = options.emptyError] {
                         const QString text = field->text().trimmed();
                         // Returning without accept() keeps the dialog open with the text as
                         // typed. Under Empty::Allowed a blank field passes on and is stored as
                         // "".
                         if (text.isEmpty() && empty == Empty::Refuse) {
                             ToastUtils::showError(error);
                             return;
                         }
                         *answer = text;
                         // This must come after the answer is stored, because accepting is what
                         // lets the waiting coroutine read it.
                         dialog->accept();
                     });
    field->setFocus();
    const int result = co_await DialogAwait::show(dialog);
    // 2 gives an empty string, 0 gives no value, and 1 gives the stored text. An answer queued for
    // a test skips the confirm handler, so Accepted then yields "".
    if (result == kSkipped) co_return QString();
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return *answer;
}
