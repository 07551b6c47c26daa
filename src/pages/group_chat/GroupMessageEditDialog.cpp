/*
 * Opens an edit dialog and suspends the caller's coroutine until it is answered. The text is
 * picked up in the accepted handler, while the field still exists, and returned after the await. A
 * message saved empty comes back as an empty string, which callers must tell apart from the
 * missing value of a cancel.
 */
#include "pages/group_chat/GroupMessageEditDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<std::optional<QString>> GroupMessageEditDialog::ask(QWidget *parent, QString content) {
    const DialogFrame::Frame frame = DialogFrame::make(parent, {.name = QStringLiteral("groupEditMessageDialog"),
                                                                .title = L("编辑消息", "Edit message"),
                                                                .heading = false,
                                                                .onOpener = true});
    QDialog *dialog = frame.dialog;
    dialog->resize(520, 320);
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of({}, L("请输入消息内容", "Please enter message content"), 8).focused().hiddenLabel(),
        dialog);
    field->setObjectName(QStringLiteral("groupEditMessageField"));
    field->setText(content);
    frame.column->addWidget(field);
    frame.addButton(QStringLiteral("groupEditCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("groupEditSave"), L("保存", "Save"));
    QPointer<TextareaWithFullScreen> guard(field);
    QString text;
    // The variable text lives in the coroutine frame, which is kept during the await, so the
    // handler can write to it by reference. The field is not touched after the await.
    QObject::connect(dialog, &QDialog::accepted, dialog, [guard, &text] {
        if (guard) text = guard->text();
    });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return text;
}
