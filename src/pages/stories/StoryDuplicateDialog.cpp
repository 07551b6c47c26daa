#include "pages/stories/StoryDuplicateDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace StoryDuplicateDialog {

QCoro::Task<std::optional<bool>> ask(QWidget *parent, QString storedTitle, QString importedTitle) {
    const ThemeColors &c = AppTheme::colors();
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("StoryDuplicateDialog"));
    dialog->setWindowTitle(L("发现重复故事", "Found duplicate story"));
    dialog->setMinimumWidth(420);
    auto *column = new QVBoxLayout(dialog);
    column->setSpacing(12);
    const auto label = [dialog](const QString &text) {
        auto *l = new QLabel(text, dialog);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        return l;
    };
    QLabel *title = label(L("发现重复故事", "Found duplicate story"));
    title->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold;"));
    column->addWidget(title);
    column->addWidget(label(L("检测到相同ID的故事已存在：", "Detected duplicate story by ID")));
    auto *box = new QFrame(dialog);
    box->setObjectName(QStringLiteral("StoryDuplicateTitles"));
    box->setStyleSheet(QStringLiteral("QFrame#StoryDuplicateTitles { background: %1; border-radius: 8px; }")
                           .arg(c.surfaceContainerHighest.name()));
    auto *boxColumn = new QVBoxLayout(box);
    QLabel *stored = label(L("现有故事: ", "Existing story: ") + storedTitle);
    stored->setObjectName(QStringLiteral("StoryDuplicateStored"));
    QFont bold = stored->font();
    bold.setBold(true);
    stored->setFont(bold);
    QLabel *imported = label(L("新导入故事: ", "New imported story: ") + importedTitle);
    imported->setObjectName(QStringLiteral("StoryDuplicateImported"));
    boxColumn->addWidget(stored);
    boxColumn->addWidget(imported);
    column->addWidget(box);
    column->addWidget(label(L("您希望如何处理？", "How to handle?")));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto button = [&](const char *name, const QString &text, int code) {
        auto *b = new QPushButton(text, dialog);
        b->setObjectName(QString::fromLatin1(name));
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
        buttons->addWidget(b);
        return b;
    };
    button("StoryDuplicateCancel", L("取消", "Cancel"), QDialog::Rejected);
    button("StoryDuplicateNew", L("创建新故事", "Create new story"), kNewStory);
    QPushButton *overwrite = button("StoryDuplicateOverwrite", L("覆盖现有故事", "Overwrite existing story"), kOverwrite);
    overwrite->setDefault(true);
    column->addLayout(buttons);
    switch (co_await DialogAwait::show(dialog)) {
    case kOverwrite: co_return true;
    case kNewStory: co_return false;
    default: co_return std::nullopt;
    }
}

} // namespace StoryDuplicateDialog
