/*
 * Builds a dialog around one masked entry and hands its text to an awaiting coroutine. prompt()
 * creates the dialog, hooks its accepted signal and suspends until the dialog finishes; the
 * signal's handler copies password() into the coroutine's own answer while the dialog still
 * exists. setHidden() keeps the echo mode, icon and tooltip in step with m_hidden.
 */
#include "pages/backup/BackupPasswordDialog.h"

#include "l10n/L.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

BackupPasswordDialog::BackupPasswordDialog(QWidget *parent) : QDialog(parent) {
    const DialogFrame::Frame frame = DialogFrame::on(
        this, {.name = QStringLiteral("BackupPasswordDialog"), .title = L("请输入备份密码", "Enter backup password")});
    setMinimumWidth(380);
    QVBoxLayout *column = frame.column;

    auto *label = new QLabel(L("备份密码（可选）", "Backup Password (Optional)"), this);
    column->addWidget(label);
    auto *entry = new QHBoxLayout();
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("BackupPasswordField"));
    m_field->setPlaceholderText(L("不填写密码也可继续进行备份", "Leave empty to proceed without password"));
    label->setBuddy(m_field);
    entry->addWidget(m_field, 1);
    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("BackupPasswordEye"));
    m_eye->setAutoRaise(true);
    m_eye->setCursor(Qt::PointingHandCursor);
    entry->addWidget(m_eye);
    column->addLayout(entry);
    // Has to follow the creation of both m_field and m_eye, which it dereferences.
    setHidden(true);
    connect(m_eye, &QToolButton::clicked, this, [this] { setHidden(!m_hidden); });

    frame.addButton(QStringLiteral("BackupPasswordCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("BackupPasswordContinue"), L("继续", "Continue"));
    m_field->setFocus();
}

// Masks or shows the typed text, not the dialog: inside this class the name hides
// QWidget::setHidden(). The icon shows the current state, the tooltip the next action.
void BackupPasswordDialog::setHidden(bool hidden) {
    m_hidden = hidden;
    m_field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setIcon(AppIcons::material(hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                      AppTheme::colors().onSurfaceVariant, 20));
    m_eye->setToolTip(hidden ? L("显示密码", "Show password") : L("隐藏密码", "Hide password"));
}

// " ab c " becomes "ab c", and spaces alone give an empty password.
QString BackupPasswordDialog::password() const { return m_field->text().trimmed(); }

QCoro::Task<std::optional<QString>> BackupPasswordDialog::prompt(QWidget *parent) {
    QPointer<BackupPasswordDialog> dialog = new BackupPasswordDialog(parent);
    // The dialog deletes itself once finished: its entry is read as it closes.
    std::optional<QString> answer;
    connect(dialog, &QDialog::accepted, dialog, [&answer, dialog] { answer = dialog->password(); });
    const int result = co_await DialogAwait::show(dialog);
    // Cancelling gives nullopt, while Continue on an empty entry gives an engaged empty string, so
    // callers must test the optional and not the text.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return answer;
}
