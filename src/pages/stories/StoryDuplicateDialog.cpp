/*
 * Asks what to do when an imported story has the same ID as a stored one, and turns the button
 * pressed into an optional bool. The dialog shows both titles in a box, and the coroutine is
 * suspended until it closes. It changes no story itself; acting on the answer is up to the caller.
 */
#include "pages/stories/StoryDuplicateDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace StoryDuplicateDialog {

QCoro::Task<std::optional<bool>> ask(QWidget *parent, QString storedTitle, QString importedTitle) {
    const ThemeColors &c = AppTheme::colors();
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("StoryDuplicateDialog"),
                                                       L("发现重复故事", "Found duplicate story"), 16);
    QDialog *dialog = frame.dialog;
    dialog->setMinimumWidth(420);
    frame.column->setSpacing(12);
    frame.heading->setWordWrap(true);
    frame.addText(L("检测到相同ID的故事已存在：", "Detected duplicate story by ID"));
    auto *box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("StoryDuplicateTitles"));
    box->setStyleSheet(QStringLiteral("QFrame#StoryDuplicateTitles { background: %1; border-radius: 8px; }")
                           .arg(c.surfaceContainerHighest.name()));
    auto *boxColumn = new QVBoxLayout(box);
    const auto line = [box, boxColumn](const QString &text, const char *name) {
        auto *l = new QLabel(text, box);
        l->setObjectName(QString::fromLatin1(name));
        // Titles are story data, so markup in them is shown literally instead of being rendered.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        boxColumn->addWidget(l);
        return l;
    };
    QLabel *stored = line(L("现有故事: ", "Existing story: ") + storedTitle, "StoryDuplicateStored");
    QFont bold = stored->font();
    bold.setBold(true);
    stored->setFont(bold);
    line(L("新导入故事: ", "New imported story: ") + importedTitle, "StoryDuplicateImported");
    frame.column->addWidget(box);
    frame.addText(L("您希望如何处理？", "How to handle?"));
    frame.addButton(QStringLiteral("StoryDuplicateCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("StoryDuplicateNew"), L("创建新故事", "Create new story"), kNewStory);
    // Overwriting is the default button, so Enter picks it.
    frame
        .addButton(QStringLiteral("StoryDuplicateOverwrite"), L("覆盖现有故事", "Overwrite existing story"), kOverwrite)
        ->setDefault(true);
    // True means overwrite, false means create a new story, and an empty optional means cancelled
    // or closed. Callers must test for a value before reading it. Both constants must differ from
    // QDialog::Rejected, or closing would count as a choice.
    switch (co_await DialogAwait::show(dialog)) {
    case kOverwrite: co_return true;
    case kNewStory: co_return false;
    default: co_return std::nullopt;
    }
}

} // namespace StoryDuplicateDialog
