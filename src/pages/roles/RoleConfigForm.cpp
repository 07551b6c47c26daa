/*
 * Builds the role editor's form as one column of blocks and keeps the editor state in step with
 * it. Controls write their value into the state as they change, while syncFromForm reads the text
 * fields into the state and refreshForm puts the state's texts back. Work the form can't do
 * itself, such as picking a picture, generating an avatar or saving, goes out through the
 * handlers. The advanced and regex sections are built once and only hidden, but the knowledge
 * section's content is created on opening and deleted on closing. Greeting cards are tied to list
 * positions, so a change of the list rebuilds them from the state.
 */
#include "pages/roles/RoleConfigForm.h"

#include "l10n/L.h"
#include "pages/roles/RoleBackgroundPreview.h"
#include "services/roles/RoleRecord.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/camera/CameraCapture.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/GroupSelector.h"
#include "widgets/input/GrowWithText.h"
#include "widgets/input/LongTextEdit.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/layout/FoldToggle.h"
#include "widgets/progress/Spinner.h"
#include "widgets/query_params/QueryParameterEditor.h"
#include "widgets/regex_rules/RegexRulesWidget.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/video/VideoSelector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *fieldLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    l->setWordWrap(true);
    return l;
}

// Starts explicitly hidden, which nameMessage and maxRecallMessage read as "no error"; validate
// fills the text and shows the label.
QLabel *errorLabel(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    l->setVisible(false);
    return l;
}

QLabel *smallNote(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSize(AppTheme::metrics().fontSizeSmall);
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return l;
}

// Fixes the height at the given number of text lines plus 16 pixels for the edges: with a line
// spacing of 20, three lines give 20 * 3 + 16 = 76. Longer text scrolls inside the box.
void limitLines(QPlainTextEdit *edit, int lines) {
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * lines + 16);
}

// Keeps both decimals so that the text doesn't change length while the slider moves: 0.7 becomes
// "0.70". QString::number ignores the locale, so the separator is a point in each language.
QString thresholdTwoDecimals(double v) { return QString::number(v, 'f', 2); }

} // namespace

// The build methods read their starting values from the state, so it must be filled before the
// form is made. The order of the calls is the order of the blocks on screen.
RoleConfigForm::RoleConfigForm(RoleEditorState &state, Handlers handlers, QWidget *parent)
    : QWidget(parent), m_state(state), m_handlers(std::move(handlers)) {
    setObjectName(QStringLiteral("roleEditorForm"));
    auto *layout = new QVBoxLayout(this);
    const int pad = AppTheme::metrics().spacingLarge;
    layout->setContentsMargins(pad, pad, pad, pad);
    layout->setSpacing(AppTheme::metrics().spacingLarge);
    layout->addWidget(buildAvatarBlock());
    layout->addWidget(buildTextFields());
    layout->addWidget(buildBackgroundBlock());
    layout->addWidget(buildVideoBlock());
    layout->addWidget(buildAdvancedSection());
    layout->addWidget(buildKnowledgeSection());
    layout->addWidget(buildRegexSection());
    layout->addStretch();
}

QWidget *RoleConfigForm::buildAvatarBlock() {
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *ground = new QFrame(block);
    ground->setFixedSize(120, 120);
    // A radius of half the 120 pixel side turns the square frame into a circle.
    ground->setStyleSheet(QStringLiteral("background: #d9d9d9; border-radius: 60px;"));
    auto *groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    m_avatar = new AvatarWidget(QString(), 120, false, false, ground);
    m_avatar->setObjectName(QStringLiteral("roleEditorAvatar"));
    groundLayout->addWidget(m_avatar);
    layout->addWidget(ground, 0, Qt::AlignHCenter);

    const ThemeColors &c = AppTheme::colors();
    // The three buttons in one line under the avatar where they fit, else broken over two
    // (English at the window's default width).
    auto *buttons = new QWidget(block);
    buttons->setObjectName(QStringLiteral("roleEditorAvatarButtons"));
    auto *row = new FlowLayout(buttons, 6, 6);
    row->setContentsMargins(0, 0, 0, 0);
    auto *gallery = new QPushButton(AppIcons::feather(QStringLiteral("image"), c.onSurface, 18), L("相册", "Gallery"),
                                    block);
    gallery->setObjectName(QStringLiteral("roleEditorGallery"));
    auto *camera = new QPushButton(AppIcons::feather(QStringLiteral("camera"), c.onSurface, 18),
                                   L("拍摄", "Take Photo"), block);
    camera->setObjectName(QStringLiteral("roleEditorCamera"));
    // Without a usable camera the button stays in place but disabled, and its tooltip gives the
    // reason.
    if (!CameraCapture::available()) {
        camera->setEnabled(false);
        camera->setToolTip(CameraCapture::unavailableReason());
    }
    m_generateButton = new QPushButton(AppIcons::feather(QStringLiteral("star"), c.onSurface, 18),
                                       L("生成", "Generate"), block);
    m_generateButton->setObjectName(QStringLiteral("roleEditorGenerate"));
    // The ring is a child of the button and belongs to no layout, so it has to be placed by hand;
    // refreshGenerateButton centres it again on each call.
    auto *ring = new Spinner(16, 2, c.primary, m_generateButton);
    // This name is also the key by which refreshGenerateButton finds the ring, so the two must
    // change together.
    ring->setObjectName(QStringLiteral("roleEditorGenerateRing"));
    ring->move(10, 0);
    ring->hide();
    row->addWidget(gallery);
    row->addWidget(camera);
    row->addWidget(m_generateButton);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    // The avatar is required: once a save was tried without one, said beside it (not only in
    // the toast) until one is chosen.
    m_avatarRequired = new QLabel(L("* 必须选择头像", "* An avatar is required"), block);
    m_avatarRequired->setObjectName(QStringLiteral("roleEditorAvatarRequired"));
    m_avatarRequired->setAlignment(Qt::AlignHCenter);
    m_avatarRequired->setWordWrap(true);
    m_avatarRequired->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().error.name()));
    layout->addWidget(m_avatarRequired);
    // The argument tells the source: false for the gallery, true for the camera. A handler may be
    // left unset, and calling an empty std::function throws, hence the test before each call.
    connect(gallery, &QPushButton::clicked, this, [this] {
        if (m_handlers.pickImage) m_handlers.pickImage(false);
    });
    connect(camera, &QPushButton::clicked, this, [this] {
        if (m_handlers.pickImage) m_handlers.pickImage(true);
    });
    connect(m_generateButton, &QPushButton::clicked, this, [this] {
        if (m_handlers.generateAvatar) m_handlers.generateAvatar();
    });
    // Both refreshes need the widgets made above, including the required note, so they come last.
    // The generate button starts hidden until refreshGenerateButton is called with available set
    // to true.
    refreshAvatar();
    refreshGenerateButton(false, false);
    return block;
}

void RoleConfigForm::refreshAvatar() {
    m_avatar->setAvatar(m_state.avatarFile.isEmpty() ? QString() : QStringLiteral("file://") + m_state.avatarFile);
    refreshAvatarNote();
}

// The note needs both conditions, so a new role doesn't open with a complaint; validate sets
// m_saveTried at the first check.
void RoleConfigForm::refreshAvatarNote() { m_avatarRequired->setVisible(m_saveTried && m_state.avatarFile.isEmpty()); }

// The button is hidden when generation isn't available and disabled while one runs, so a second
// click can't start another.
void RoleConfigForm::refreshGenerateButton(bool available, bool generating) {
    m_generateButton->setVisible(available);
    m_generateButton->setEnabled(!generating);
    const ThemeColors &c = AppTheme::colors();
    // While a generation runs, a small progress ring stands in place of the icon.
    m_generateButton->setIcon(generating ? QIcon() : AppIcons::feather(QStringLiteral("star"), c.onSurface, 18));
    if (auto *ring = m_generateButton->findChild<Spinner *>(QStringLiteral("roleEditorGenerateRing"))) {
        // Centres the 16 pixel ring on the button's present height: at 32 pixels the top is (32 -
        // 16) / 2 = 8. The height isn't settled while the form is being built, so it is worked out
        // again here.
        ring->move(10, (m_generateButton->height() - 16) / 2);
        ring->setVisible(generating);
    }
}

// Makes a text field bound to one string of the state: it starts with that string's text and
// writes each change back to it.
TextareaWithFullScreen *RoleConfigForm::textarea(const QString &label, const QString &hint, int lines, QString *target) {
    TextareaWithFullScreen::Options o;
    o.labelText = label;
    o.hintText = hint;
    o.maxLines = lines;
    // The callback keeps the bare pointer, so the target string must stay at the same address for
    // as long as the field lives.
    o.onChanged = [target](const QString &text) { *target = text; };
    auto *t = new TextareaWithFullScreen(o, this);
    t->setText(*target);
    return t;
}

QWidget *RoleConfigForm::buildTextFields() {
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(AppTheme::metrics().spacing);

    layout->addWidget(fieldLabel(L("角色名称", "Role name"), block));
    m_name = new QLineEdit(m_state.name, block);
    m_name->setObjectName(QStringLiteral("roleEditorName"));
    m_name->setPlaceholderText(L("请输入角色名称", "Please enter role name"));
    // textEdited fires for the user's typing but not for setText, so refreshForm can fill the
    // field without writing back through this connection.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &t) { m_state.name = t; });
    layout->addWidget(m_name);
    m_nameError = errorLabel(block);
    m_nameError->setObjectName(QStringLiteral("roleEditorNameError"));
    layout->addWidget(m_nameError);

    m_desp = textarea(L("角色设定", "Role settings"), L("请输入角色设定", "Please enter role settings"), 5,
                      &m_state.desp);
    m_desp->setObjectName(QStringLiteral("roleEditorDesp"));
    layout->addWidget(m_desp);

    layout->addWidget(fieldLabel(L("第一条消息", "First message"), block));
    m_firstMessage = new LongTextEdit(m_state.firstMessage, block);
    m_firstMessage->setObjectName(QStringLiteral("roleEditorFirstMessage"));
    m_firstMessage->setPlaceholderText(
        L("请输入角色的第一条消息（可选）", "Please enter the first message of the role (optional)"));
    // A greeting of several sentences shows whole: the box grows with its text.
    new GrowWithText(m_firstMessage, 3, 12);
    // QPlainTextEdit has no signal for user edits alone; textChanged can also fire when code
    // replaces the text.
    connect(m_firstMessage, &QPlainTextEdit::textChanged, this,
            [this] { m_state.firstMessage = m_firstMessage->longText(); });
    layout->addWidget(m_firstMessage);

    QueryParameterEditor::Options q;
    q.initialText = m_state.languageParams;
    q.label = L("语音模型参数", "Speech Model Parameters");
    q.hint = L("使用query格式，如: quality=hd&role.name=xiaoxiao",
               "Use query format, e.g.: quality=hd&role.name=xiaoxiao");
    q.onChanged = [this](const QString &text) { m_state.languageParams = text; };
    auto *params = new QueryParameterEditor(q, block);
    params->setObjectName(QStringLiteral("roleEditorLanguageParams"));
    layout->addWidget(params);

    layout->addWidget(fieldLabel(L("朗读的文字内容", "Speech content filter"), block));
    m_speechFilter = new QComboBox(block);
    m_speechFilter->setObjectName(QStringLiteral("roleEditorSpeechFilter"));
    m_speechFilter->setPlaceholderText(L("选择语音朗读时的文字过滤方式", "Please enter speech content filter"));
    // Each item shows the readable text and carries the stored value as its data, so what reaches
    // the state doesn't depend on the language. The items keep the order of
    // speechContentFilters(), which lets the index found in that list select the right item.
    for (const QString &v : RoleRecord::speechContentFilters())
        m_speechFilter->addItem(RoleRecord::speechContentFilterText(v), v);
    // A value that isn't in the list gives index -1: nothing is selected, the placeholder shows,
    // and the state keeps its value until the user picks an entry.
    m_speechFilter->setCurrentIndex(RoleRecord::speechContentFilters().indexOf(m_state.speechContentFilter));
    // activated reports only the user's choice, so selecting the starting entry above can't write
    // to the state.
    connect(m_speechFilter, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) m_state.speechContentFilter = m_speechFilter->itemData(index).toString();
    });
    layout->addWidget(m_speechFilter);
    return block;
}

QWidget *RoleConfigForm::buildBackgroundBlock() {
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *heading = new QLabel(L("背景图片", "Background Image"), block);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    m_backgroundHost = new QWidget(block);
    // A layout created with a widget as its parent installs itself on that widget, which is why
    // layout() returns it on the next line and in refreshBackground.
    new QVBoxLayout(m_backgroundHost);
    m_backgroundHost->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_backgroundHost);
    refreshBackground();
    return block;
}

// The state's backgroundFile decides what is offered: a centred pick button when it is empty,
// otherwise a preview with a change button on it.
void RoleConfigForm::refreshBackground() {
    QLayout *layout = m_backgroundHost->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    if (m_state.backgroundFile.isEmpty()) {
        auto *pick = new QPushButton(L("选择背景图片", "Select background image"), m_backgroundHost);
        pick->setObjectName(QStringLiteral("roleEditorPickBackground"));
        auto *row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(pick);
        row->addStretch();
        static_cast<QVBoxLayout *>(layout)->addLayout(row);
        connect(pick, &QPushButton::clicked, this, [this] {
            if (m_handlers.pickBackground) m_handlers.pickBackground();
        });
        return;
    }
    auto *preview = new RoleBackgroundPreview(m_backgroundHost);
    preview->setObjectName(QStringLiteral("roleEditorBackground"));
    preview->setPicture(m_state.backgroundFile);
    constexpr int small = 200;
    // The enlarged height is 80 percent of the window's height but at least 200: a 900 pixel
    // window gives 720, while a 200 pixel one gives 160 and so 200. It is a lambda so that each
    // click measures the window as it is then.
    auto bigHeight = [this] { return std::max(200, int((window() ? window()->height() : height()) * 0.8)); };
    // m_previewEnlarged belongs to the form, not to the preview, so a new picture opens at the
    // size the user had last chosen.
    preview->setFixedHeight(m_previewEnlarged ? bigHeight() : small);
    // Only the minimum height is animated; the connection below sets the maximum to the same value
    // at each step. With both limits moving together the height stays exact, as setFixedHeight
    // left it. The animation is a child of the preview and goes with it.
    auto *anim = new QPropertyAnimation(preview, "minimumHeight", preview);
    anim->setDuration(300);
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    connect(anim, &QPropertyAnimation::valueChanged, preview,
            [preview](const QVariant &v) { preview->setMaximumHeight(v.toInt()); });
    preview->setOnClick([this, preview, anim, bigHeight] {
        m_previewEnlarged = !m_previewEnlarged;
        // Stopping first and starting from the present height lets a click in mid-movement turn
        // back smoothly: caught at 460 on the way to 720, the preview shrinks from 460 to 200
        // without a jump.
        anim->stop();
        anim->setStartValue(preview->height());
        anim->setEndValue(m_previewEnlarged ? bigHeight() : small);
        anim->start();
    });
    auto *change = new QPushButton(L("更换背景", "Change background"), preview);
    change->setObjectName(QStringLiteral("roleEditorChangeBackground"));
    QColor tint = AppTheme::colors().primary;
    tint.setAlphaF(0.8);
    // HexArgb is needed to carry the 0.8 opacity into the style sheet, since the default form of
    // name() leaves the alpha out.
    change->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 6px 12px; }")
            .arg(tint.name(QColor::HexArgb), AppTheme::colors().onPrimary.name()));
    // Sized after the style sheet is set, because its padding adds to the size the button needs.
    change->adjustSize();
    preview->setCornerWidget(change);
    connect(change, &QPushButton::clicked, this, [this] {
        if (m_handlers.pickBackground) m_handlers.pickBackground();
    });
    layout->addWidget(preview);
}

// Both selectors hand over an optional path, which goes to the state as it is, so an empty
// optional leaves the role without that video.
QWidget *RoleConfigForm::buildVideoBlock() {
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *idle = new VideoSelector(
        m_state.idleVideo, L("站立视频", "Standing video"), [this](std::optional<QString> v) { m_state.idleVideo = v; },
        L("角色站立时的背景视频", "Background video while the role stands"), block);
    idle->setObjectName(QStringLiteral("roleEditorIdleVideo"));
    auto *talking = new VideoSelector(
        m_state.talkingVideo, L("说话视频", "Talking video"),
        [this](std::optional<QString> v) { m_state.talkingVideo = v; },
        L("角色说话时的背景视频", "Background video while the role talks"), block);
    talking->setObjectName(QStringLiteral("roleEditorTalkingVideo"));
    layout->addWidget(idle);
    layout->addWidget(talking);
    return block;
}

// Makes the fold button of a section and also returns it through the out parameter, which must not
// be null. toggled fires for setChecked as well as for clicks, so the given function also runs
// when code opens a section and has to tell the two apart.
QWidget *RoleConfigForm::sectionHeader(const QString &title, std::function<void(bool)> toggle, QToolButton **button) {
    auto *b = new FoldToggle(title, false, this);
    connect(b, &QToolButton::toggled, this, std::move(toggle));
    *button = b;
    return b;
}

QWidget *RoleConfigForm::buildAdvancedSection() {
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sectionHeader(
        L("进阶设置", "Advanced Settings"),
        [this](bool open) {
            // Keeps the button and setAdvancedOpen from calling each other in turn. On a click the
            // flag still differs, so the section opens; when setAdvancedOpen(true) runs first, it
            // has already set the flag, and the toggled signal from its setChecked ends here. The
            // other two sections use the same test.
            if (open != m_advancedOpen) setAdvancedOpen(open);
        },
        &m_advancedButton));
    m_advancedButton->setObjectName(QStringLiteral("roleEditorAdvanced"));
    m_advancedBody = new QWidget(section);
    auto *body = new QVBoxLayout(m_advancedBody);
    body->setContentsMargins(0, 0, 0, 0);
    // Registers each field under the address of its state string, which is how syncFromForm and
    // refreshForm reach these fields without naming them. A text added to this section through
    // this lambda is covered by both.
    auto add = [&](const QString &label, const QString &hint, int lines, QString *target) {
        auto *t = textarea(label, hint, lines, target);
        m_advancedFields[target] = t;
        body->addWidget(t);
    };
    add(L("性格特点 (Personality)", "Personality"), L("请描述角色的性格特点", "Please enter personality"), 3,
        &m_state.personality);
    add(L("场景设定 (Scenario)", "Scenario"),
        L("请描述角色所处的场景。注意：启用事件书时，场景设定将被忽略",
          "Describe the scene the role is in. Note: with an event book on, the scenario is ignored"),
        3, &m_state.scenario);
    add(L("对话示例 (Message Example)", "Message example"), L("请输入对话示例", "Enter example dialogues"), 5,
        &m_state.mesExample);
    add(L("角色提示词 (System Prompt)", "Role system prompt"), L("请输入角色提示词", "Enter the role's system prompt"),
        5, &m_state.systemPrompt);
    add(L("历史记录后指令 (Post History Instructions)", "Post-history instructions"),
        L("请输入历史记录后指令", "Enter the instructions that follow the chat history"), 3,
        &m_state.postHistoryInstructions);

    auto *greetHead = new QHBoxLayout;
    auto *greetTitle = new QLabel(L("备选问候语 (Alternate Greetings)", "Alternate greetings"), m_advancedBody);
    greetTitle->setWordWrap(true);
    auto *addGreeting = new QToolButton(m_advancedBody);
    addGreeting->setObjectName(QStringLiteral("roleEditorAddGreeting"));
    addGreeting->setIcon(AppIcons::feather(QStringLiteral("plus"), AppTheme::colors().onSurface));
    addGreeting->setToolTip(L("添加备选问候语", "Add Alternate Greeting"));
    addGreeting->setAutoRaise(true);
    greetHead->addWidget(greetTitle, 1);
    greetHead->addWidget(addGreeting);
    body->addLayout(greetHead);
    connect(addGreeting, &QToolButton::clicked, this, [this] { addAlternateGreeting(); });
    // The cards get a host of their own, so rebuildGreetings can empty it without touching the
    // fields above and below.
    m_greetingHost = new QWidget(m_advancedBody);
    m_greetingLayout = new QVBoxLayout(m_greetingHost);
    m_greetingLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_greetingHost);
    add(L("创作者笔记 (creator_notes)", "Creator Notes (creator_notes)"),
        L("请输入创作者笔记，用于记录角色的创作背景、设计思路等信息",
          "Please enter creator notes to record the character's creative background, design ideas, and other information"),
        3, &m_state.creatorNotes);
    // Needs the host and its layout from above, so it can't run earlier.
    rebuildGreetings();
    // The section is only hidden, not left unbuilt, so its fields can be read and filled while it
    // is folded.
    m_advancedBody->setVisible(false);
    layout->addWidget(m_advancedBody);
    return section;
}

// Throws the present cards away and makes new ones from the state. Text that stands only in a card
// would be lost, so callers that keep the list run syncFromForm first.
void RoleConfigForm::rebuildGreetings() {
    while (QLayoutItem *item = m_greetingLayout->takeAt(0)) {
        // Deleted later because a click on a card's remove button, or on the add button of the
        // empty list, leads here; deleting at once would destroy the button while its own signal
        // is still running.
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    // The old fields are about to go; left in the list, they would be read by the next
    // syncFromForm and put old texts over the new ones.
    m_greetingFields.clear();
    if (m_state.greetings.isEmpty()) {
        auto *empty = new QLabel(L("暂无备选问候语", "No alternate greetings"), m_greetingHost);
        empty->setObjectName(QStringLiteral("roleEditorNoGreetings"));
        auto *add = new QPushButton(L("添加备选问候语", "Add Alternate Greeting"), m_greetingHost);
        add->setObjectName(QStringLiteral("roleEditorAddGreetingButton"));
        connect(add, &QPushButton::clicked, this, [this] { addAlternateGreeting(); });
        m_greetingLayout->addWidget(empty, 0, Qt::AlignHCenter);
        m_greetingLayout->addWidget(add, 0, Qt::AlignHCenter);
        return;
    }
    for (int i = 0; i < m_state.greetings.size(); ++i) {
        auto *card = new QFrame(m_greetingHost);
        card->setObjectName(QStringLiteral("roleEditorGreetingCard"));
        // The selector with the object name limits the background to the card itself; without it
        // the style would pass on to the label, the button and the text field inside.
        card->setStyleSheet(QStringLiteral("#roleEditorGreetingCard { background: %1; border-radius: 8px; }")
                                .arg(AppTheme::colors().surfaceContainerHigh.name()));
        auto *cl = new QVBoxLayout(card);
        auto *head = new QHBoxLayout;
        head->addWidget(new QLabel(L("备选问候语 ", "Alternate Greeting ") + QString::number(i + 1), card), 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("roleEditorRemoveGreeting"));
        remove->setIcon(AppIcons::feather(QStringLiteral("trash-2"), AppTheme::colors().error));
        remove->setToolTip(L("删除备选问候语", "Delete Alternate Greeting"));
        remove->setAutoRaise(true);
        head->addWidget(remove);
        cl->addLayout(head);
        auto *field = new LongTextEdit(m_state.greetings[i], card);
        field->setPlaceholderText(L("请输入备选问候语", "Please enter alternate greeting"));
        limitLines(field, 3);
        cl->addWidget(field);
        m_greetingFields << field;
        // The field writes to its position in the list. An old card can outlive a removal until
        // the event loop deletes it: after three greetings become two, the third card still holds
        // index 2, and the test stops it from writing past the end.
        connect(field, &QPlainTextEdit::textChanged, this, [this, i, field] {
            if (i < m_state.greetings.size()) m_state.greetings[i] = field->longText();
        });
        // The captured index stays right because a removal rebuilds all cards: when the second of
        // A, B, C goes, C gets a new card with index 1.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeAlternateGreeting(i); });
        m_greetingLayout->addWidget(card);
    }
}

// Makes only the header and an empty body; rebuildKnowledgeContent fills the body when the section
// is opened.
QWidget *RoleConfigForm::buildKnowledgeSection() {
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sectionHeader(
        L("知识库设置", "Knowledge settings"),
        [this](bool open) {
            if (open != m_knowledgeOpen) setKnowledgeOpen(open);
        },
        &m_knowledgeButton));
    m_knowledgeButton->setObjectName(QStringLiteral("roleEditorKnowledge"));
    m_knowledgeBody = new QWidget(section);
    new QVBoxLayout(m_knowledgeBody);
    m_knowledgeBody->layout()->setContentsMargins(0, 0, 0, 0);
    m_knowledgeBody->setVisible(false);
    layout->addWidget(m_knowledgeBody);
    return section;
}

// Builds the content anew from the state, for example after another group was chosen. It does
// nothing while the section is closed, since opening it builds the content anyway.
void RoleConfigForm::rebuildKnowledgeContent() {
    if (!m_knowledgeOpen) return;
    // The recall field is about to be deleted, so its text is saved to the state, from which the
    // new field takes it.
    syncFromForm();
    // This delete takes effect at once, with all child widgets, so the method must not be called
    // straight from a signal or callback of one of them.
    if (m_knowledgeContent) delete m_knowledgeContent.data();
    auto *content = new QWidget(m_knowledgeBody);
    m_knowledgeContent = content;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    m_thresholdLine = new QLabel(
        L("相似度查询阈值: ", "Similarity threshold: ") + thresholdTwoDecimals(m_state.similarityThreshold), content);
    m_thresholdLine->setObjectName(QStringLiteral("roleEditorThreshold"));
    layout->addWidget(m_thresholdLine);
    QPointer<QLabel> line = m_thresholdLine;
    // The slider owns no value: each new one is handed back so it shows it.
    auto holder = std::make_shared<QPointer<EnhancedSlider>>();
    // The callback has to reach the slider, but the slider can only be made from the options that
    // contain the callback. The shared holder solves this: it is empty here, is filled once the
    // slider exists, and is tested before use. The guarded pointers also turn null if the widgets
    // are deleted.
    auto s = SliderOptions::share(m_state.similarityThreshold, 0, 1, 20, 0.05, [this, line, holder](double v) {
        m_state.similarityThreshold = v;
        if (line) line->setText(L("相似度查询阈值: ", "Similarity threshold: ") + thresholdTwoDecimals(v));
        if (*holder) (*holder)->setValue(v, thresholdTwoDecimals(v));
    });
    s.label = thresholdTwoDecimals(m_state.similarityThreshold);
    auto *slider = new EnhancedSlider(s, content);
    slider->setObjectName(QStringLiteral("roleEditorThresholdSlider"));
    *holder = slider;
    layout->addWidget(slider);
    layout->addWidget(
        smallNote(L("值越高要求相似度越高，召回内容越少",
                    "The higher the value, the higher the similarity threshold, the less content is recalled"),
                  content));
    layout->addWidget(fieldLabel(L("最大召回条数", "Max recall count"), content));
    m_maxRecall = new QLineEdit(m_state.maxRecallCount, content);
    m_maxRecall->setObjectName(QStringLiteral("roleEditorMaxRecall"));
    m_maxRecall->setPlaceholderText(L("请输入最大召回条数", "Please enter max recall count"));
    // Only a hint for on-screen keyboards: other characters can still be typed or pasted. The
    // state therefore keeps the count as text, and validate judges it.
    m_maxRecall->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_maxRecall, &QLineEdit::textEdited, this, [this](const QString &t) { m_state.maxRecallCount = t; });
    layout->addWidget(m_maxRecall);
    // Each rebuild makes a new, hidden label, so an earlier message is gone until the next
    // validate.
    m_maxRecallError = errorLabel(content);
    m_maxRecallError->setObjectName(QStringLiteral("roleEditorMaxRecallError"));
    layout->addWidget(m_maxRecallError);
    layout->addWidget(smallNote(L("数值越大召回内容越多，可能影响响应速度",
                                  "The larger the value, the more content is recalled, which may affect response speed"),
                                content));
    auto *heading = new QLabel(L("选择启用的知识库:", "Select enabled knowledge books: "), content);
    heading->setWordWrap(true);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    const QStringList groups = m_state.knowledgeGroups();
    // With fewer than two groups there is nothing to choose between, so the selector is left out.
    if (groups.size() >= 2) {
        GroupSelector::Options g;
        g.groups = groups;
        g.selectedGroup = m_state.selectedGroup;
        g.insets = QMargins(0, 4, 0, 4);
        g.onGroupSelected = [this](const QString &group) {
            m_state.selectedGroup = group;
            // The rebuild deletes the very selector whose callback is running, so it waits for the
            // next turn of the event loop. With the form as context the call is dropped if the
            // form is gone by then.
            QTimer::singleShot(0, this, [this] { rebuildKnowledgeContent(); });
        };
        m_groupSelector = new GroupSelector(g, content);
        m_groupSelector->setObjectName(QStringLiteral("roleEditorGroups"));
        layout->addWidget(m_groupSelector);
    }
    m_bookRows = new QWidget(content);
    m_bookRows->setObjectName(QStringLiteral("roleEditorBooks"));
    new QVBoxLayout(m_bookRows);
    m_bookRows->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bookRows);
    rebuildBookRows();
    // When the section opens, its body is already visible, and a widget created under a visible
    // parent stays hidden until it is shown. Adding it to the layout takes care of that.
    m_knowledgeBody->layout()->addWidget(content);
}

void RoleConfigForm::rebuildBookRows() {
    QLayout *layout = m_bookRows->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const std::vector<Json> books = m_state.filteredKnowledgeBooks();
    // Two cases end up empty and get different texts: no book is offered at all, or books exist
    // but the chosen group has none.
    if (books.empty()) {
        auto *none = new QLabel(
            m_state.offeredKnowledgeBooks.empty()
                ? L("暂无可用知识库，请先在设置中添加并将其设为启用状态", "No available knowledge books set first")
                : L("当前分组没有知识库", "Current group has no knowledge books"),
            m_bookRows);
        none->setObjectName(QStringLiteral("roleEditorNoBooks"));
        none->setWordWrap(true);
        layout->addWidget(none);
        return;
    }
    for (const Json &book : books) {
        const QString fileName = RoleRecord::text(book, "fileName");
        const QString group = RoleRecord::text(book, "group");
        auto *row = new QWidget(m_bookRows);
        auto *rl = new QVBoxLayout(row);
        rl->setContentsMargins(0, 2, 0, 2);
        auto *tick = new QCheckBox(fileName, row);
        tick->setObjectName(QStringLiteral("roleEditorBook"));
        // Books are told apart by file name. The ticks live in the state, not in the rows, so a
        // book ticked in one group stays enabled while another group is shown.
        tick->setChecked(m_state.enabledKnowledgeBooks.contains(fileName));
        rl->addWidget(tick);
        if (!group.isEmpty()) {
            auto *g = smallNote(group, row);
            // The left margin of 24 pixels sets the group name under the book's name rather than
            // under the tick box.
            g->setContentsMargins(24, 0, 0, 0);
            rl->addWidget(g);
        }
        // Connected only after the starting tick was set, so showing the list changes nothing in
        // the state. The file name is captured by copy because the list of books ends with this
        // method.
        connect(tick, &QCheckBox::toggled, this,
                [this, fileName](bool on) { m_state.setKnowledgeBookEnabled(fileName, on); });
        layout->addWidget(row);
    }
}

QWidget *RoleConfigForm::buildRegexSection() {
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sectionHeader(
        L("正则处理设置", "Regex Processing Settings"),
        [this](bool open) {
            if (open != m_regexOpen) setRegexOpen(open);
        },
        &m_regexButton));
    m_regexButton->setObjectName(QStringLiteral("roleEditorRegex"));
    m_regexBody = new QWidget(section);
    auto *body = new QVBoxLayout(m_regexBody);
    body->setContentsMargins(0, 0, 0, 0);
    RegexRulesWidget::Options o;
    o.scripts = QList<RegexScript>(m_state.regexRules.begin(), m_state.regexRules.end());
    o.regexEnabled = m_state.regexEnabled;
    // A change goes to the state first, then back to the widget so that it shows the new rules,
    // and last to auto-save, which would otherwise work from the old rules. Unlike the text
    // fields, this section asks for a save at each change.
    o.onScriptsChanged = [this](const QList<RegexScript> &scripts) {
        m_state.setRegexRules(std::vector<RegexScript>(scripts.begin(), scripts.end()));
        if (m_regexWidget) m_regexWidget->setScripts(scripts);
        if (m_handlers.autoSave) m_handlers.autoSave();
    };
    o.onRegexEnabledChanged = [this](bool enabled) {
        m_state.regexEnabled = enabled;
        if (m_regexWidget) m_regexWidget->setRegexEnabled(enabled);
        if (m_handlers.autoSave) m_handlers.autoSave();
    };
    m_regexWidget = new RegexRulesWidget(o, m_regexBody);
    m_regexWidget->setObjectName(QStringLiteral("roleEditorRegexRules"));
    body->addWidget(m_regexWidget);
    m_regexBody->setVisible(false);
    layout->addWidget(m_regexBody);
    return section;
}

void RoleConfigForm::setAdvancedOpen(bool open) {
    // The flag must be set before setChecked, whose toggled signal compares against it; otherwise
    // the header's function would call this method again.
    m_advancedOpen = open;
    m_advancedBody->setVisible(open);
    m_advancedButton->setChecked(open);
}

// Reads the form first, because closing deletes the recall field. The state then holds all that is
// needed to build the section again at the next opening.
void RoleConfigForm::setKnowledgeOpen(bool open) {
    syncFromForm();
    m_knowledgeOpen = open;
    m_knowledgeBody->setVisible(open);
    m_knowledgeButton->setChecked(open);
    if (open) {
        // Runs after the flag is set, since rebuildKnowledgeContent returns at once while the
        // section counts as closed. Calling this with true on an open section builds its content
        // afresh.
        rebuildKnowledgeContent();
    } else if (m_knowledgeContent) {
        delete m_knowledgeContent.data();
    }
}

void RoleConfigForm::setRegexOpen(bool open) {
    m_regexOpen = open;
    m_regexBody->setVisible(open);
    m_regexButton->setChecked(open);
}

// Form to state, for the text fields only; the slider, ticks, selectors and speech settings write
// theirs on change. After code has put new texts into the state, refreshForm must run before this,
// or the old texts on screen overwrite the new ones.
void RoleConfigForm::syncFromForm() {
    m_state.name = m_name->text();
    m_state.desp = m_desp->text();
    m_state.firstMessage = m_firstMessage->longText();
    for (auto &[target, field] : m_advancedFields) *target = field->text();
    // The cards and the list can differ in length when the state was changed but the cards weren't
    // rebuilt yet, so the loop ends at the shorter of the two.
    for (int i = 0; i < m_greetingFields.size() && i < m_state.greetings.size(); ++i)
        m_state.greetings[i] = m_greetingFields[i]->longText();
    // The recall field exists only while the knowledge section is open; otherwise the value in the
    // state stands.
    if (m_maxRecall) m_state.maxRecallCount = m_maxRecall->text();
}

// State to form, the reverse of syncFromForm: what stands in these fields is replaced without
// being read first.
void RoleConfigForm::refreshForm() {
    m_name->setText(m_state.name);
    m_desp->setText(m_state.desp);
    m_firstMessage->setLongText(m_state.firstMessage);
    // The state may have gained or lost its avatar along with the texts. Only the note is updated
    // here; the picture itself is refreshAvatar's task.
    refreshAvatarNote();
    for (auto &[target, field] : m_advancedFields) field->setText(*target);
    rebuildGreetings();
}

// --- greetings ---

void RoleConfigForm::addAlternateGreeting(const QString &text) {
    syncFromForm();
    m_state.addAlternateGreeting(text);
    rebuildGreetings();
}

void RoleConfigForm::removeAlternateGreeting(int index) {
    // Must come before the removal, while cards and list still match. With A, B, C and the second
    // removed, reading the cards afterwards would write A and B over the remaining A and C, and C
    // would be lost.
    syncFromForm();
    m_state.removeAlternateGreeting(index);
    rebuildGreetings();
}

// No syncFromForm here or in the string variant: the whole list is replaced, so the texts in the
// old cards no longer count.
void RoleConfigForm::setAlternateGreetingsFromList(const QStringList &list) {
    m_state.setAlternateGreetingsFromList(list);
    rebuildGreetings();
}

void RoleConfigForm::setAlternateGreetingsFromString(const QString &text) {
    m_state.setAlternateGreetingsFromString(text);
    rebuildGreetings();
}

// --- checks ---

bool RoleConfigForm::validate() {
    // From now on a missing avatar is pointed out. It shows only as the note and doesn't make the
    // result false, so the caller has to check for the avatar itself.
    m_saveTried = true;
    refreshAvatarNote();
    bool ok = true;
    // The checks read the state, not the fields, and rely on it being up to date. Both run even if
    // the first fails, so that all messages appear together.
    const auto nameError = RoleRecord::nameError(m_state.name);
    m_nameError->setText(nameError.value_or(QString()));
    m_nameError->setVisible(nameError.has_value());
    ok = ok && !nameError;
    // The count is checked only while its section is open, because the field and its message label
    // don't exist otherwise.
    if (m_knowledgeOpen && m_maxRecall) {
        const auto recallError = RoleRecord::maxRecallError(m_state.maxRecallCount);
        m_maxRecallError->setText(recallError.value_or(QString()));
        m_maxRecallError->setVisible(recallError.has_value());
        ok = ok && !recallError;
    }
    return ok;
}

// isHidden looks at the label's own flag. isVisible would also be false when the form or its
// window isn't shown, and the message would be missed.
QString RoleConfigForm::nameMessage() const { return m_nameError->isHidden() ? QString() : m_nameError->text(); }

// Gives an empty string when there is no label or no error; the extra test is needed because the
// label is part of the knowledge content.
QString RoleConfigForm::maxRecallMessage() const {
    return m_maxRecallError && !m_maxRecallError->isHidden() ? m_maxRecallError->text() : QString();
}
