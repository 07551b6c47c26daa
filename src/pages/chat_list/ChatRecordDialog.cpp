/*
 * Builds the new-conversation form, fills it from storage and turns the answers into a stored
 * record. Widget handlers write into m_choices; sync() then carries the state of m_choices back to
 * the chips, switches, slider and headings. The constructor shows the form with empty lists, and
 * initServices() loads them and rebuilds the chips once the storage reads have come back. Saving
 * runs through submit() and handleSubmit(), closing through finish(), which reports the result
 * once before the dialog goes away. Both coroutines hold a QPointer to the dialog, because it can
 * be destroyed while they wait.
 */
#include "pages/chat_list/ChatRecordDialog.h"

#include "core/FireAndForget.h"
#include "core/Uuid.h"
#include "l10n/AppLocalizations.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/input/ChoiceChip.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/input/TextareaWithFullScreen.h"
#include "widgets/layout/FlowLayout.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace {

// Reads a text field leniently: a record that is no object, a missing key and a value that is no
// string each give an empty string instead of a JSON exception.
QString textOf(const Json &record, const char *key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

QLabel *heading(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-weight: bold;"));
    return l;
}

QLabel *note(QWidget *parent) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::colors().onSurfaceVariant.name()));
    return l;
}

// takeAt(0) hands over the layout item but not its widget, so both are deleted here. The widgets
// go at once, which leaves dangling pointers in the matching chip list until rebuildChips() clears
// it.
void clearGrid(QLayout *grid) {
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// Rounds to whole percent for display: 62.4 becomes "62%". The stored ratio keeps its fraction.
QString ratioText(double ratio) { return QString::number(qRound(ratio)) + QStringLiteral("%"); }

} // namespace

ChatRecordDialog::ChatRecordDialog(OnSubmit onSubmit, std::optional<QString> roleId, QWidget *parent)
    : FormScreen({.title = L("新建对话", "New conversation"),
                  .lead = PageBar::Lead::Close,
                  .leadName = QStringLiteral("CloseButton"),
                  .spacing = 12},
                 parent),
      m_onSubmit(std::move(onSubmit)) {
    setObjectName(QStringLiteral("ChatRecordDialog"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    m_close = bar()->leadButton();
    m_close->setIcon(AppIcons::material(QStringLiteral("close"), AppTheme::colors().onSurface));
    m_save = saveButton();
    connect(this, &FormScreen::leaveRequested, this, &ChatRecordDialog::cancel);
    connect(this, &FormScreen::saveRequested, this, &ChatRecordDialog::submit);
    QWidget *body = this->body();
    QVBoxLayout *column = this->column();

    // Chips flow in lines as wide as their names; one wider than a line takes the line and
    // ends its name in "…".
    const auto section = [&](QLabel *&head, QWidget *&box, FlowLayout *&grid) {
        // head, box and grid are references to the member pointers, so each call both creates the
        // widgets and fills in the three members that rebuildChips(), sync() and retranslate() use
        // later.
        box = new QWidget(body);
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        head = ::heading(box);
        v->addWidget(head);
        auto *chips = new QWidget(box);
        grid = new FlowLayout(chips);
        grid->setContentsMargins(0, 0, 0, 0);
        v->addWidget(chips);
        column->addWidget(box);
    };
    section(m_rolesHeading, m_rolesBox, m_rolesGrid);
    section(m_masksHeading, m_masksBox, m_masksGrid);
    section(m_apisHeading, m_apisBox, m_apisGrid);

    TextareaWithFullScreen::Options promptOptions;
    promptOptions.labelText = L("对话提示词（可选）", "System prompt (optional)");
    promptOptions.hintText = L("在本对话中生效的系统提示词", "System prompt that takes effect in this conversation");
    promptOptions.maxLines = 3;
    // Typing goes straight into the choices without sync(), as no other widget depends on the
    // prompt.
    promptOptions.onChanged = [this](const QString &text) { m_choices.chatPrompt = text; };
    m_prompt = new TextareaWithFullScreen(promptOptions, body);
    m_prompt->setObjectName(QStringLiteral("ChatPromptField"));
    column->addWidget(m_prompt);

    m_rolePlay = new QCheckBox(body);
    m_rolePlay->setObjectName(QStringLiteral("RolePlaySwitch"));
    // The comparison skips a toggle that matches the choices already. A real change needs sync(),
    // because setRolePlay() may alter more than the switch itself shows.
    connect(m_rolePlay, &QCheckBox::toggled, this, [this](bool on) {
        if (on == m_choices.rolePlayEnabled) return;
        m_choices.setRolePlay(on);
        sync();
    });
    column->addWidget(m_rolePlay);

    // Holds the settings that apply outside group mode; sync() hides the whole box in group mode
    // and shows m_groupNote in its place.
    m_singleBox = new QWidget(body);
    auto *single = new QVBoxLayout(m_singleBox);
    single->setContentsMargins(0, 0, 0, 0);
    m_newTopic = new QCheckBox(m_singleBox);
    m_newTopic->setObjectName(QStringLiteral("NewTopicSwitch"));
    connect(m_newTopic, &QCheckBox::toggled, this, [this](bool on) { m_choices.allowNewTopic = on; });
    m_newTopicNote = note(m_singleBox);
    m_memory = new QCheckBox(m_singleBox);
    m_memory->setObjectName(QStringLiteral("MemorySwitch"));
    connect(m_memory, &QCheckBox::toggled, this, [this](bool on) { m_choices.longTermMemoryEnabled = on; });
    m_memoryNote = note(m_singleBox);
    auto *ratioRow = new QHBoxLayout;
    m_ratioHeading = ::heading(m_singleBox);
    m_ratioValue = new QLabel(m_singleBox);
    ratioRow->addWidget(m_ratioHeading, 1);
    ratioRow->addWidget(m_ratioValue);
    // Dragging stores the raw value, and sync() then refreshes the percentage label, the slider's
    // own text and the note below it.
    m_slider = new EnhancedSlider(SliderOptions::count(50, 10, 100,
                                                       [this](double v) {
                                                           m_choices.chatDisplayRatio = v;
                                                           sync();
                                                       }),
                                  m_singleBox);
    m_slider->setObjectName(QStringLiteral("RatioSlider"));
    m_ratioNote = note(m_singleBox);
    single->addWidget(m_newTopic);
    single->addWidget(m_newTopicNote);
    single->addWidget(m_memory);
    single->addWidget(m_memoryNote);
    single->addLayout(ratioRow);
    single->addWidget(m_slider);
    single->addWidget(m_ratioNote);
    column->addWidget(m_singleBox);

    m_groupNote = note(body);
    m_groupNote->setObjectName(QStringLiteral("GroupNote"));
    column->addWidget(m_groupNote);
    column->addStretch(1);

    auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &ChatRecordDialog::cancel);
    // With this context Esc works only while the dialog or one of its children has the focus,
    // which is why open() gives the dialog the focus.
    esc->setContext(Qt::WidgetWithChildrenShortcut);

    // Texts, chips and states are first set from the empty choices, so the form is complete before
    // the lists arrive. Loading comes last because initServices() ends in rebuildChips() and
    // sync(), which need every widget to exist.
    retranslate();
    rebuildChips();
    sync();
    fireAndForget(initServices(std::move(roleId)));
}

// Covers a dialog destroyed without finish(), for example together with its parent. The result
// "none" and the signal are still delivered, so a caller waiting in ask() goes on instead of
// hanging. After finish() the flag is set and nothing is sent twice.
ChatRecordDialog::~ChatRecordDialog() {
    if (!m_finished) {
        m_finished = true;
        if (m_onFinished) m_onFinished(std::nullopt);
        emit finished();
    }
}

// The returned pointer is not owning: the dialog is removed by the navigator's pop or, as a window
// of its own, when it closes. Callers that keep it need a QPointer.
ChatRecordDialog *ChatRecordDialog::open(OnSubmit onSubmit, std::optional<QString> roleId) {
    auto *dialog = new ChatRecordDialog(std::move(onSubmit), std::move(roleId));
    if (AppNavigator *nav = AppNavigator::root()) {
        nav->push(dialog, QStringLiteral("ChatRecordDialog"));
    } else {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->resize(720, 900);
        dialog->show();
    }
    dialog->setFocus();
    return dialog;
}

QCoro::Task<std::optional<Json>> ChatRecordDialog::ask(std::optional<QString> roleId) {
    // The result lives in shared memory, held by both this coroutine and the callback, since the
    // dialog may already be gone when the wait ends.
    auto result = std::make_shared<std::optional<Json>>();
    ChatRecordDialog *dialog = open(nullptr, std::move(roleId));
    // Set after open() returns, which is early enough as no user input is handled in between.
    // finish() and the destructor call it before they emit finished(), so the result is in place
    // when the coroutine resumes.
    dialog->m_onFinished = [result](const std::optional<Json> &record) { *result = record; };
    co_await qCoro(dialog, &ChatRecordDialog::finished);
    std::optional<Json> out = *result;
    co_return out;
}

// Reads the lists one after another and applies them in a single step, so the form never shows
// half of them. An exception from any read but the last one ends the coroutine before load(), and
// m_loaded stays false.
QCoro::Task<> ChatRecordDialog::initServices(std::optional<QString> roleId) {
    QPointer<ChatRecordDialog> self(this);
    StorageService storage(Preferences::instance());
    Json roles = co_await storage.lists().getRoleConfigs();
    Json masks = co_await storage.lists().getMaskConfigs();
    Json apis = co_await storage.apiConfigs().getApiConfigs();
    const bool group = co_await storage.settings().getGroupChatEnabled();
    std::optional<Json> defaults;
    // Display defaults are optional: a failed read is logged and load() gets an empty value.
    try {
        defaults = co_await storage.settings().getDefaultDisplaySettings();
    } catch (const std::exception &e) {
        qWarning().noquote() << "New chat - the display defaults cannot be read:" << e.what();
    }
    // The dialog may have been closed during one of the waits; no member may be touched before
    // this check.
    if (!self) co_return;
    m_choices.load(std::move(roles), std::move(masks), std::move(apis), group, roleId, defaults);
    m_loaded = true;
    rebuildChips();
    sync();
}

// A QCoro task runs at once up to its first wait, so m_saving is set before this returns and a
// second press is turned away by the guard.
void ChatRecordDialog::submit() {
    if (m_saving || m_finished) return;
    fireAndForget(handleSubmit());
}

void ChatRecordDialog::cancel() {
    // Closing during a save would report "none" although the record may be stored a moment later,
    // so the request is dropped until the save ends.
    if (m_saving) return;
    finish(std::nullopt);
}

// Builds and stores the record, then reports it. Errors are caught so that the flag and the button
// are restored first: a missing API configuration gives a warning, any other failure is rethrown
// at the end. In both cases the dialog stays open for another try.
QCoro::Task<> ChatRecordDialog::handleSubmit() {
    QPointer<ChatRecordDialog> self(this);
    m_saving = true;
    m_save->setEnabled(false);
    std::exception_ptr failure;
    std::optional<Json> stored;
    try {
        StorageService storage(Preferences::instance());
        std::optional<Json> defaults;
        try {
            defaults = co_await storage.settings().getDefaultDisplaySettings();
        } catch (const std::exception &e) {
            qWarning().noquote() << "New chat - the display defaults cannot be read:" << e.what();
        }
        // m_choices is read below, so the dialog has to be alive after the wait for the defaults.
        if (!self) co_return;
        NewChatEnvironment env;
        env.nowMicros = Clock::nowMicros();
        env.id = uuidV4();
        env.chinese = T::current().isChinese();
        env.displayDefaults = defaults;
        Json record = NewChatRecord::build(m_choices, env);
        co_await ChatMetaManager::instance().addChatRecord(record);
        // Reached only when storing did not throw, so a filled "stored" means the record was
        // saved.
        stored = std::move(record);
    } catch (const NoApiConfigurationError &) {
        ToastUtils::showWarning(NewChatRecord::noApiConfigurationText());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_saving = false;
    m_save->setEnabled(true);
    if (stored) {
        if (m_onSubmit) m_onSubmit(*stored);
        // The callback is the caller's code and may have destroyed the dialog, hence the second
        // look at self.
        if (self) finish(std::move(stored));
        co_return;
    }
    // A storing failure reaches the application's error report; the dialog stays open.
    if (failure) std::rethrow_exception(failure);
}

// The one way to close with a result. The flag is set before the callback and the signal run, so a
// nested call from either returns at once and the destructor stays silent. Listeners are told
// while the dialog still exists.
void ChatRecordDialog::finish(std::optional<Json> record) {
    if (m_finished) return;
    m_finished = true;
    if (m_onFinished) m_onFinished(record);
    emit finished();
    AppNavigator *nav = AppNavigator::of(this);
    // Popping is right only while this page is on top; otherwise another page would be removed. In
    // that case, or without a navigator, the dialog hides and deletes itself later, since its own
    // code is still running.
    if (nav && nav->currentPage() == this) {
        nav->pop();
    } else {
        hide();
        deleteLater();
    }
}

// Recreates the chips from the lists in m_choices. They come up without their checked state, so
// sync() has to follow, as it does in the constructor and in initServices().
void ChatRecordDialog::rebuildChips() {
    clearGrid(m_rolesGrid);
    clearGrid(m_masksGrid);
    clearGrid(m_apisGrid);
    // One grid of chips per kind; a click toggles (or, for the API, selects) that id.
    auto fill = [this](const Json &items, bool withAvatar, const QString &prefix, FlowLayout *grid,
                       QList<QPushButton *> &chips, void (NewChatChoices::*pick)(const QString &)) {
        chips.clear();
        for (const Json &item : items) {
            const QString id = textOf(item, "id");
            auto *b = new ChoiceChip(textOf(item, "name"),
                                     withAvatar ? std::optional<QString>(textOf(item, "avatar")) : std::nullopt,
                                     grid->parentWidget());
            // The object name carries the id: a role with id "7" becomes "RoleChip_7", and sync()
            // cuts the prefix off again to find it.
            b->setObjectName(prefix + id);
            // Connected to clicked, not toggled: setChecked() in sync() does not emit clicked, so
            // refreshing the chips cannot pick anything.
            connect(b, &QPushButton::clicked, this, [this, id, pick] {
                (m_choices.*pick)(id);
                sync();
            });
            grid->addWidget(b);
            chips << b;
        }
    };
    fill(m_choices.roles, true, QStringLiteral("RoleChip_"), m_rolesGrid, m_roleChips, &NewChatChoices::toggleRole);
    fill(m_choices.masks, true, QStringLiteral("MaskChip_"), m_masksGrid, m_maskChips, &NewChatChoices::toggleMask);
    fill(m_choices.apis, false, QStringLiteral("ApiChip_"), m_apisGrid, m_apiChips, &NewChatChoices::selectApi);
}

// Brings the widgets in line with m_choices; call it after every change that other widgets depend
// on. It reads the choices and leaves them unchanged.
void ChatRecordDialog::sync() {
    const NewChatChoices &c = m_choices;
    for (QPushButton *b : m_roleChips) b->setChecked(c.isRoleSelected(b->objectName().mid(int(qstrlen("RoleChip_")))));
    for (QPushButton *b : m_maskChips)
        b->setChecked(c.selectedMaskId == b->objectName().mid(int(qstrlen("MaskChip_"))));
    for (QPushButton *b : m_apiChips) b->setChecked(c.selectedApiId == b->objectName().mid(int(qstrlen("ApiChip_"))));
    m_rolesBox->setVisible(!c.roles.empty());
    m_masksBox->setVisible(!c.masks.empty());
    const bool group = c.groupMode();
    // Role play is offered for a chosen role outside group mode; without a role there is nothing
    // to play.
    m_rolePlay->setVisible(!group && !c.selectedRoleIds.isEmpty());
    {
        // setChecked() emits toggled on a change, which would run the handlers, and with them a
        // nested sync(), in the middle of this update.
        const QSignalBlocker b1(m_rolePlay), b2(m_newTopic), b3(m_memory);
        m_rolePlay->setChecked(c.rolePlayEnabled);
        m_newTopic->setChecked(c.allowNewTopic);
        m_memory->setChecked(c.longTermMemoryEnabled);
    }
    m_singleBox->setVisible(!group);
    m_groupNote->setVisible(group);
    m_slider->setValue(c.chatDisplayRatio, ratioText(c.chatDisplayRatio));
    // Comes along on every sync because the role heading, the ratio label and the ratio note
    // depend on the choices as well as on the language.
    retranslate();
}

// Sets the texts again in the current language; runs from the constructor, from sync() and on a
// language change.
void ChatRecordDialog::retranslate() {
    const NewChatChoices &c = m_choices;
    bar()->setTitle(L("新建对话", "New conversation"));
    m_save->setText(L("保存", "Save"));
    m_close->setToolTip(L("关闭", "Close"));
    const int n = int(c.selectedRoleIds.size());
    // Three headings: group chat switched off allows a single role; group mode shows the count, so
    // 3 selected roles give "selected 3 people"; otherwise one or several may be picked.
    if (!c.groupChatEnabled) m_rolesHeading->setText(L("选择角色（单选）", "Select roles (single)"));
    else if (c.groupMode())
        m_rolesHeading->setText(L(QStringLiteral("选择群聊角色（已选择%1个，群聊模式）").arg(n),
                                  QStringLiteral("Select group chat roles (selected %1 people, group chat mode)").arg(n)));
    else m_rolesHeading->setText(L("选择角色（单选或多选）", "Select roles (single or multi)"));
    m_masksHeading->setText(L("选择面具（可选）", "Select mask (optional)"));
    m_apisHeading->setText(L("选择API配置（必选）", "Select API configuration (required)"));
    m_rolePlay->setText(L("角色扮演模式", "Role play mode"));
    m_newTopic->setText(L("显示新话题按钮", "Show new topic button"));
    m_newTopicNote->setText(L("开启后在输入框左侧显示按钮",
                              "After enabling, a button will be displayed on the left side of the input box"));
    m_memory->setText(L("开启长期记忆", "Enable long-term memory"));
    m_memoryNote->setText(
        L("开启后AI将记住之前的对话内容", "After enabling, AI will remember the previous conversation content"));
    m_ratioHeading->setText(L("聊天显示比例", "Chat display ratio"));
    m_ratioValue->setText(ratioText(c.chatDisplayRatio));
    // The rounded value decides the wording, so 99.6 already reads as the full screen, while 62.4
    // gives "62%".
    const int ratio = qRound(c.chatDisplayRatio);
    m_ratioNote->setText(ratio == 100 ? L("聊天占据全部屏幕空间", "Chat occupies all screen space")
                                      : L(QStringLiteral("聊天占据 %1% 的屏幕空间").arg(ratio),
                                          QStringLiteral("Chat occupies %1% of the screen space").arg(ratio)));
    m_groupNote->setText(L("群聊模式已自动开启全屏显示，关闭长期记忆",
                           "Group chat mode has automatically enabled full screen display, closed long term memory"));
}

void ChatRecordDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    FormScreen::changeEvent(event);
}
