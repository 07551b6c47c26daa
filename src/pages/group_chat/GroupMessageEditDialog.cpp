#include "pages/group_chat/GroupMessageEditDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QCoro::Task<std::optional<QString>> GroupMessageEditDialog::ask(QWidget *parent, QString content) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("groupEditMessageDialog"));
    dialog->setWindowTitle(L("编辑消息", "Edit message"));
    dialog->resize(520, 320);
    auto *layout = new QVBoxLayout(dialog);
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of({}, L("请输入消息内容", "Please enter message content"), 8).focused().hiddenLabel(),
        dialog);
    field->setObjectName(QStringLiteral("groupEditMessageField"));
    field->setText(content);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(L("取消", "Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *save = buttons->addButton(L("保存", "Save"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("groupEditCancel"));
    save->setObjectName(QStringLiteral("groupEditSave"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<TextareaWithFullScreen> guard(field);
    QString text;
    QObject::connect(dialog, &QDialog::accepted, dialog, [guard, &text] {
        if (guard) text = guard->text();
    });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return text;
}
