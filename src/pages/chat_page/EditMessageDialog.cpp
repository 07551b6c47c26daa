#include "pages/chat_page/EditMessageDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace EditMessageDialog {

QDialog *create(QWidget *parent, const QString &content) {
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("editMessageDialog"));
    dialog->setWindowTitle(L("编辑消息", "Edit message"));
    dialog->setMinimumWidth(420);
    auto *v = new QVBoxLayout(dialog);
    auto *title = new QLabel(L("编辑消息", "Edit message"), dialog);
    title->setObjectName(QStringLiteral("title"));
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 4);
    title->setFont(f);
    v->addWidget(title);
    auto *field = new TextareaWithFullScreen(
        TextareaWithFullScreen::Options::of(L("消息内容", "Message content"),
                                            L("请输入消息内容", "Please enter message content"), 10)
            .focused(),
        dialog);
    field->setObjectName(QStringLiteral("content"));
    field->setText(content);
    v->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(L("取消", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto *save = new QPushButton(L("保存", "Save"), dialog);
    save->setObjectName(QStringLiteral("save"));
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    v->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString content) {
    QPointer<QDialog> dialog = create(parent, content);
    auto *field = dialog->findChild<TextareaWithFullScreen *>(QStringLiteral("content"));
    QString text;
    QObject::connect(dialog, &QDialog::accepted, dialog, [field, &text] { text = field->text(); });
    const int result = co_await DialogAwait::show(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return text;
}

} // namespace EditMessageDialog
