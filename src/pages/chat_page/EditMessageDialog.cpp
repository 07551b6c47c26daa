/*
 * Builds a dialog around one multi-line text field and lets a coroutine wait for the edited text.
 * create() assembles the widgets, while ask() shows them and turns the dialog's result code into
 * an optional string. An accepted empty field gives an empty string, which differs from the
 * nullopt of a cancelled dialog.
 */
#include "pages/chat_page/EditMessageDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace EditMessageDialog {

QDialog *create(QWidget *parent, const QString &content) {
    const DialogFrame::Frame frame = DialogFrame::make(
        parent,
        {.name = QStringLiteral("editMessageDialog"), .title = L("编辑消息", "Edit message"), .headingWeight = 400});
    frame.dialog->setMinimumWidth(420);
    frame.heading->setObjectName(QStringLiteral("title"));
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("消息内容", "Message content"),
                                            L("请输入消息内容", "Please enter message content"), 10)
            .focused(),
        frame.dialog);
    // ask() finds the field by this object name, so the two must change together.
    field->setObjectName(QStringLiteral("content"));
    field->setText(content);
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("cancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("save"), L("保存", "Save"));
    return frame.dialog;
}

QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString content) {
    QPointer<QDialog> dialog = create(parent, content);
    auto *field = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("content"));
    QString text;
    // The text is copied at the moment of acceptance, so the result does not depend on the dialog
    // still existing after the await. The variable lives in the coroutine's frame, which lasts
    // through the wait.
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, &text] { text = field->text(); });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return text;
}

} // namespace EditMessageDialog
