/*
 * Builds the dialogs about a story's cast and waits for each in a coroutine, turning the way it
 * was closed into a plain result. chooseRole carries the clicked row in the dialog's result code,
 * editRole copies two texts out at acceptance, and confirmRemove passes a yes or no through.
 * Nothing here changes the cast; the result goes back to the caller. The Json and QString
 * parameters are taken by value, so they live in the coroutine frame while a dialog is open.
 */
#include "pages/stories/StoryCastDialogs.h"

#include "l10n/L.h"
#include "services/stories/StoryCast.h"
#include "services/stories/StoryDocument.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/ClampedLabel.h"
#include "widgets/theme/AppTheme.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using D = StoryDocument;

namespace StoryCastDialogs {

namespace {

// A role whose name comes back empty gets a localized placeholder, so its row and accessible name
// are not blank.
QString nameOf(const Json &role) {
    const QString name = D::textAt(role, "name");
    return name.isEmpty() ? L("未命名角色", "Unnamed Role") : name;
}

} // namespace

// Lists the library in its own order, one button per role, and returns a copy of the role clicked.
// The row's index is the only thing that leaves the dialog, so the list must not be sorted or
// filtered without changing the lookup after the wait.
QCoro::Task<std::optional<Json>> chooseRole(QWidget *parent, Json library, Json cast) {
    const ThemeColors &c = AppTheme::colors();
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("StoryAddRoleDialog"),
                                                       L("添加角色", "Add role"), 15);
    QDialog *dialog = frame.dialog;
    dialog->resize(460, 520);
    QVBoxLayout *column = frame.column;
    // Anything but an array is treated like an empty library: the message replaces the list, and
    // no row can be chosen.
    if (!library.is_array() || library.empty()) {
        auto *empty = new QLabel(L("暂无角色，请先创建角色", "No role, please create role first"), dialog);
        empty->setObjectName(QStringLiteral("StoryAddRoleEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(200);
        column->addWidget(empty, 1);
    } else {
        auto *scroll = new QScrollArea(dialog);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto *body = new QWidget(scroll);
        auto *rows = new QVBoxLayout(body);
        rows->setSpacing(4);
        for (size_t i = 0; i < library.size(); ++i) {
            const Json &role = library[i];
            const bool inCast = StoryCast::contains(cast, role);
            auto *row = new QPushButton(body);
            row->setObjectName(QStringLiteral("StoryAddRole_%1").arg(i));
            row->setFlat(true);
            row->setEnabled(!inCast);
            // The button has no text of its own, since its labels are child widgets, so assistive
            // tools get the name from here.
            row->setAccessibleName(nameOf(role));
            if (inCast) row->setToolTip(L("已在故事中", "Already in the story"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(8, 6, 8, 6);
            line->addWidget(new AvatarWidget(D::textAt(role, "avatar"), 40, false, false, row), 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            auto *name = new QLabel(nameOf(role), row);
            name->setTextFormat(Qt::PlainText);
            texts->addWidget(name);
            const QString desp = D::textAt(role, "desp");
            if (!desp.isEmpty()) texts->addWidget(new ClampedLabel(desp, 2, row));
            line->addLayout(texts, 1);
            if (inCast) {
                auto *check = new QLabel(row);
                check->setObjectName(QStringLiteral("StoryAddRoleCheck"));
                check->setPixmap(AppIcons::feather(QStringLiteral("check"), c.primary).pixmap(20, 20));
                line->addWidget(check);
            }
            // QPushButton takes its size hint from its own text and icon, not from the layout
            // inside it, so the row needs a minimum height. The avatar's 40 and the margins of 6
            // above and below make 52, which fits in 56.
            row->setMinimumHeight(56);
            // The offset keeps rows apart from QDialog's own codes, Rejected 0 and Accepted 1. Row
            // 3 closes with 103 and is read back as 3, while Rejected becomes -100 and gives none.
            const int code = 100 + int(i);
            QObject::connect(row, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
            rows->addWidget(row);
        }
        rows->addStretch(1);
        scroll->setWidget(body);
        column->addWidget(scroll, 1);
    }
    frame.addButton(QStringLiteral("StoryAddRoleCancel"), L("取消", "Cancel"), QDialog::Rejected);
    const int code = co_await DialogAwait::show(dialog);
    const int index = code - 100;
    if (index < 0 || !library.is_array() || index >= int(library.size())) co_return std::nullopt;
    // Rows of roles in the cast are disabled already; asking again here makes the rule hold for
    // the result too, whatever the state of the button.
    if (StoryCast::contains(cast, library[size_t(index)])) co_return std::nullopt;
    co_return library[size_t(index)];
}

// Gives both texts as they stand in the fields at Save, blank ones included. A pair of empty
// strings is therefore an answer of its own, meaning the general settings apply, and differs from
// none, which means the dialog was closed without saving.
QCoro::Task<std::optional<std::pair<QString, QString>>> editRole(QWidget *parent, Json entry) {
    const ThemeColors &c = AppTheme::colors();
    const DialogFrame::Frame frame = DialogFrame::make(parent, QStringLiteral("StoryEditRoleDialog"),
                                                       L("编辑角色 - ", "Edit role - ") + D::textAt(entry, "name"), 15);
    QDialog *dialog = frame.dialog;
    dialog->resize(520, 560);
    QVBoxLayout *column = frame.column;
    // Adds a caption and a filled text area to the column, so the order of the calls is the order
    // on screen. It captures locals by reference and is called only before the wait.
    const auto field = [&](const char *name, const QString &label, const QString &fieldTitle, const QString &hint,
                           int lines, const QString &text) {
        auto *caption = new QLabel(label, dialog);
        caption->setStyleSheet(QStringLiteral("font-weight: bold;"));
        column->addWidget(caption);
        auto *area = new TextareaWithFullScreen(
            {.labelText = fieldTitle, .hintText = hint, .maxLines = lines, .hideLabel = true}, dialog);
        area->setObjectName(QLatin1String(name));
        area->setText(text);
        column->addWidget(area);
        return area;
    };
    TextareaWithFullScreen *desp = field(
        "StoryEditRoleDesp", L("角色描述 (desp)", "Role description (desp)"), L("角色描述", "Role description"),
        L("请输入角色描述...", "Please enter role description..."), 4, D::textAt(entry, "desp"));
    TextareaWithFullScreen *personality = field(
        "StoryEditRolePersonality", L("性格特点 (Personality)", "Personality (Personality)"),
        L("性格特点", "Personality"), L("请输入性格特点...", "Please enter personality..."), 3,
        D::textAt(entry, "personality"));
    auto *notes = new QFrame(dialog);
    notes->setObjectName(QStringLiteral("StoryEditRoleNotes"));
    // The rule names the object because QLabel derives from QFrame: a plain QFrame selector would
    // give the two labels inside the same background and corners.
    notes->setStyleSheet(QStringLiteral("QFrame#StoryEditRoleNotes { background: %1; border-radius: 8px; }")
                             .arg(c.surfaceContainerHighest.name()));
    auto *notesColumn = new QVBoxLayout(notes);
    auto *notesTitle = new QLabel(L("说明", "Notes"), notes);
    notesTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto *notesText = new QLabel(
        L("这里编辑的是故事专用的角色设定，会优先于通用角色配置使用。留空则使用通用角色配置中的设定。",
          "Here you can edit the role settings for the story, which will take precedence over "
          "the general role settings. If left blank, the settings from the general role "
          "settings will be used."),
        notes);
    notesText->setWordWrap(true);
    notesColumn->addWidget(notesTitle);
    notesColumn->addWidget(notesText);
    column->addWidget(notes);
    column->addStretch(1);
    frame.addButton(QStringLiteral("StoryEditRoleCancel"), L("取消", "Cancel"), QDialog::Rejected);
    frame.addButton(QStringLiteral("StoryEditRoleSave"), L("保存", "Save"));
    // The texts are read before the dialog goes: DialogAwait deletes it afterwards.
    auto texts = std::make_shared<std::pair<QString, QString>>();
    QObject::connect(dialog, &QDialog::accepted, dialog, [texts, desp, personality] {
        *texts = {desp->text(), personality->text()};
    });
    if (co_await DialogAwait::show(dialog) != QDialog::Accepted) co_return std::nullopt;
    co_return *texts;
}

// Only asks; the removal itself is left to the caller. The name is put into both language versions
// before L receives them.
QCoro::Task<bool> confirmRemove(QWidget *parent, QString name) {
    co_return co_await DialogAwait::ask(
        parent, QStringLiteral("StoryRemoveRoleDialog"), L("确认删除", "Confirm Delete"),
        L(QStringLiteral("确定要从故事中移除角色\"%1\"吗？").arg(name),
          QStringLiteral("Are you sure you want to remove role \"%1\" from the story?").arg(name)),
        L("取消", "Cancel"), L("删除", "Delete"));
}

} // namespace StoryCastDialogs
