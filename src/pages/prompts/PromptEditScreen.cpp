/*
 * Edits one prompt record and hands it back as Json. The values come in as a Values struct; name,
 * group and content live in their widgets until saving, while role, position, depth and enable
 * status are mirrored in members that the controls update. save() validates, then record() lays
 * the edits over the original values and recordOf() builds the Json. The depth row follows the
 * position through syncDepthRow(), and the group picker writes its choice into the group field.
 */
#include "pages/prompts/PromptEditScreen.h"

#include "l10n/L.h"
#include "platform/Clipboard.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/dialogs/DialogFrame.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
FormScreen::Options formOptions(const QString &title) {
    return FormScreen::Options::named(title, QStringLiteral("PromptEditTitle"), QStringLiteral("PromptEditSave"))
        .back(QStringLiteral("PromptEditBack"))
        .throughHost();
}

// Adds the choices (value, text) and selects the value; a value that is no choice leaves
// the box without a selection.
void fill(QComboBox *box, const QList<QPair<QString, QString>> &choices, const QString &value) {
    // The stored value travels as item data and the translated text is only for display, so what
    // gets saved does not depend on the language.
    for (const auto &[v, text] : choices) box->addItem(text, v);
    box->setCurrentIndex(box->findData(value));
}
} // namespace

// The base class is initialised before m_values, so formOptions() still reads the title before
// values is moved from.
PromptEditScreen::PromptEditScreen(Values values, OnSaved onSaved, QWidget *parent)
    : FormScreen(formOptions(values.title), parent), m_values(std::move(values)), m_onSaved(std::move(onSaved)) {
    setObjectName(QStringLiteral("PromptEditScreen"));
    // Copies the controls write to. A role that is not among the choices leaves the box blank, yet
    // m_role keeps it and it is saved unchanged unless the user picks another.
    m_role = m_values.role;
    m_position = m_values.position;
    m_depth = m_values.depth;
    m_enableStatus = m_values.enableStatus;
    const auto &colors = AppTheme::colors();

    connect(this, &FormScreen::saveRequested, this, &PromptEditScreen::save);
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    column->addWidget(caption(L("名称", "Name"), body));
    m_name = new QLineEdit(m_values.name, body);
    m_name->setObjectName(QStringLiteral("PromptEditName"));
    m_name->setPlaceholderText(L("请输入提示词名称", "Please enter prompt name"));
    column->addWidget(m_name);
    column->addSpacing(16);

    column->addWidget(caption(L("分组", "Group"), body));
    auto *groupRow = new QHBoxLayout;
    m_group = new QLineEdit(m_values.group, body);
    m_group->setObjectName(QStringLiteral("PromptEditGroup"));
    m_group->setPlaceholderText(L("请输入分组名称", "Please enter group name"));
    groupRow->addWidget(m_group, 1);
    // The picker button is offered only when there is something to pick; a new group name can be
    // typed in either case.
    if (!m_values.knownGroups.isEmpty()) {
        auto *pick = new QToolButton(body);
        pick->setObjectName(QStringLiteral("PromptEditGroupPick"));
        pick->setIcon(AppIcons::feather(QStringLiteral("chevron-down"), colors.onSurface));
        pick->setAutoRaise(true);
        pick->setToolTip(L("选择分组", "Select group"));
        connect(pick, &QToolButton::clicked, this, &PromptEditScreen::openGroupPicker);
        groupRow->addWidget(pick);
    }
    column->addLayout(groupRow);
    column->addSpacing(16);

    column->addWidget(caption(L("角色:", "Role:"), body));
    m_roleBox = new QComboBox(body);
    m_roleBox->setObjectName(QStringLiteral("PromptEditRole"));
    fill(m_roleBox,
         {{QStringLiteral("system"), QStringLiteral("system")},
          {QStringLiteral("user"), QStringLiteral("user")},
          {QStringLiteral("assistant"), QStringLiteral("assistant")}},
         m_role);
    // activated fires for choices made by the user and not for setCurrentIndex(), so filling the
    // box never overwrites m_role.
    connect(m_roleBox, &QComboBox::activated, this, [this](int i) {
        if (i >= 0) m_role = m_roleBox->itemData(i).toString();
    });
    column->addWidget(m_roleBox);
    column->addSpacing(16);

    column->addWidget(caption(L("位置:", "Position:"), body));
    m_positionBox = new QComboBox(body);
    m_positionBox->setObjectName(QStringLiteral("PromptEditPosition"));
    fill(m_positionBox,
         {{QStringLiteral("relative"), L("相对", "Relative")},
          {QStringLiteral("chat_history"), L("聊天记录", "Chat History")}},
         m_position);
    connect(m_positionBox, &QComboBox::activated, this, [this](int i) {
        if (i < 0) return;
        m_position = m_positionBox->itemData(i).toString();
        // The depth row belongs to one position only, so a new position has to refresh it at once.
        syncDepthRow();
    });
    column->addWidget(m_positionBox);

    m_depthRow = new QWidget(body);
    m_depthRow->setObjectName(QStringLiteral("PromptEditDepthRow"));
    auto *depthColumn = new QVBoxLayout(m_depthRow);
    depthColumn->setContentsMargins(0, 16, 0, 0);
    depthColumn->addWidget(caption(L("深度:", "Depth:"), m_depthRow));
    auto *depthLine = new QHBoxLayout;
    auto slider = SliderOptions::count(
        double(m_depth), 1, 100,
        [this](double v) {
            // The slider reports a double and the depth is whole: 7.9 is cut to 7. syncDepthRow()
            // then puts the slider and the number beside it on that same 7.
            m_depth = qint64(std::trunc(v));
            syncDepthRow();
        },
        1, 100);
    slider.label = QString::number(m_depth);
    m_slider = new EnhancedSlider(slider, m_depthRow);
    m_slider->setObjectName(QStringLiteral("PromptEditDepth"));
    m_depthText = new QLabel(m_depthRow);
    m_depthText->setObjectName(QStringLiteral("PromptEditDepthText"));
    m_depthText->setFixedWidth(50);
    m_depthText->setAlignment(Qt::AlignCenter);
    depthLine->addWidget(m_slider, 1);
    depthLine->addWidget(m_depthText);
    depthColumn->addLayout(depthLine);
    column->addWidget(m_depthRow);
    column->addSpacing(16);

    column->addWidget(caption(L("启用状态:", "Enable Status:"), body));
    m_statusBox = new QComboBox(body);
    m_statusBox->setObjectName(QStringLiteral("PromptEditStatus"));
    fill(m_statusBox,
         {{QStringLiteral("global"), L("设为全局启用", "Set as Global")},
          {QStringLiteral("manual"), L("设为手动启用", "Set as Manual")},
          {QStringLiteral("disabled"), L("设为停用", "Set as Disabled")}},
         m_enableStatus);
    connect(m_statusBox, &QComboBox::activated, this, [this](int i) {
        if (i >= 0) m_enableStatus = m_statusBox->itemData(i).toString();
    });
    column->addWidget(m_statusBox);
    column->addSpacing(16);

    column->addWidget(caption(L("提示词内容:", "Prompt Content:"), body));
    TextareaWithFullScreen::Options content;
    content.labelText = L("提示词内容", "Prompt Content");
    content.hintText = L("请输入提示词内容", "Please enter prompt content");
    content.maxLines = 10;
    content.hideLabel = true;
    m_content = new TextareaWithFullScreen(content, body);
    m_content->setObjectName(QStringLiteral("PromptEditContent"));
    m_content->setText(m_values.content);
    // The inline field shows no hint; the full-window editor keeps it.
    m_content->field()->setPlaceholderText(QString());
    column->addWidget(m_content);
    column->addStretch(1);

    // Needs the slider, its number and m_position in place, and sets the row's first visibility.
    syncDepthRow();
    m_name->setFocus();
}

// Brings the slider, its number and the row's visibility in line with m_depth and m_position.
// Hiding the row does not clear the depth: with depth 4, switching to "relative" and back shows 4
// again, and record() includes it in both positions.
void PromptEditScreen::syncDepthRow() {
    m_depthRow->setVisible(m_position == QLatin1String("chat_history"));
    m_slider->setValue(double(m_depth), QString::number(m_depth));
    m_depthText->setText(QString::number(m_depth));
}

Json PromptEditScreen::recordOf(const Values &values) {
    Json r = Json::object();
    // A prompt without an id yields a record without the key, not one with an empty id, so the
    // receiver can tell the two cases apart.
    if (values.id) r["id"] = fromQString(*values.id);
    // Name and group lose outer blanks, so " Greeting " is stored as "Greeting". The content is
    // kept exactly as typed, since its spacing and line breaks are part of the prompt.
    r["name"] = fromQString(values.name.trimmed());
    r["content"] = fromQString(values.content);
    r["role"] = fromQString(values.role);
    r["position"] = fromQString(values.position);
    r["depth"] = values.depth;
    r["enableStatus"] = fromQString(values.enableStatus);
    r["group"] = fromQString(values.group.trimmed());
    return r;
}

// Starts from a copy of the original values, so that what the form does not edit, such as the id,
// survives. Reads the widgets without checking them; the checks are in save().
Json PromptEditScreen::record() const {
    Values now = m_values;
    now.name = m_name->text();
    now.content = m_content->text();
    now.role = m_role;
    now.position = m_position;
    now.depth = m_depth;
    now.enableStatus = m_enableStatus;
    now.group = m_group->text();
    return recordOf(now);
}

void PromptEditScreen::save() {
    // Once the form is finished, another save request is ignored, so the receiver is not called a
    // second time.
    if (finished()) return;
    // Blanks alone count as empty, here and for the content below. The first failed check warns
    // and leaves the form open with the input intact; an empty group is accepted.
    if (m_name->text().trimmed().isEmpty()) {
        ToastUtils::showWarning(L("名称不能为空", "Name cannot be empty"));
        return;
    }
    if (m_content->text().trimmed().isEmpty()) {
        ToastUtils::showWarning(L("内容不能为空", "Content cannot be empty"));
        return;
    }
    // The record is built inside the callback, from what the widgets hold when it runs. An empty
    // m_onSaved is skipped.
    finish([this] {
        if (m_onSaved) m_onSaved(record());
    });
}

void PromptEditScreen::openGroupPicker() {
    // A local copy, which the row-building lambda below captures in turn, so the picker does not
    // depend on m_values.
    const QStringList groups = m_values.knownGroups;
    if (groups.isEmpty()) return;
    const auto &colors = AppTheme::colors();
    const DialogFrame::Frame frame = DialogFrame::make(this, QStringLiteral("GroupPickDialog"),
                                                       L(QStringLiteral("选择分组 (%1个)").arg(groups.size()),
                                                         QStringLiteral("Select group (%1 groups)").arg(groups.size())));
    frame.heading->setObjectName(QStringLiteral("GroupPickTitle"));
    QDialog *dialog = frame.dialog;
    QVBoxLayout *column = frame.column;
    QLineEdit *search = nullptr;
    // Ten groups or fewer get no search field and search stays null; the eleventh makes it appear.
    if (groups.size() > 10) {
        search = new QLineEdit(dialog);
        search->setObjectName(QStringLiteral("GroupPickSearch"));
        search->setPlaceholderText(L("搜索分组...", "Search group..."));
        search->addAction(AppIcons::feather(QStringLiteral("search"), colors.onSurfaceVariant, 18),
                          QLineEdit::LeadingPosition);
        search->setClearButtonEnabled(true);
        column->addWidget(search);
        column->addSpacing(16);
    }
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(400);
    scroll->setMinimumWidth(360);
    auto *host = new QWidget(scroll);
    auto *list = new QVBoxLayout(host);
    scroll->setWidget(host);
    column->addWidget(scroll);

    // Picking a group writes to a widget of the form, not of this dialog, so the click handler
    // checks that it still exists.
    QPointer<QLineEdit> groupField = m_group;
    // Refills the list for a query. All captures are by value because a copy of this lambda is
    // stored in the search field's connection, independent of this function's locals.
    auto rebuild = [=](const QString &query) {
        // takeAt() hands over the layout item but not its widget, so both are freed separately. A
        // stretch has no widget and only its item is deleted. Detaching first makes old rows
        // vanish at once, ahead of their delayed deletion.
        while (QLayoutItem *item = list->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->setParent(nullptr);
                w->deleteLater();
            }
            delete item;
        }
        int shown = 0;
        for (const QString &g : groups) {
            // Matches anywhere in the name and ignores case: "PLAY" finds "Roleplay". The empty
            // query is contained in every name, so it lists all groups.
            if (!g.toLower().contains(query.toLower())) continue;
            ++shown;
            auto *row = new QWidget(host);
            row->setObjectName(QStringLiteral("GroupPickRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *name = new QPushButton(g, row);
            name->setObjectName(QStringLiteral("GroupPickName"));
            name->setFlat(true);
            name->setStyleSheet(QStringLiteral("text-align: left;"));
            QObject::connect(name, &QPushButton::clicked, dialog, [dialog, groupField, g] {
                if (groupField) groupField->setText(g);
                dialog->accept();
            });
            auto *copy = new QToolButton(row);
            copy->setObjectName(QStringLiteral("GroupPickCopy"));
            copy->setIcon(AppIcons::feather(QStringLiteral("copy"), colors.onSurfaceVariant, 20));
            copy->setAutoRaise(true);
            copy->setToolTip(L("复制", "Copy"));
            // Copying leaves the picker open, whereas clicking the name fills the field and closes
            // it.
            QObject::connect(copy, &QToolButton::clicked, dialog, [g] {
                Clipboard::instance().setText(g);
                ToastUtils::showInfo(L("已复制到剪贴板", "Copy to clipboard success"));
            });
            line->addWidget(name, 1);
            line->addWidget(copy);
            list->addWidget(row);
        }
        // With no match a grey note takes the whole height. Otherwise a stretch at the end keeps
        // the rows at the top instead of spreading them over the fixed 400 pixels.
        if (shown == 0) {
            auto *none = new QLabel(L("未找到匹配的分组", "No matching group"), host);
            none->setObjectName(QStringLiteral("GroupPickNone"));
            none->setAlignment(Qt::AlignCenter);
            none->setStyleSheet(QStringLiteral("color: grey;"));
            list->addWidget(none, 1);
        } else {
            list->addStretch(1);
        }
    };
    // The first fill is done by hand, because textChanged fires only once the user types, and
    // short lists have no search field at all.
    rebuild(QString());
    if (search) QObject::connect(search, &QLineEdit::textChanged, dialog, rebuild);
    frame.addButton(QStringLiteral("GroupPickCancel"), L("取消", "Cancel"), QDialog::Rejected);
    DialogAwait::open(frame.dialog);
}
