/*
 * Shows and edits the basic settings of one chat. The host's model is the single source of truth:
 * input handlers write to the model or the host, and refresh() copies the state back into the
 * widgets, rebuilding a picker only when its list or selection changed. Editors for roles, masks
 * and API configurations open through registered functions, and their callbacks update the model
 * and then save through storage. These callbacks can outlive the tab, so they guard it with a
 * QPointer and hold the storage themselves.
 */
#include "pages/chat_settings/ChatBasicTab.h"

#include "core/FireAndForget.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatSelectionPicker.h"
#include "pages/chat_settings/ChatSettingsHost.h"
#include "pages/chat_settings/ChatSwitchRow.h"
#include "services/chat_settings/ChatSettingsData.h"
#include "services/storage/StorageService.h"
#include "utils/chat_settings/ChatSettingsKeys.h"
#include "widgets/dialogs/TypedConfirmDialog.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/SliderOptions.h"
#include "widgets/layout/FormScreen.h"
#include "widgets/navigation/ChatSettingsOpeners.h"
#include "widgets/navigation/FeatureOpeners.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Fingerprint of a picker's content, compared in refreshPickers(). The leading digit keeps
// "nothing selected" apart from an empty id: no selection ends in "0", an empty id in "1", and the
// id "7" in "17".
QString signature(const Json &list, const std::optional<QString> &selected) {
    return dumpJson(list) + QLatin1Char('\n') + (selected ? QStringLiteral("1") + *selected : QStringLiteral("0"));
}

// The label starts hidden and takes no room in the layout until validateLimits() has a message for
// it.
QLabel *errorLabel(QWidget *parent, const QString &name) {
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setStyleSheet(QStringLiteral("color: %1; font-size: 11pt;").arg(AppTheme::colors().error.name()));
    l->hide();
    return l;
}

} // namespace

// Builds the widgets without the chat's values and does not call refresh() itself, so the tab
// shows the model's state only after a first refresh(). The host is kept as a plain pointer and
// has to outlive the tab's use of it.
ChatBasicTab::ChatBasicTab(ChatSettingsHost *page, QWidget *parent) : QWidget(parent), m_page(page) {
    setObjectName(QStringLiteral("BasicTab"));
    const auto &colors = AppTheme::colors();
    const FormScreen::Body scrolled = FormScreen::scrollPage(this, 12, QStringLiteral("BasicTabScroll"));
    QWidget *body = scrolled.widget;
    QVBoxLayout *column = scrolled.column;

    // The id line, selectable, scrolling sideways when it is wide.
    auto *idScroll = new QScrollArea(body);
    idScroll->setWidgetResizable(true);
    idScroll->setFrameShape(QFrame::NoFrame);
    idScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    idScroll->setFixedHeight(32);
    m_idLabel = new QLabel(idScroll);
    m_idLabel->setObjectName(QStringLiteral("ConversationId"));
    // The id is shown literally; with automatic format detection, characters that look like markup
    // could be rendered instead.
    m_idLabel->setTextFormat(Qt::PlainText);
    m_idLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_idLabel->setStyleSheet(QStringLiteral("color: %1;").arg(colors.onSurfaceVariant.name()));
    idScroll->setWidget(m_idLabel);
    column->addWidget(idScroll);

    const QString maskUnavailable = L("面具编辑尚不可用", "The mask editor is not available yet");
    ChatSelectionPicker::Options role;
    role.name = QStringLiteral("RolePicker");
    role.label = L("选择角色（可选）", "Select role (optional)");
    role.addTip = L("添加角色", "Add role");
    role.editTip = L("编辑角色", "Edit role");
    role.withAvatar = true;
    role.onAdd = [this] { showAddRoleDialog(); };
    role.onEdit = [this] { showEditRoleDialog(); };
    role.onTap = [this](const QString &id) {
        // The order matters: the model takes the tap first, refresh() then rebuilds the picker
        // because the selected id is part of its signature, and the scroll waits for the next turn
        // of the event loop, when the new items can be laid out. With the tab as context, the
        // timer's call is dropped if the tab is destroyed before it. The mask and API pickers work
        // the same way.
        m_page->model().tapRole(id);
        refresh();
        QTimer::singleShot(0, this, [this] { m_rolePicker->scrollSelectedIntoView(); });
    };
    m_rolePicker = new ChatSelectionPicker(role, body);
    column->addWidget(m_rolePicker);

    ChatSelectionPicker::Options mask;
    mask.name = QStringLiteral("MaskPicker");
    mask.label = L("选择面具（可选）", "Select mask (optional)");
    mask.addTip = L("添加面具", "Add Mask");
    mask.editTip = L("编辑面具", "Edit Mask");
    mask.withAvatar = true;
    // The mask editor is optional. Without one, the add and edit handlers stay unset and the
    // picker has just the unavailable tip to go by. The test runs once, here, so an editor
    // registered later does not reach a tab that is already built.
    if (ChatSettingsOpeners::maskEditor()) {
        mask.onAdd = [this] { showAddMaskDialog(); };
        mask.onEdit = [this] { showEditMaskDialog(); };
    }
    mask.unavailableTip = maskUnavailable;
    mask.onTap = [this](const QString &id) {
        m_page->model().tapMask(id);
        refresh();
        QTimer::singleShot(0, this, [this] { m_maskPicker->scrollSelectedIntoView(); });
    };
    m_maskPicker = new ChatSelectionPicker(mask, body);
    column->addWidget(m_maskPicker);

    ChatSelectionPicker::Options api;
    api.name = QStringLiteral("ApiPicker");
    api.label = L("选择API配置（必选）", "Select API configuration (required)");
    api.addTip = L("添加API", "Add API");
    api.editTip = L("编辑API", "Edit API");
    api.onAdd = [this] { showAddApiDialog(); };
    api.onEdit = [this] { showEditApiDialog(); };
    api.onTap = [this](const QString &id) {
        m_page->model().tapApi(id);
        refresh();
        QTimer::singleShot(0, this, [this] { m_apiPicker->scrollSelectedIntoView(); });
    };
    m_apiPicker = new ChatSelectionPicker(api, body);
    column->addWidget(m_apiPicker);

    auto *titleLabel = new QLabel(L("对话标题", "Chat title"), body);
    column->addWidget(titleLabel);
    m_title = new QLineEdit(body);
    m_title->setObjectName(QStringLiteral("ChatTitleField"));
    m_title->setPlaceholderText(L("请输入对话标题", "Please enter chat title"));
    titleLabel->setBuddy(m_title);
    // textEdited fires for the user's typing but not for setText(), so the text that refresh()
    // puts into the field is not written back to the model. The two limit fields rely on the same
    // difference.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &t) { m_page->model().setTitle(t); });
    column->addWidget(m_title);

    m_rolePlay = new ChatSwitchRow(
        QStringLiteral("RolePlaySwitch"),
        [this](bool on) {
            m_page->model().setRolePlay(on);
            refresh();
        },
        body);
    m_rolePlay->setTexts(
        L("角色扮演模式", "Role play mode"),
        L("开启后AI将扮演所选角色进行对话", "After enabling, AI will play the selected role in the conversation"));
    column->addWidget(m_rolePlay);
    // No refresh() follows this change, because no other widget in the tab depends on
    // stream_enabled.
    m_stream = new ChatSwitchRow(
        QStringLiteral("StreamSwitch"), [this](bool on) { m_page->setValue(QStringLiteral("stream_enabled"), on); },
        body);
    m_stream->setTexts(
        L("启用流式输出", "Enable stream output"),
        L("开启后AI将逐字输出对话内容", "After enabling, AI will output the conversation content word by word"));
    column->addWidget(m_stream);
    m_autoSpeech = new ChatSwitchRow(
        QStringLiteral("AutoSpeechSwitch"),
        [this](bool on) {
            // A toggle is stored only while speech is available. refresh() runs in both cases, so
            // a switch flipped without a usable role and API goes back to off.
            if (m_page->model().autoSpeechAvailable()) m_page->setValue(QStringLiteral("auto_speech_enabled"), on);
            refresh();
        },
        body);
    column->addWidget(m_autoSpeech);

    // The caption above its slider, so the row fits a narrow window.
    auto *knowledgeCaption = new QLabel(L("知识库引用对话条数：", "Knowledge base reference count: "), body);
    knowledgeCaption->setWordWrap(true);
    column->addWidget(knowledgeCaption);
    auto *knowledgeRow = new QHBoxLayout();
    auto k = SliderOptions::count(0, 0, 20, [this](double v) {
        // The slider works in doubles and the setting is an integer, so the fraction is cut off
        // and not rounded: 7.9 is stored as 7.
        m_page->setValue(QStringLiteral("recent_history_count"), int64_t(std::trunc(v)));
        refresh();
    });
    k.label = QStringLiteral("0");
    m_knowledge = new EnhancedSlider(k, body);
    m_knowledge->setObjectName(QStringLiteral("KnowledgeReferenceSlider"));
    knowledgeRow->addWidget(m_knowledge, 1);
    m_knowledgeCount = new QLabel(body);
    m_knowledgeCount->setObjectName(QStringLiteral("KnowledgeReferenceCount"));
    knowledgeRow->addWidget(m_knowledgeCount);
    column->addLayout(knowledgeRow);
    m_knowledgeLine = new QLabel(body);
    m_knowledgeLine->setObjectName(QStringLiteral("KnowledgeReferenceLine"));
    m_knowledgeLine->setWordWrap(true);
    m_knowledgeLine->setStyleSheet(QStringLiteral("color: %1; font-size: 11pt;").arg(colors.onSurfaceVariant.name()));
    column->addWidget(m_knowledgeLine);

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    m_override = new ChatSwitchRow(
        QStringLiteral("OverrideSwitch"),
        [this](bool on) {
            m_page->setValue(QStringLiteral("override_global_settings"), on);
            refresh();
        },
        body);
    m_override->setTexts(
        L("独立聊天设置", "Independent Chat Settings"),
        L("启用后将使用下方设置，否则使用全局设置", "When enabled, use settings below; otherwise use global settings"));
    column->addWidget(m_override);
    m_limits = new QWidget(body);
    auto *limits = new QVBoxLayout(m_limits);
    limits->setContentsMargins(0, 0, 0, 0);
    // Builds one labelled limit row and returns its field. The error label is handed back through
    // the reference parameter, which lets each call fill a member of its own. An empty suffix adds
    // no unit label, as happens for the history count in English, where the unit text is "".
    const auto limitField = [this, limits](const QString &name, const QString &label, const QString &hint,
                                           const QString &suffix, QLabel *&error) {
        auto *l = new QLabel(label, m_limits);
        limits->addWidget(l);
        auto *row = new QHBoxLayout();
        auto *field = new QLineEdit(m_limits);
        field->setObjectName(name);
        field->setPlaceholderText(hint);
        // This only suggests a digit layout to on-screen keyboards and filters nothing. Other
        // characters can still arrive, so the raw text goes to the model, whose messages
        // validateLimits() displays.
        field->setInputMethodHints(Qt::ImhDigitsOnly);
        l->setBuddy(field);
        row->addWidget(field, 1);
        if (!suffix.isEmpty()) row->addWidget(new QLabel(suffix, m_limits));
        limits->addLayout(row);
        error = errorLabel(m_limits, name + QStringLiteral("Error"));
        limits->addWidget(error);
        return field;
    };
    m_maxTokens = limitField(QStringLiteral("MaxTokensField"), L("对话最大上行字数", "Conversation Max Tokens"),
                             L("设置此对话的最大上行字数（默认使用全局设置）",
                               "Set max tokens for this conversation (default uses global settings)"),
                             QStringLiteral("tokens"), m_maxTokensError);
    m_historyCount = limitField(QStringLiteral("HistoryCountField"), L("对话历史消息条数", "Conversation History Count"),
                                L("设置此对话的历史消息条数（默认使用全局设置）",
                                  "Set history count for this conversation (default uses global settings)"),
                                L("条", ""), m_historyCountError);
    connect(m_maxTokens, &QLineEdit::textEdited, this, [this](const QString &t) { m_page->model().setMaxTokensText(t); });
    connect(m_historyCount, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_page->model().setHistoryCountText(t); });
    column->addWidget(m_limits);

    m_reset = new QPushButton(L("重新初始化聊天", "Reinitialize chat"), body);
    m_reset->setObjectName(QStringLiteral("ReinitializeChat"));
    connect(m_reset, &QPushButton::clicked, this, [this] { showResetDialog(); });
    column->addWidget(m_reset, 0, Qt::AlignLeft);
    column->addStretch(1);
}

// Compares signatures so that setItems() runs only when a list or its selection differs from what
// was last shown; refresh() is called after nearly every edit and would otherwise rebuild three
// pickers each time. Empty role and mask lists hide their pickers, while the API picker's
// visibility is left alone.
void ChatBasicTab::refreshPickers() {
    const ChatSettingsModel &model = m_page->model();
    const QString roles = signature(model.roles(), model.selectedRoleId());
    if (roles != m_roleSignature) {
        m_roleSignature = roles;
        m_rolePicker->setItems(model.roles(), model.selectedRoleId());
    }
    m_rolePicker->setVisible(!model.roles().empty());
    const QString masks = signature(model.masks(), model.selectedMaskId());
    if (masks != m_maskSignature) {
        m_maskSignature = masks;
        m_maskPicker->setItems(model.masks(), model.selectedMaskId());
    }
    m_maskPicker->setVisible(!model.masks().empty());
    const QString apis = signature(model.apis(), model.selectedApiId());
    if (apis != m_apiSignature) {
        m_apiSignature = apis;
        m_apiPicker->setItems(model.apis(), model.selectedApiId());
    }
}

// Copies the model's whole state into the widgets and can be called again at no cost to what the
// user is typing. Call it after any model change that this tab displays.
void ChatBasicTab::refresh() {
    const ChatSettingsModel &model = m_page->model();
    m_idLabel->setText(L("当前对话ID：", "Conversation ID: ") + model.chatId());
    refreshPickers();
    // setText() moves the cursor to the end and clears the field's undo history, even for equal
    // text. Skipping it when nothing differs lets the user keep typing in the middle of a title.
    // The limit fields below are compared for the same reason.
    if (m_title->text() != model.title()) m_title->setText(model.title());
    m_rolePlay->setChecked(model.flag(QStringLiteral("role_play_enabled")));
    m_stream->setChecked(model.flag(QStringLiteral("stream_enabled")));
    const bool speech = model.autoSpeechAvailable();
    m_autoSpeech->setSwitchEnabled(speech);
    // A stored "on" is displayed as off while speech is unavailable. The stored value is not
    // changed here, so the switch shows it again once a suitable role and API are selected.
    m_autoSpeech->setChecked(speech && model.flag(QStringLiteral("auto_speech_enabled")));
    m_autoSpeech->setTexts(L("自动语音播放", "Auto speech"),
                           speech
                               ? L("开启后AI回复将自动播放语音", "After enabling, AI will automatically play the voice")
                               : L("需要选择有语音配置的角色和支持语音的API",
                                   "You need to select a role with voice configuration and an API that supports voice"));
    const qint64 count = model.integer(QStringLiteral("recent_history_count"));
    m_knowledge->setValue(double(count), QString::number(count));
    m_knowledgeCount->setText(QString::number(count));
    // Zero gets a sentence of its own; a count of 5 reads "Reference recent 5 history conversation
    // messages".
    m_knowledgeLine->setText(count != 0
                                 ? L(QStringLiteral("引用最近 %1 条历史对话消息").arg(count),
                                     QStringLiteral("Reference recent %1 history conversation messages").arg(count))
                                 : L("不引用历史对话消息", "No reference history message"));
    const bool overrideOn = model.flag(QStringLiteral("override_global_settings"));
    m_override->setChecked(overrideOn);
    m_limits->setVisible(overrideOn);
    if (m_maxTokens->text() != model.maxTokensText()) m_maxTokens->setText(model.maxTokensText());
    if (m_historyCount->text() != model.historyCountText()) m_historyCount->setText(model.historyCountText());
}

// Fetches both messages before showing either, so two bad fields are marked together. An empty
// message means the field is valid and hides its label, which also clears an error left from an
// earlier call. Returns true only if both are empty.
bool ChatBasicTab::validateLimits() {
    const ChatSettingsModel &model = m_page->model();
    const QString tokens = model.maxTokensMessage();
    const QString history = model.historyCountMessage();
    m_maxTokensError->setText(tokens);
    m_maxTokensError->setVisible(!tokens.isEmpty());
    m_historyCountError->setText(history);
    m_historyCountError->setVisible(!history.isEmpty());
    return tokens.isEmpty() && history.isEmpty();
}

void ChatBasicTab::scrollSelectedIntoView() {
    m_rolePicker->scrollSelectedIntoView();
    m_maskPicker->scrollSelectedIntoView();
    m_apiPicker->scrollSelectedIntoView();
}

void ChatBasicTab::showAddRoleDialog() {
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    const FeatureOpeners::RoleEditor &editor = FeatureOpeners::roleEditor();
    if (!editor) return;
    // The callback may run after this tab is gone, so it captures a guarded pointer to the tab and
    // its own share of the storage.
    editor(this, std::nullopt, [self, storage](const Json &role) {
        if (self) {
            self->m_page->model().putAddedRole(role);
            self->refresh();
        }
        // Saving stands outside the check on purpose: a closed tab skips the model and widget
        // update, but the new role is still stored. The other editor callbacks in this file keep
        // the same split.
        fireAndForget(ChatSettingsData::storeAddedRole(storage, role));
    });
}

void ChatBasicTab::showEditRoleDialog() {
    const FeatureOpeners::RoleEditor &editor = FeatureOpeners::roleEditor();
    const Json *role = m_page->model().selectedRole();
    // Editing needs both an editor and a selected role; selectedRole() gives null when there is
    // none, and the call then does nothing.
    if (!editor || !role) return;
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    editor(this, *role, [self, storage](const Json &edited) {
        if (self) {
            self->m_page->model().putEditedRole(edited);
            self->refresh();
        }
        fireAndForget(ChatSettingsData::storeEditedRole(storage, edited));
    });
}

void ChatBasicTab::showAddMaskDialog() {
    const auto &editor = ChatSettingsOpeners::maskEditor();
    if (!editor) return;
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    editor(this, std::nullopt, [self, storage](const Json &mask) {
        if (self) {
            self->m_page->model().putAddedMask(mask);
            self->refresh();
        }
        fireAndForget(ChatSettingsData::storeAddedMask(storage, mask));
    });
}

void ChatBasicTab::showEditMaskDialog() {
    const auto &editor = ChatSettingsOpeners::maskEditor();
    const Json *mask = m_page->model().selectedMask();
    if (!editor || !mask) return;
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    // The id is taken when the editor opens. Saving therefore refers to the mask that was being
    // edited, even if the selection has moved on by the time the callback runs.
    const QString selected = m_page->model().selectedMaskId().value_or(QString());
    editor(this, *mask, [self, storage, selected](const Json &edited) {
        if (self) {
            self->m_page->model().putEditedMask(edited);
            self->refresh();
        }
        fireAndForget(ChatSettingsData::storeEditedMask(storage, selected, edited));
    });
}

void ChatBasicTab::showAddApiDialog() { openApiDialog(Json(), false); }

void ChatBasicTab::showEditApiDialog() {
    const Json *api = m_page->model().selectedApi();
    if (!api) return;
    openApiDialog(*api, true);
}

// Opens the API editor for adding or editing, one at a time: while m_apiDialog is set, a further
// request is ignored. The editing flag travels into the callback, so the model and the storage are
// both told whether the record is new or changed.
void ChatBasicTab::openApiDialog(const Json &config, bool editing) {
    const FeatureOpeners::ApiEditor &editor = FeatureOpeners::apiEditor();
    if (m_apiDialog || !editor) return;
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    // Stays empty when adding, so duplication is offered to the editor only for a configuration
    // that already exists.
    FeatureOpeners::RecordFn onDuplicate;
    if (editing)
        onDuplicate = [self](const Json &record) {
            if (self) fireAndForget(self->onApiDuplicate(record));
        };
    QDialog *dialog = editor(
        this, editing ? config : Json(),
        [self, storage, editing](const Json &record) {
            if (self) {
                self->m_page->model().putApi(record, editing);
                self->refresh();
            }
            fireAndForget(ChatSettingsData::storeApi(storage, record, editing));
        },
        std::move(onDuplicate));
    if (!dialog) return;
    m_apiDialog = dialog;
    // finished is emitted for acceptance and rejection alike, so the list is read again from
    // storage however the dialog was closed.
    connect(dialog, &QDialog::finished, this, [self] {
        if (self) fireAndForget(self->reloadApiConfigs());
    });
}

// Replaces the open editor with one for the fresh copy: close, reload, select the copy, then edit
// it. The reload comes before the selection so that the model's list can already contain the copy.
// The record is taken by value because the coroutine outlives the callback that supplied it.
QCoro::Task<> ChatBasicTab::onApiDuplicate(Json record) {
    QPointer<ChatBasicTab> self(this);
    if (m_apiDialog) {
        m_apiDialog->reject(); // its close runs a reload as well
        m_apiDialog = nullptr; // deleted later; the copy's editor may open before that
    }
    co_await reloadApiConfigs();
    // The tab may have been destroyed during the await, so the guard is tested before any member
    // is used again.
    if (!self) co_return;
    m_page->model().selectApi(ChatSettingsKeys::idOf(record));
    refresh();
    // Opens the editor on a later turn of the event loop, after this coroutine's work is done.
    // showEditApiDialog() takes whatever is selected then, which is why selectApi() has to come
    // first.
    QTimer::singleShot(0, this, [self] {
        if (self) self->showEditApiDialog();
    });
}

// Replaces the model's API list with the stored one. The model is touched only after the read
// succeeded, so a failure leaves the old list in place and shows a toast. The exception ends here,
// and an awaiting caller resumes normally.
QCoro::Task<> ChatBasicTab::reloadApiConfigs() {
    QPointer<ChatBasicTab> self(this);
    const std::shared_ptr<StorageService> storage = m_page->storage();
    try {
        Json list = co_await ChatSettingsData::reloadApiConfigs(storage);
        if (!self) co_return;
        m_page->model().setApis(std::move(list));
        refresh();
    } catch (const std::exception &e) {
        if (self) ToastUtils::showError(QString::fromUtf8(e.what()));
    }
}

// Asks for a typed word before resetting the conversation, and the reset itself is left to the
// host.
void ChatBasicTab::showResetDialog() {
    TypedConfirmDialog::Options o;
    o.name = QStringLiteral("ResetChatDialog");
    o.title = L("确认重置", "Confirm Reset");
    o.lines = {L("请输入\"reset\"以确认重置对话：", "Please enter \"reset\" to confirm reset conversation: ")};
    o.hint = L("请输入\"reset\"", "Please enter 'reset'");
    // The word is the same in both languages. The prompt and the hint spell it out in their own
    // text, so all of them have to change together.
    o.word = QStringLiteral("reset");
    o.wrongWord = L("输入不正确", "Input incorrect");
    o.yesText = L("重置", "Reset");
    o.fieldName = QStringLiteral("ResetChatField");
    o.noName = QStringLiteral("ResetChatCancel");
    o.yesName = QStringLiteral("ResetChatConfirm");
    QPointer<ChatBasicTab> self(this);
    // The confirmation arrives later through this callback; if the tab is gone by then, no reset
    // happens.
    TypedConfirmDialog::open(this, o, [self] {
        if (self) self->m_page->resetConversation();
    });
}
