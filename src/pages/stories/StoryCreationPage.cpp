/*
 * Runs the form that creates a story, from loading the role library to leaving the page. The
 * constructor builds all widgets but shows only a spinner; loadRoles fills m_library, sets
 * m_loaded and reveals the form. The picker and the chips both edit m_selection, and refreshRoles
 * redraws the role card from it. createStory checks the input, hands it to StoryCreation and, on
 * success, calls m_created and leaves. The page may be destroyed during a wait, so each coroutine
 * holds a QPointer to it and tests that before touching members again.
 */
#include "pages/stories/StoryCreationPage.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/stories/StoryRolePicker.h"
#include "services/stories/StoryCast.h"
#include "services/stories/StoryCreation.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StorySettings.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString errorOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

// The label starts hidden and without text; validate fills and shows it, and the next edit of its
// field hides it.
QLabel *errorLabel(const char *name, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    label->hide();
    return label;
}

// A text field that shows `lines` lines.
QPlainTextEdit *textArea(const char *name, const QString &hint, int lines, QWidget *parent) {
    auto *edit = new QPlainTextEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(hint);
    // Tab would otherwise be typed into the text, and the keyboard could not move on to the next
    // field with it.
    edit->setTabChangesFocus(true);
    // The height is fixed from the font, with 16 extra for frame and margins: at a line spacing of
    // 20, three lines give 76.
    const int height = edit->fontMetrics().lineSpacing() * lines + 16;
    edit->setFixedHeight(height);
    return edit;
}

// The card that opens the role picker on a click, Enter or Space.
class RoleCard : public QFrame {
public:
    // onOpen must not be empty, because the handlers call it without a test. The object name set
    // here has to match the selectors in the style sheet below, or the card loses its background
    // and its focus border.
    RoleCard(std::function<void()> onOpen, QWidget *parent) : QFrame(parent), m_onOpen(std::move(onOpen)) {
        setObjectName(QStringLiteral("StoryRoleCard"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        const ThemeColors &c = AppTheme::colors();
        setStyleSheet(QStringLiteral("QFrame#StoryRoleCard { background: %1; border: 1px solid %2; border-radius: %3px; }"
                                     "QFrame#StoryRoleCard:focus { border: 2px solid %4; }")
                          .arg(c.surfaceContainerHigh.name(), c.outlineVariant.name())
                          .arg(AppTheme::metrics().radius)
                          .arg(c.primary.name()));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) m_onOpen();
    }
    // Other keys go to the base class, so that Tab and shortcuts keep working while the card has
    // focus.
    void keyPressEvent(QKeyEvent *event) override {
        const int k = event->key();
        if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) m_onOpen();
        else QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onOpen;
};

} // namespace

// The navigator is looked up before the page is made, so without one nothing is allocated, created
// is dropped and the caller gets null. The page is built without a parent and handed to the
// navigator by push.
StoryCreationPage *StoryCreationPage::open(QWidget *context, std::function<void()> created) {
    AppNavigator *nav = AppNavigator::of(context);
    if (!nav) return nullptr;
    auto *page = new StoryCreationPage(std::move(created));
    nav->push(page, QStringLiteral("/story_creation"));
    return page;
}

// Builds everything up front and keeps m_fields hidden, so loadRoles only has to swap the spinner
// for the form. The creating spinner sits in the bar beside the save button, and createStory shows
// one or the other.
StoryCreationPage::StoryCreationPage(std::function<void()> created, QWidget *parent)
    : FormScreen({.title = L("创作故事", "Story creation"),
                  .titleName = QStringLiteral("StoryCreationTitle"),
                  .saveName = QStringLiteral("StoryCreateButton"),
                  .saveText = L("创建", "Create")},
                 parent),
      m_created(std::move(created)) {
    setObjectName(QStringLiteral("StoryCreationPage"));
    const ThemeColors &c = AppTheme::colors();
    connect(this, &FormScreen::leaveRequested, this, &StoryCreationPage::leave);
    connect(this, &FormScreen::saveRequested, this, [this] { fireAndForget(createStory()); });
    saveButton()->setToolTip(QString());
    m_creatingSpinner = new Spinner(20, 2.5, c.primary, bar());
    m_creatingSpinner->setObjectName(QStringLiteral("StoryCreatingSpinner"));
    bar()->addTrailing(m_creatingSpinner, PageBar::Shown::Always);
    m_creatingSpinner->hide();

    m_loading = new Spinner(40, 4, c.primary, body());
    m_loading->setObjectName(QStringLiteral("StoryCreationLoading"));
    column()->addWidget(m_loading, 0, Qt::AlignHCenter);

    m_fields = new QWidget(body());
    auto *form = new QVBoxLayout(m_fields);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(8);
    form->addWidget(caption(L("故事标题", "Story title"), m_fields));
    m_title = new QLineEdit(m_fields);
    m_title->setObjectName(QStringLiteral("StoryTitleField"));
    m_title->setPlaceholderText(L("请输入故事标题", "Please enter story title"));
    form->addWidget(m_title);
    m_titleError = errorLabel("StoryTitleError", m_fields);
    form->addWidget(m_titleError);
    form->addWidget(caption(L("作者（可选）", "Author (Optional)"), m_fields));
    m_author = new QLineEdit(m_fields);
    m_author->setObjectName(QStringLiteral("StoryAuthorField"));
    m_author->setPlaceholderText(L("请输入作者名称", "Please enter author name"));
    form->addWidget(m_author);
    form->addWidget(caption(L("故事描述", "Story description"), m_fields));
    m_description = textArea("StoryDescriptionField", L("请输入故事描述", "Please enter story description"), 3, m_fields);
    form->addWidget(m_description);
    m_descriptionError = errorLabel("StoryDescriptionError", m_fields);
    form->addWidget(m_descriptionError);
    form->addSpacing(8);
    form->addWidget(heading(L("选择角色", "Select role"), m_fields));
    QPointer<StoryCreationPage> self(this);
    m_roleCard = new RoleCard(
        [self] {
            if (self) fireAndForget(self->showRolePicker());
        },
        m_fields);
    auto *cardColumn = new QVBoxLayout(m_roleCard);
    cardColumn->setContentsMargins(16, 12, 16, 12);
    m_roleCount = new QLabel(m_roleCard);
    m_roleCount->setObjectName(QStringLiteral("StoryRoleCount"));
    m_roleCount->setTextFormat(Qt::PlainText);
    cardColumn->addWidget(m_roleCount);
    m_chips = new QWidget(m_roleCard);
    // refreshRoles casts this layout back to FlowLayout without a check, so m_chips must keep a
    // layout of that type.
    new FlowLayout(m_chips, 8, 8);
    cardColumn->addWidget(m_chips);
    form->addWidget(m_roleCard);
    form->addSpacing(8);
    form->addWidget(heading(L("故事提示词（可选）", "Story prompt (Optional)"), m_fields));
    m_prompt = textArea("StoryPromptField",
                        L("请输入故事提示词，用于指导AI生成和续写故事内容",
                          "Please enter a story prompt to guide AI generation and continuation"),
                        10, m_fields);
    form->addWidget(m_prompt);
    column()->addWidget(m_fields);
    column()->addStretch(1);
    m_fields->hide();

    // A corrected field loses its message.
    connect(m_title, &QLineEdit::textChanged, m_titleError, &QLabel::hide);
    connect(m_description, &QPlainTextEdit::textChanged, m_descriptionError, &QLabel::hide);
    // With nothing selected yet, this sets the invitation to choose a role and hides the empty
    // chip area.
    refreshRoles();
    // This stays last: a QCoro task starts running at the call, before any wait, and loadRoles
    // uses the spinner, the fields and the title built above.
    fireAndForget(loadRoles());
}

// A library that is not an array becomes an empty one, so m_library is an array whenever m_loaded
// is true. If loading throws, m_loaded stays false, and showRolePicker and createStory return at
// once.
QCoro::Task<> StoryCreationPage::loadRoles() {
    QPointer<StoryCreationPage> self(this);
    try {
        Json library = co_await StorySettings::roleLibrary();
        if (!self) co_return;
        m_library = library.is_array() ? std::move(library) : Json::array();
        m_loaded = true;
        m_loading->hide();
        m_fields->show();
        m_title->setFocus();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("初始化失败: ", "Initialization failed: ") + errorOf(e));
    }
}

// Rebuilds the chips from m_selection instead of patching them, so it must be called after each
// change to the selection. With no role the method ends early, with the chip area hidden.
void StoryCreationPage::refreshRoles() {
    const ThemeColors &c = AppTheme::colors();
    auto *flow = static_cast<FlowLayout *>(m_chips->layout());
    // A layout item does not own its widget, so both are deleted. Taking the item out first means
    // the layout no longer refers to the chip when it goes.
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const int n = int(m_selection.size());
    if (n == 0) {
        m_roleCount->setText(QStringLiteral("+  ") + L("点击选择角色", "Click to select role"));
        m_chips->hide();
        return;
    }
    m_roleCount->setText(L(QStringLiteral("已选择 %1 个角色").arg(n), QStringLiteral("Selected %1 roles").arg(n)));
    QPointer<StoryCreationPage> self(this);
    for (const Json &role : m_selection) {
        auto *chip = new QFrame(m_chips);
        chip->setObjectName(QStringLiteral("StoryRoleChip"));
        chip->setStyleSheet(QStringLiteral("QFrame#StoryRoleChip { background: %1; border-radius: 14px; }")
                                .arg(c.secondaryContainer.name()));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(4, 2, 4, 2);
        row->setSpacing(6);
        row->addWidget(new AvatarWidget(StoryDocument::textAt(role, "avatar"), 24, false, false, chip));
        QString name = StoryDocument::textAt(role, "name");
        if (name.isEmpty()) name = L("未命名角色", "Unnamed Role");
        auto *label = new QLabel(name, chip);
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
        auto *remove = AppIcons::toolButton(chip, QStringLiteral("StoryRoleChipRemove"), QStringLiteral("x"),
                                            c.onSecondaryContainer, L("移除", "Remove"));
        remove->setIconSize(QSize(14, 14));
        // The role is captured as a copy: tick changes m_selection, and a reference into that list
        // could be left dangling.
        connect(remove, &QToolButton::clicked, this, [self, role] {
            if (!self) return;
            StoryCast::tick(self->m_selection, role, false);
            // Rebuilt after the click has returned: the button is one of the chips.
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->refreshRoles();
                },
                Qt::QueuedConnection);
        });
        row->addWidget(remove);
        flow->addWidget(chip);
    }
    m_chips->show();
}

// Does nothing before the library has arrived. The picker gets the address of m_selection and
// works on the page's own list, so there is no result to copy back, only the card to redraw once
// the picker is done.
QCoro::Task<> StoryCreationPage::showRolePicker() {
    if (!m_loaded) co_return;
    QPointer<StoryCreationPage> self(this);
    co_await StoryRolePicker::show(this, m_library, &m_selection, {});
    if (self) refreshRoles();
}

// Checks both fields even if the first fails, so that both messages appear together. Text of
// spaces only counts as empty, but the trimming serves the test alone: createStory passes the
// title and description on as typed. The role selection is checked separately, in createStory.
bool StoryCreationPage::validate() {
    bool ok = true;
    if (m_title->text().trimmed().isEmpty()) {
        m_titleError->setText(L("请输入故事标题", "Please enter story title"));
        m_titleError->show();
        ok = false;
    }
    if (m_description->toPlainText().trimmed().isEmpty()) {
        m_descriptionError->setText(L("故事描述不能为空", "Story description cannot be empty"));
        m_descriptionError->show();
        ok = false;
    }
    return ok;
}

// The checks run from state to fields to roles, so the message about a missing role appears only
// once title and description are filled in. m_creating is set before the wait and turns away a
// second request while the first is still running.
QCoro::Task<> StoryCreationPage::createStory() {
    if (!m_loaded || m_creating) co_return;
    if (!validate()) co_return;
    if (m_selection.empty()) {
        ToastUtils::showError(L("请至少选择一个", "Please select at least one ") + L("角色", "Role"));
        co_return;
    }
    QPointer<StoryCreationPage> self(this);
    m_creating = true;
    saveButton()->hide();
    m_creatingSpinner->show();
    // The field texts are copied before the wait, so edits made while the story is being created
    // do not reach it.
    StoryCreation::Form form{m_title->text(), m_author->text(), m_description->toPlainText(), m_prompt->toPlainText()};
    try {
        co_await StoryCreation::create(std::move(form), m_selection);
        if (self) {
            ToastUtils::showInfo(L("故事创建成功", "Story creation success"));
            // The callback runs while this page is still in place, before leave takes it off the
            // navigator.
            if (m_created) m_created();
            m_creating = false;
            leave();
            co_return;
        }
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(L("创建故事失败: ", "Story creation failed: ") + errorOf(e));
    }
    // Reached after a failure, or when the page has gone during the wait. If it still exists, the
    // save button returns and the fields and selection are untouched, so the user can try again.
    if (!self) co_return;
    m_creating = false;
    m_creatingSpinner->hide();
    saveButton()->show();
}

// Pops only when this page is the current one; otherwise pop would take away whatever page lies on
// top of it.
void StoryCreationPage::leave() {
    AppNavigator *nav = AppNavigator::of(this);
    if (nav && nav->currentPage() == this) nav->pop();
}
