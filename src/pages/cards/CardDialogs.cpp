/*
 * Words the dialogs of the card import in both languages and leaves building and awaiting them to
 * DialogAwait. The two questions pass its answer straight on, while the notice is a question
 * dialog cut down to one button.
 */
#include "pages/cards/CardDialogs.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"

#include <QDialog>
#include <QPushButton>

namespace CardDialogs {

// The name is taken by value, so the coroutine keeps its own copy while the dialog is open.
QCoro::Task<bool> askOverwrite(QWidget *parent, QString name) {
    co_return co_await DialogAwait::ask(
        parent, QStringLiteral("cardOverwriteDialog"), L("角色已存在", "Role already exists"),
        L("已存在名为 ", "Role ") + name + L(" 的角色，是否覆盖？", " already exists, do you want to overwrite it?"),
        L("取消", "Cancel"), L("覆盖", "Overwrite"));
}

QCoro::Task<bool> askWorldBook(QWidget *parent) {
    co_return co_await DialogAwait::ask(
        parent, QStringLiteral("cardWorldBookDialog"), L("发现世界书", "Found world book"),
        L("检测到角色卡中包含世界书，是否将其导入为知识库？",
          "Detected world book in character card, do you want to import it as a knowledge book?"),
        L("取消", "Cancel"), L("导入", "Import"));
}

QCoro::Task<> showWorldBookImported(QWidget *parent) {
    // The object name matters below: the button to hide is looked up as this name plus "No".
    QDialog *dialog = DialogAwait::makeQuestion(
        parent, QStringLiteral("cardWorldBookDone"), L("导入成功", "Import Success"),
        L("世界书已成功导入为知识库，向量化后可在角色属性中挂载",
          "World book has been successfully imported as a knowledge book, and can be mounted on the role attribute "
          "after vectorization"),
        QString(), L("确定", "Confirm"));
    // A notice: the one button confirms.
    if (auto *no = dialog->findChild<QPushButton *>(QStringLiteral("cardWorldBookDoneNo"))) no->hide();
    co_await DialogAwait::show(dialog);
}

} // namespace CardDialogs
