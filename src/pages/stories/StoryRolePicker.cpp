/*
 * Builds a dialog from a library of roles and lets its check boxes write straight into a selection
 * that the caller owns. Each row is filled from one role; its box starts from StoryCast::contains
 * and passes later changes to StoryCast::tick, followed by the caller's callback. The function
 * then waits for the dialog and ignores its result, as the selection is already up to date. The
 * selection is reached through a plain pointer, so the handler first checks that the parent widget
 * still exists.
 */
#include "pages/stories/StoryRolePicker.h"

#include "l10n/L.h"
#include "services/stories/StoryCast.h"
#include "services/stories/StoryDocument.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/theme/AppTheme.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace StoryRolePicker {

QCoro::Task<> show(QWidget *parent, Json library, Json *selection, std::function<void()> changed) {
    const ThemeColors &c = AppTheme::colors();
    // Turns null when the parent is destroyed, which is the sign that `selection` may no longer be
    // used.
    const QPointer<QWidget> guard(parent);
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("StoryRolePicker"),
                                                       L("选择角色", "Select role"), 15);
    QDialog *dialog = frame.dialog;
    dialog->resize(480, 520);
    QVBoxLayout *column = frame.column;
    // A library that is not an array counts as empty, so the loop below can index it by position.
    if (!library.is_array() || library.empty()) {
        auto *empty = new QLabel(L("暂无角色，请先创建角色", "No roles yet, please create a role first"), dialog);
        empty->setObjectName(QStringLiteral("StoryRolePickerEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(400);
        column->addWidget(empty);
    } else {
        auto *scroll = new QScrollArea(dialog);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setMinimumHeight(400);
        auto *body = new QWidget(scroll);
        auto *rows = new QVBoxLayout(body);
        rows->setSpacing(4);
        for (size_t i = 0; i < library.size(); ++i) {
            // A copy, because the toggle handler below keeps the role for as long as the dialog
            // lives.
            const Json role = library[i];
            auto *row = new QWidget(body);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(4, 4, 4, 4);
            line->addWidget(new AvatarWidget(StoryDocument::textAt(role, "avatar"), 40, false, false, row), 0,
                            Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            QString name = StoryDocument::textAt(role, "name");
            if (name.isEmpty()) name = L("未命名角色", "Unnamed Role");
            auto *nameLabel = new QLabel(name, row);
            // Names are shown literally, so markup characters in one do not format the label.
            nameLabel->setTextFormat(Qt::PlainText);
            texts->addWidget(nameLabel);
            const QString desp = StoryDocument::textAt(role, "desp");
            if (!desp.isEmpty()) {
                auto *despLabel = new ClampedLabel(desp, 2, row);
                QPalette muted = despLabel->palette();
                muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
                despLabel->setPalette(muted);
                texts->addWidget(despLabel);
            }
            line->addLayout(texts, 1);
            auto *box = new QCheckBox(row);
            box->setObjectName(QStringLiteral("StoryRolePick_%1").arg(i));
            box->setAccessibleName(name);
            // Set before the signal is connected, so that showing the present state does not count
            // as a tick.
            box->setChecked(StoryCast::contains(*selection, role));
            QObject::connect(box, &QCheckBox::toggled, dialog, [guard, selection, role, changed](bool on) {
                if (!guard) return; // the page that holds the selection is gone
                StoryCast::tick(*selection, role, on);
                // The callback is optional: calling an empty std::function would throw.
                if (changed) changed();
            });
            line->addWidget(box, 0, Qt::AlignVCenter);
            rows->addWidget(row);
        }
        rows->addStretch(1);
        scroll->setWidget(body);
        column->addWidget(scroll, 1);
    }
    frame.addButton(QStringLiteral("StoryRolePickerCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("StoryRolePickerConfirm"), L("确定", "Confirm"));
    co_await DialogAwait::show(dialog);
}

} // namespace StoryRolePicker
