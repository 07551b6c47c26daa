// Registry, statics, screen, set-up and tear-down of the chat page; the message window
// (notices of the message manager, first load, the loading cover), greetings, edits, deletes,
// reset, read-aloud and the app bar's commands.

#include "pages/chat_page/ChatDetailPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_page/ChatAppBar.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/chat_page/ChatGreetingPanel.h"
#include "pages/chat_page/ChatInputArea.h"
#include "pages/chat_page/ChatMessageArea.h"
#include "pages/chat_page/ChatScrollButton.h"
#include "pages/chat_page/EditMessageDialog.h"
#include "platform/FilePicker.h"
#include "platform/Preferences.h"
#include "services/chat/messages/ChatMetaManager.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/ChatConversationEdits.h"
#include "services/chat/page/ChatGreetings.h"
#include "services/chat/page/ChatPageLayout.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/page/ChatPageSwitches.h"
#include "services/chat/page/ChatScrollRules.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "services/chat/pipeline/ChatPipelineStores.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/storage/StorageService.h"
#include "utils/filters/StatusBarExtractor.h"
#include "utils/prompts/ThinkingLog.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/dialogs/DialogAwait.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/progress/Spinner.h"
#include "widgets/toast/ToastUtils.h"

#include <QDataStream>
#include <QDebug>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The scroll button's distance from the page's right edge.
constexpr int kScrollButtonRight = 8;

// Accepts a non-empty string alone. A record such as {"id": 7} gives nullopt, as do a missing id
// and a value that is not an object; nothing is converted.
std::optional<QString> validId(const Json &record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return toQString(it->get<std::string>());
}

// A value of another type counts as absent: "true" as a string, or 1, gives the fallback.
bool recordBool(const Json &record, const char *key, bool fallback) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Returns a copy, so the caller may replace the record afterwards. A missing key or a value that
// is not an array gives an empty list.
std::vector<Json> listOf(const Json &record, const char *key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return {};
    return std::vector<Json>(it->begin(), it->end());
}

// The status bar shows the fields of the last shown message alone.
Json statusBarFieldsOf(const Json &lastShown) {
    // The extractor takes a list of messages, so the one message is wrapped in an array.
    Json tail = Json::array();
    tail.push_back(lastShown);
    return StatusBarExtractor::extractFromMessages(tail);
}

// The loading cover: black at 80 % with a white progress ring in the centre.
class LoadingCover : public QWidget {
public:
    explicit LoadingCover(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("loadingCover"));
        auto *v = new QVBoxLayout(this);
        v->addStretch(1);
        v->addWidget(new Spinner(36, 4, Qt::white, this), 0, Qt::AlignHCenter);
        v->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 204));
    }
};

} // namespace

// ---------------------------------------------------------------- registry and statics

ChatDetailPage *ChatDetailPage::open(const Json &chatRecord, QWidget *host) {
    // One page exists per chat id. If the chat is already open, its page is returned unchanged:
    // the record and host passed in are then not used.
    const auto id = validId(chatRecord);
    if (!id) {
        ToastUtils::showError(L("无法打开对话：对话ID无效", "Cannot open chat: invalid chat id"));
        return nullptr;
    }
    if (ChatDetailPage *page = instanceFor(*id)) return page;
    auto *page = new ChatDetailPage(chatRecord, host);
    OpenChats::add(*id, page, page);
    return page;
}

// Gives null when the page registered for the id is not a ChatDetailPage.
ChatDetailPage *ChatDetailPage::instanceFor(const QString &chatId) {
    return qobject_cast<ChatDetailPage *>(OpenChats::pageOf(chatId));
}

void ChatDetailPage::refreshFromPanel() { update(); }

// One static shared by the pages of the process. While it is empty, editMessage() asks through the
// real dialog.
ChatDetailPage::EditPrompt &ChatDetailPage::editPromptHook() {
    static EditPrompt prompt;
    return prompt;
}

void ChatDetailPage::setEditPromptForTests(EditPrompt prompt) { editPromptHook() = std::move(prompt); }

// ---------------------------------------------------------------- construction

ChatDetailPage::ChatDetailPage(const Json &chatRecord, QWidget *host) : QWidget(host) {
    setObjectName(QStringLiteral("chatDetailPage"));
    // open() has already refused records without a valid id; built directly from such a record,
    // the page would run with an empty id.
    m_chatId = validId(chatRecord).value_or(QString());
    ensureLinks();
    // A manager made here starts its first load now: the set-up shows that window.
    m_madeManager = !MessageManager::existing(m_chatId);
    // existing() has to be asked before this call, because afterwards a manager is there for the
    // id either way. initializeMessageLoading() uses the answer to choose between announcing and
    // reloading.
    m_messageManager = MessageManager::instance(m_chatId);
    m_settings.chatRecord = chatRecord;
    // Until the services are set up and the record's switches are read.
    m_settings.pinnedButtons = ChatCommands::defaultPinned();
    // The split of the record from the first layout on: the message list is built at the
    // height it opens with.
    m_chatDisplayRatio = ChatPageLayout::displayRatio(chatRecord);
    // m_busy goes to the pipeline here and is read back by updateAppBar() and updateInputBox(),
    // both of which buildScreen() calls, so the pipeline has to exist before the screen.
    m_pipeline = makeChatPipeline(chatRecord, m_messageManager, Preferences::instance(), m_busy);
    handOverSettings();
    setFocusPolicy(Qt::StrongFocus);
    buildScreen();
}

// The last chance for the tear-down; its flag makes this a no-op if it has already run.
ChatDetailPage::~ChatDetailPage() { tearDown(); }

// Creates the widgets and wires their signals, but loads nothing: that waits for setUp() on the
// first show. The background, column, app bar, scroll button and cover are direct children of the
// page without a layout, so layoutLayers() has to place and stack them.
void ChatDetailPage::buildScreen() {
    m_backgroundHost = new QWidget(this);
    m_backgroundHost->setObjectName(QStringLiteral("backgroundHost"));
    // The background is decoration and must not take clicks.
    m_backgroundHost->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("mainColumn"));
    auto *v = new QVBoxLayout(m_column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_blankArea = new QWidget(m_column);
    m_blankArea->setObjectName(QStringLiteral("blankArea"));
    // The blank area is a plain QWidget without a click signal, so its releases are caught in
    // eventFilter().
    m_blankArea->installEventFilter(this);
    m_model = new ChatMessageModel(this);
    m_messageArea = new ChatMessageArea(m_column);
    m_messageArea->setMessageManager(m_messageManager);
    m_messageArea->list()->setModel(m_model);
    m_messageArea->setFadeBackdrop(m_backgroundHost);
    connect(m_messageArea, &ChatMessageArea::rowsRequested, this, &ChatDetailPage::buildMessagesList);
    connect(m_messageArea, &ChatMessageArea::initialScrollFinished, this, [this] {
        // The regular end of the loading state. refreshWindow() may lift the cover earlier, when
        // the window's size allows it to be revealed at once.
        m_isInitialLoading = false;
        updateLoadingCover();
    });
    connect(m_messageArea, &ChatMessageArea::scrollButtonChanged, this, &ChatDetailPage::positionScrollButton);
    connect(m_messageArea, &ChatMessageArea::tapped, this, &ChatDetailPage::clearInputFocus);
    m_greetingPanel = new ChatGreetingPanel(m_column);
    connect(m_greetingPanel, &ChatGreetingPanel::greetingPicked, this,
            [this](const QString &text) { fireAndForget(selectAlternateGreeting(text)); });
    m_inputArea = new ChatInputArea(m_column);
    m_inputBox = m_inputArea->inputBox();
    m_messageController = m_inputArea->document();
    connect(m_inputArea, &ChatInputArea::inputRowChanged, this, &ChatDetailPage::updateInputContainerHeight);
    // The order counts: layoutLayers() sets the stretch factors by position, 0 for the blank area
    // and 1 for the message area.
    v->addWidget(m_blankArea);
    v->addWidget(m_messageArea);
    v->addWidget(m_greetingPanel);
    v->addWidget(m_inputArea);

    m_appBar = new ChatAppBar(this);
    // The bar keeps this address, so it sees commands registered later without being told; its
    // buttons still change only with the next updateAppBar().
    m_appBar->setCommandTable(&m_commands);
    connect(m_appBar, &ChatAppBar::backRequested, this, &ChatDetailPage::handleBackClick);
    connect(m_appBar, &ChatAppBar::commandTriggered, this, &ChatDetailPage::runCommand);
    connect(m_appBar, &ChatAppBar::pinToggled, this, [this](const QString &id) { fireAndForget(togglePin(id)); });

    m_scrollButton = new ChatScrollButton(this);
    connect(m_scrollButton, &QToolButton::clicked, m_messageArea, &ChatMessageArea::scrollButtonPressed);

    m_loadingCover = new LoadingCover(this);

    connect(m_inputBox->textEdit(), &QPlainTextEdit::textChanged, this, &ChatDetailPage::onTextChanged);
    connect(&m_backGuard, &ChatBackGuard::armedChanged, this, [this] { update(); });
    updateAppBar();
    updateInputBox();
    layoutLayers();
}

// Safe to repeat at each resize or ratio change, since it derives positions from the current size.
// The raise() calls run from lower to higher: the app bar, the scroll button above it, and the
// loading cover over both.
void ChatDetailPage::layoutLayers() {
    const QRect r = rect();
    m_backgroundHost->setGeometry(r);
    m_column->setGeometry(r);
    m_appBar->setGeometry(0, 0, r.width(), ChatAppBar::kHeight);
    m_loadingCover->setGeometry(r);
    m_appBar->raise();
    m_scrollButton->raise();
    m_loadingCover->raise();
    const ChatPageLayout::Split split = ChatPageLayout::split(m_chatDisplayRatio);
    auto *v = static_cast<QVBoxLayout *>(m_column->layout());
    // A share of zero hides the blank area entirely, so that it takes neither space nor taps.
    m_blankArea->setVisible(split.blank > 0);
    v->setStretch(0, split.blank);
    v->setStretch(1, split.messages);
    positionScrollButton();
}

void ChatDetailPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutLayers();
}

// Can be called freely after a change of settings, commands or busy state, as the bar compares
// before it rebuilds its row.
void ChatDetailPage::updateAppBar() {
    ChatAppBar::State s;
    s.offered = ChatCommands::menuIds(m_settings.chatRecord);
    s.pinned = m_settings.pinnedButtons;
    s.showTopIcons = m_settings.showTopIcons;
    s.requesting = m_busy->requesting();
    m_appBar->setState(s);
}

// Gathers the whole state of the input box and passes it on only when something differs from the
// last time. Callers therefore need not know whether their change matters to the box.
void ChatDetailPage::updateInputBox() {
    const Json &record = m_settings.chatRecord;
    ChatInputBoxState st;
    st.busy = m_busy->processing();
    st.requestRunning = m_busy->requesting();
    st.newTopicSwitch = ChatPageLayout::newTopicSwitch(record);
    st.rolePlaySwitch = ChatPageLayout::rolePlaySwitch(record);
    const std::vector<Json> &window = m_model->window();
    st.noMessages = window.empty();
    st.messageTotal = int(window.size());
    st.suggestionsVisible = m_suggestionsShown;
    st.suggestionsGenerating = m_suggestionsGenerating;
    st.suggestions = m_suggestions;
    st.imageRefs = m_selectedImages;
    st.visionAvailable = ChatPageLayout::hasVisionModel(record);
    st.conciseMode = ChatPageLayout::conciseMode(record);

    // A button is offered when its command is registered; regenerating also needs a message window
    // that allows it. A command that is not offered gets no callback below.
    const bool offersNewTopic = m_commands.hasText(ChatCommands::kNewTopic);
    const bool offersRegenerate = ChatPageLayout::offersRegenerate(window) && m_commands.has(ChatCommands::kRegenerate);
    const bool offersSuggest = m_commands.has(ChatCommands::kSuggest);
    // The callbacks differ only in which are offered: the same state and offers change nothing.
    QByteArray shown;
    {
        QDataStream out(&shown, QIODevice::WriteOnly);
        // The streamed bytes serve as the comparison key. A field added to the state must be added
        // here as well, or a change to it alone would be taken for no change and not reach the
        // box.
        out << st.busy << st.requestRunning << st.newTopicSwitch << st.rolePlaySwitch << st.noMessages
            << st.messageTotal << st.suggestionsGenerating << st.suggestionsVisible << st.suggestions << st.imageRefs
            << st.visionAvailable << st.conciseMode << offersNewTopic << offersRegenerate << offersSuggest;
    }
    if (shown == m_inputBoxShown) return;
    m_inputBoxShown = shown;

    // The callbacks are kept by the input box, so they hold a guarded pointer and do nothing once
    // the page is gone.
    QPointer<ChatDetailPage> self(this);
    ChatInputBoxCallbacks cb;
    if (offersNewTopic) {
        cb.onNewTopic = [self](std::optional<QString> title) {
            if (!self) return;
            // The action is looked up at the time of the click, so one registered anew in the
            // meantime is the one that runs. A missing title becomes an empty string.
            if (const auto action = self->m_commands.textAction(ChatCommands::kNewTopic))
                action(title.value_or(QString()));
        };
    }
    if (offersRegenerate) {
        cb.onRegenerate = [self] {
            if (self) self->m_commands.run(ChatCommands::kRegenerate);
        };
    }
    if (offersSuggest) {
        cb.onSuggest = [self] {
            if (self) self->m_commands.run(ChatCommands::kSuggest);
        };
    }
    cb.onSend = [self] {
        if (self) self->sendMessage();
    };
    cb.onPickSuggestion = [self](const QString &text, bool focus) {
        if (self) self->selectSuggestedReply(text, focus);
    };
    cb.onTextEdited = [self](const QString &) {
        if (self) self->update();
    };
    cb.onPickImages = [self] {
        if (self) self->selectImages();
    };
    cb.onRemoveImage = [self](int index) {
        if (self) self->removeImage(index);
    };
    cb.onStop = [self] {
        // The state shown in the box can lag behind the request, so whether one is still running
        // is checked again at the click.
        if (self && self->m_busy->requesting()) self->abortRequest();
    };
    m_inputBox->setCallbacks(std::move(cb));
    m_inputBox->setState(st);
}

void ChatDetailPage::updateLoadingCover() { m_loadingCover->setVisible(m_isInitialLoading); }

// ---------------------------------------------------------------- scrolling

void ChatDetailPage::setLivePageBar(QWidget *bar) {
    if (m_inputArea) m_inputArea->setLivePageBar(bar);
}

void ChatDetailPage::scrollToBottom() { m_messageArea->scrollToBottom(); }

void ChatDetailPage::scrollToBottomWhenNearBy() { m_messageArea->scrollToBottomWhenNearBy(); }

QCoro::Task<> ChatDetailPage::loadMoreMessages() { return m_messageArea->loadMoreMessages(); }

// Until the input row has been measured, no height is passed and the scroll rules decide without
// it.
int ChatDetailPage::scrollButtonBottomOffset() const {
    std::optional<double> row;
    if (m_inputContainerHeight) row = *m_inputContainerHeight;
    return int(ChatScrollRules::scrollButtonBottom(0, row));
}

// A hidden or unmeasured row counts as 0 and is ignored, so the scroll button keeps its place by
// the last known height. An unchanged height also ends here, which spares a reposition for each
// signal.
void ChatDetailPage::updateInputContainerHeight() {
    const int h = m_inputBox->inputRow()->isVisible() ? m_inputBox->inputRow()->height() : 0;
    if (h <= 0 || m_inputContainerHeight == h || !isMounted()) return;
    m_inputContainerHeight = h;
    positionScrollButton();
}

// x and y are the place of the button while shown; whether it is shown goes along as the second
// argument. The y is measured up from the page's bottom, past the input row.
void ChatDetailPage::positionScrollButton() {
    if (!m_scrollButton) return;
    const int x = width() - kScrollButtonRight - ChatScrollButton::kSize;
    const int shownY = height() - scrollButtonBottomOffset() - ChatScrollButton::kSize;
    m_scrollButton->place(QPoint(x, shownY), m_messageArea->showScrollToBottom());
}

// ---------------------------------------------------------------- set-up

void ChatDetailPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Set-up belongs to the first show alone: hiding and showing the page again does not repeat
    // it, nor does a show after the tear-down.
    if (!m_setUp && !m_tornDown) setUp();
}

// The direct part attaches the view and the features and fills the page from the record. The loads
// started with fireAndForget finish later and in no fixed order, so those that use the page after
// an await check it through a QPointer first and then refresh what they changed.
void ChatDetailPage::setUp() {
    m_setUp = true;
    m_messageArea->setMounted(true);
    QPointer<ChatDetailPage> self(this);
    // The view is attached before the features, so that a feature's factory gets a pipeline that
    // already has its page.
    m_pipeline->attachView(this);
    // The features of every chat page, before anything loads.
    ChatFeatureRegistry::attach(*this, *m_pipeline);
    m_storageService = std::make_unique<StorageService>(Preferences::instance());
    MarkdownBubbleText::clearLivePageCache();

    fireAndForget(refreshConfigCopies());
    applyKnowledgeSettings();
    // applyKnowledgeSettings() changes m_settings without passing it on, so the hand-over has to
    // follow it.
    handOverSettings();
    // The chat's regex rules, once per opening of the page.
    fireAndForget([](std::shared_ptr<ChatPipeline> pipeline) -> QCoro::Task<> {
        // The pipeline is a parameter and not a capture: captures die with the temporary lambda,
        // while parameters live in the coroutine's frame. This way the pipeline also outlasts a
        // page that closes during the load.
        co_await pipeline->loadRegexConfig();
    }(m_pipeline));
    m_showAlternateGreetings = false;
    m_messageArea->setStatusBarEnabled(recordBool(m_settings.chatRecord, "show_status_bar", true));
    m_focusInputAfterSend = recordBool(m_settings.chatRecord, "focus_input_after_send", true);
    m_chatDisplayRatio = ChatPageLayout::displayRatio(m_settings.chatRecord);
    layoutLayers();

    m_alternateGreetings = ChatGreetings::fromChatRecord(m_settings.chatRecord);
    m_greetingPanel->setGreetings(m_alternateGreetings);
    // Put off to the next event loop turn, so the check sees the message window that is filled
    // further down and not an empty one.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isMounted()) self->checkEmptyConversationAndGreetings();
    });

    m_oldMessages = listOf(m_settings.chatRecord, "old_messages");
    // The messages stored in the record are shown first; those of the manager follow through the
    // model's notices.
    m_model->setWindow(listOf(m_settings.chatRecord, "messages"));
    fireAndForget(checkChatHistories());

    if (recordBool(m_settings.chatRecord, "persistent_memory_enabled", false))
        m_messageManager->setPersistentMemoryEnabled();
    // From here on the model follows the manager's notices and the page follows the model.
    m_model->setManager(m_messageManager);
    // Connected after setWindow(), so filling the model from the record does not run
    // onWindowChanged(), and before the loading starts, so that its notices are not missed.
    connect(m_model, &ChatMessageModel::windowChanged, this,
            [this](ChatMessageModel::Change change) { onWindowChanged(int(change)); });
    fireAndForget(initializeMessageLoading());

    m_speechService = ChatPageMedia::createSpeech();
    m_speechService->onPlayingChanged = [self](bool) {
        if (self && self->isMounted()) self->update();
    };
    m_background = ChatPageMedia::createBackground();
    // Forced, because without an active event there may be no image change to set off the first
    // layers.
    applyBackgroundLayers(true);
    fireAndForget(readAutoRewritePref());

    // Services, context settings, the draft and the app bar's settings.
    fireAndForget([](QPointer<ChatDetailPage> page) -> QCoro::Task<> {
        if (!page) co_return;
        try {
            // setUpServices() throws a failure of the pipeline again after it has finished the
            // page's part; it ends here in the log, and the page stays usable.
            co_await page->setUpServices();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat page - setting up the chat services failed:"
                                 << redactSecrets(QString::fromUtf8(e.what()));
        }
    }(self));
    updateAppBar();
    buildMessagesList();
    updateInputBox();

    // The window once more, to the page as set up now; read once in the loading above.
    fireAndForget([](std::shared_ptr<MessageManager> manager) -> QCoro::Task<> {
        co_await manager->announceWindow();
    }(m_messageManager));
    updateLoadingCover();
}

QCoro::Task<> ChatDetailPage::refreshConfigCopies() {
    QPointer<ChatDetailPage> self(this);
    // Copied, because the settings may receive another record while this one is being refreshed.
    const Json record = m_settings.chatRecord;
    const std::optional<Json> stored = co_await ChatConversationEdits::refreshConfigCopies(record);
    // No result means there is nothing to take over, so the page keeps its record and does not
    // redraw.
    if (!self || !stored) co_return;
    self->m_settings.chatRecord = *stored;
    // Must come before loadRegexConfig(), so the pipeline already holds the refreshed record when
    // the rules are loaded.
    self->handOverSettings();
    // Still part of the opening: the rules follow the refreshed configuration copies.
    const std::shared_ptr<ChatPipeline> pipeline = self->m_pipeline;
    co_await pipeline->loadRegexConfig();
    if (!self) co_return;
    self->updateAppBar();
    self->buildMessagesList();
    self->updateInputBox();
}

QCoro::Task<> ChatDetailPage::readAutoRewritePref() {
    // For a chat with the id "42" the key is "chat_42_auto_rewrite"; a preference not yet set
    // reads as off.
    const bool on = Preferences::instance().getBool(QStringLiteral("chat_") + m_chatId + QStringLiteral("_auto_rewrite"),
                                                    false);
    m_settings.autoRewriteEnabled = on;
    handOverSettings();
    // The preference is already applied at this point, and a failing log entry must not stop the
    // set-up.
    try {
        ThinkingLog::log(on ? QStringLiteral("[Rewrite] 自动重写偏好：开启")
                            : QStringLiteral("[Rewrite] 自动重写偏好：关闭"));
    } catch (...) {
    }
    // There is no await in this body; a QCoro task starts at once, so the setting is in place when
    // the call returns.
    co_return;
}

QCoro::Task<> ChatDetailPage::checkChatHistories() {
    QPointer<ChatDetailPage> self(this);
    // A local of the coroutine, so the storage lives until the awaited read is done.
    StorageService storage(Preferences::instance());
    const std::vector<Json> histories = co_await storage.archives().getChatHistories(m_chatId);
    if (!self || !self->isMounted()) co_return;
    self->m_hasChatHistories = !histories.empty();
    self->buildMessagesList();
}

// ---------------------------------------------------------------- tear-down

void ChatDetailPage::tearDown() {
    // Reached from the destructor and possibly earlier; the flag lets the first call do the work
    // and also stops showEvent() from setting the page up again.
    if (m_tornDown) return;
    m_tornDown = true;
    m_messageArea->setMounted(false);
    const QString id = m_chatId;
    // The running request ends as failed; its rollback resumes after the tear-down.
    m_pipeline->dispose();
    // Another page may have been registered under the same id by now; its entry must stay.
    if (OpenChats::pageOf(id) == this || !OpenChats::pageOf(id)) OpenChats::remove(id);
    // The model and the message area let go of the manager before the page gives up its own
    // reference further down.
    m_model->setManager(nullptr);
    if (m_messageManager) MessageManager::releaseInstance(id);
    m_messageArea->setMessageManager(nullptr);
    // A page that was never shown has no speech, background or draft to deal with. Going on would
    // even do harm: its input is empty, and storeDraft() deletes the stored draft for an empty
    // text.
    if (!m_setUp) {
        m_messageManager.reset();
        return;
    }

    if (m_speechService) {
        // Ownership moves into a shared pointer held by the coroutine, so the speech object
        // outlives the page until stop() has ended and dispose() has run.
        std::shared_ptr<ChatSpeech> speech(std::move(m_speechService));
        // Cleared before stopping, so the change to "not playing" no longer calls back into a page
        // that is closing.
        speech->onPlayingChanged = nullptr;
        try {
            fireAndForget([](std::shared_ptr<ChatSpeech> s) -> QCoro::Task<> {
                try {
                    co_await s->stop();
                } catch (const std::exception &e) {
                    qWarning().noquote() << "Chat page - stopping speech failed:"
                                         << redactSecrets(QString::fromUtf8(e.what()));
                }
                s->dispose();
            }(speech));
        } catch (...) {
            // Reached when the coroutine could not even be started; the speech object is still
            // disposed of.
            speech->dispose();
        }
    }
    if (m_background) {
        try {
            m_background->stopVideos();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat page - stopping the background videos failed:" << e.what();
        }
    }

    // The id and the text are handed over by value, so the save can finish after the page is gone.
    fireAndForget(storeDraft(id, inputText()));
    // Gets its own reference to the manager and a copy of the messages for the same reason; the
    // page's reference is dropped on the next line.
    fireAndForget(cleanupEmptyMessages(m_messageManager, m_model->window()));
    m_messageManager.reset();
}

// The saver is shared by the whole process. One that is already registered is kept, so the first
// page installs it and later pages find it there.
void ChatDetailPage::ensureLinks() {
    if (!ChatPipelineLinks::chatRecordSaver()) {
        ChatPipelineLinks::registerChatRecordSaver(
            [](Json record) -> QCoro::Task<> { co_await ChatMetaManager::instance().updateChatRecord(record); });
    }
}

// m_settings is the page's own state, and the pipeline works with what it was last given. Code
// that changes m_settings has to call this afterwards, or the pipeline goes on with the old values
// and listeners of settingsChanged hear nothing.
void ChatDetailPage::handOverSettings() {
    m_pipeline->applySettings(m_settings);
    emit settingsChanged();
}

void ChatDetailPage::updateSettings(ChatPageSettings settings) {
    m_settings = std::move(settings);
    handOverSettings();
}

// The knowledge recall's part of the settings; the caller hands them over.
void ChatDetailPage::applyKnowledgeSettings() {
    const ChatKnowledgeSettings k = ChatKnowledgeSettings::fromChatRecord(m_settings.chatRecord);
    m_knowledge = k;
    m_settings.enabledKnowledgeBooks = k.enabledKnowledgeBooks;
    m_settings.similarityThreshold = k.similarityThreshold;
    m_settings.maxRecallCount = k.maxRecallCount;
    // The search object is made only with an embedding configured. Otherwise it is reset, so a
    // search built from an earlier record is not left in use.
    if (k.embedding) {
        m_settings.vectorSearch = std::make_shared<VectorizationSearch>(k.embedding->apiKey, k.embedding->baseUrl,
                                                                        k.embedding->model);
    } else {
        m_settings.vectorSearch.reset();
    }
}

QCoro::Task<> ChatDetailPage::setUpServices() {
    QPointer<ChatDetailPage> self(this);
    const std::shared_ptr<ChatPipeline> pipeline = m_pipeline;
    // A failure is kept and thrown again at the end, so the record's switches are read and the
    // page is redrawn even if the services did not start. A co_await is not allowed inside a catch
    // block, but the order is what counts here.
    std::exception_ptr failure;
    try {
        co_await pipeline->initServices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && self->isMounted()) {
        // The switches the record keeps; a record without pinned commands gets the default
        // list, stored once.
        if (!ChatPageSwitches::read(self->m_settings.chatRecord, self->m_settings))
            fireAndForget(self->saveDefaultPinned(ChatPageSwitches::withDefaultPinned(self->m_settings.chatRecord)));
        // Follows the reading of the switches above, which writes into m_settings; rebuild() then
        // shows the result.
        self->handOverSettings();
        emit self->livePagesRequested(true);
        emit self->livePagesRequested(false);
        self->rebuild();
    }
    if (failure) std::rethrow_exception(failure);
}

// The record in memory is replaced only after the save has succeeded. A failure is logged and goes
// no further, since nobody awaits this task.
QCoro::Task<> ChatDetailPage::saveDefaultPinned(Json copy) {
    QPointer<ChatDetailPage> self(this);
    const ChatPipelineLinks::ChatRecordSaver saver = ChatPipelineLinks::chatRecordSaver();
    if (!saver) {
        qDebug().noquote() << QStringLiteral("保存默认置顶按钮设置失败: ") + QStringLiteral("no chat record store");
        co_return;
    }
    try {
        co_await saver(copy);
        if (!self) co_return;
        self->m_settings.chatRecord = std::move(copy);
        self->handOverSettings();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("保存默认置顶按钮设置失败: ") + redactSecrets(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- the pipeline's view

void ChatDetailPage::setInputFocused(bool focused) {
    if (focused) {
        m_inputArea->focusInput();
        return;
    }
    {
        // Focus is removed only from a widget inside the input area; a focused widget elsewhere on
        // the page keeps it.
        if (QWidget *f = focusWidget(); f && m_inputArea->isAncestorOf(f)) f->clearFocus();
    }
}

void ChatDetailPage::setActiveEvent(std::optional<Json> event) { m_activeEvent = std::move(event); }

void ChatDetailPage::applyBackgroundLayers(bool force) {
    if (!m_background) return;
    const std::optional<Json> &event = m_activeEvent;
    const QString image = event ? str(*event, "backgroundImage") : QString();
    // rebuild() comes through here often, so the layers are set again only if the event's image
    // has changed or the caller forces it. No event counts as an empty image name.
    if (!force && m_appliedEventImage == image) return;
    m_appliedEventImage = image;
    m_background->setLayers(ChatPageLayout::backgroundLayers(m_settings.chatRecord, event), m_backgroundHost);
}

void ChatDetailPage::setTalking(bool talking) {
    if (!m_background) return;
    const Json &record = m_settings.chatRecord;
    const Json role = record.contains("role") && record["role"].is_object() ? record["role"] : Json::object();
    // Without a talking video in the role the flag stays false, so the background is not switched
    // to a video that does not exist.
    m_isTalkingVideo = talking && !str(role, "talking_video").isEmpty();
    m_background->setTalking(m_isTalkingVideo);
}

// Refreshes the bar, the input box and the background, but not the message rows; a change to what
// the rows show needs buildMessagesList().
void ChatDetailPage::rebuild() {
    if (!isMounted()) return;
    applyBackgroundLayers();
    updateAppBar();
    updateInputBox();
    update();
}

void ChatDetailPage::setSuggestionsShown(bool shown) {
    m_suggestionsShown = shown;
    rebuild();
}

void ChatDetailPage::setHasChatHistories(bool has) {
    // Stored even when the page is not mounted, so that a later build of the list picks it up.
    m_hasChatHistories = has;
    if (isMounted()) buildMessagesList();
}

void ChatDetailPage::setSuggestionState(bool generating, QStringList suggestions) {
    m_suggestionsGenerating = generating;
    m_suggestions = std::move(suggestions);
    if (isMounted()) updateInputBox();
}

void ChatDetailPage::showWarning(const QString &message) { ToastUtils::showWarning(message); }

void ChatDetailPage::showError(const QString &message) { ToastUtils::showError(message); }

void ChatDetailPage::showInfo(const QString &message) { ToastUtils::showInfo(message); }

void ChatDetailPage::sendMessage() {
    // The input is not cleared here: that is left to inputStored(), so the text is still in the
    // box if the message is not accepted.
    fireAndForget(m_pipeline->sendMessage(Outgoing{ChatText::trimmed(inputText()), m_selectedImages, true}));
}

void ChatDetailPage::continueChat() { fireAndForget(m_pipeline->handleContinueChat(m_selectedImages)); }

void ChatDetailPage::abortRequest() { fireAndForget(m_pipeline->abortCurrentRequest()); }

// An empty text deletes the draft instead of saving an empty one. The parameters are values
// because callers start this without waiting, and their own strings may be gone when it resumes.
QCoro::Task<> ChatDetailPage::storeDraft(QString chatId, QString text) {
    StorageService storage(Preferences::instance());
    if (!text.isEmpty()) {
        co_await storage.settings().saveDraftMessage(chatId, text);
    } else {
        co_await storage.settings().deleteDraftMessage(chatId);
    }
}

// Removes replies without content. Messages of the user are left alone even when empty, and one
// without an id is skipped because the store could not find it. The try encloses the loop, so the
// first failure ends the clean-up.
QCoro::Task<> ChatDetailPage::cleanupEmptyMessages(std::shared_ptr<MessageManager> manager, std::vector<Json> messages) {
    if (!manager) co_return;
    try {
        for (const Json &m : messages) {
            if (m.value("role", std::string()) == "user") continue;
            if (!ChatGreetings::contentText(m).isEmpty()) continue;
            if (const auto id = ChatConversationEdits::messageId(m)) co_await manager->deleteMessage(*id);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - removing empty replies failed:"
                             << redactSecrets(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- input

QString ChatDetailPage::inputText() const { return m_inputArea->text(); }

void ChatDetailPage::setInputText(const QString &text) { m_inputArea->setText(text); }

void ChatDetailPage::inputStored() {
    // Setting the text runs onTextChanged() too, which stores the now empty draft, that is,
    // deletes it.
    setInputText(QString());
    m_selectedImages.clear();
    rebuild();
}

void ChatDetailPage::restoreInput(const QString &text) { setInputText(ChatText::refilledInput(text, inputText())); }

// Runs for typed text and for text set by code alike, so the stored draft follows the input in
// both cases.
void ChatDetailPage::onTextChanged() {
    if (!isMounted()) return;
    const QString text = inputText();
    // Typing hides the suggested replies.
    if (!text.isEmpty() && m_suggestionsShown) {
        m_suggestionsShown = false;
        updateInputBox();
    }
    // The draft is written at each change rather than on leaving alone, so little is lost if the
    // page does not close normally.
    fireAndForget(storeDraft(m_chatId, text));
}

void ChatDetailPage::removeImage(int index) {
    const QStringList before = m_selectedImages;
    m_selectedImages = ChatPageLayout::removeImage(before, index);
    // An index that removes nothing leaves the list equal, and the box is not touched.
    if (m_selectedImages != before) updateInputBox();
}

void ChatDetailPage::selectImages() {
    QStringList picked;
    try {
        picked = FilePicker::instance().openFiles(
            window(), L("选择图片", "Select images"),
            L("图片", "Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"), true);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Chat page - picking images failed:" << e.what();
        return;
    }
    // Closing the dialog without a choice keeps the images selected before; new ones are appended,
    // not put in their place.
    if (picked.isEmpty()) return;
    m_selectedImages += picked;
    updateInputBox();
}

void ChatDetailPage::selectSuggestedReply(const QString &text, bool requestFocus) {
    // For a text that is not empty, onTextChanged() has already hidden the suggestions. Doing it
    // here covers an empty text, and the repeated updateInputBox() returns early when nothing
    // differs.
    setInputText(text);
    m_suggestionsShown = false;
    updateInputBox();
    if (requestFocus) {
        setInputFocused(true);
        // Puts the cursor behind the inserted reply, so typing continues it.
        m_inputBox->textEdit()->moveCursor(QTextCursor::End);
    }
}

// ---------------------------------------------------------------- back guard

void ChatDetailPage::keyPressEvent(QKeyEvent *event) {
    // While a reply streams, Esc stops it (the desktop's key for the menu's Abort Request).
    if (event->key() == Qt::Key_Escape && m_busy->requesting()) {
        // This test stands before the back handling: Escape belongs to both, and during a request
        // it must stop the reply instead of leaving the chat. Alt+Left is not caught here and goes
        // on to the back guard.
        abortRequest();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier)) {
        handleBackPress();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A key or mouse press and a click on the bar's button go to separate entries of the guard, which
// may treat them differently; the outcome is answered in one place.
void ChatDetailPage::handleBackPress() { answerBack(m_backGuard.press(m_busy->requesting())); }

void ChatDetailPage::handleBackClick() { answerBack(m_backGuard.click(m_busy->requesting())); }

// Only Leave closes the page. Armed just tells the user that a second press is needed, and Busy
// that the running request comes first.
void ChatDetailPage::answerBack(ChatBackGuard::Outcome outcome) {
    switch (outcome) {
    case ChatBackGuard::Outcome::Busy:
        ToastUtils::showWarning(
            L("正在处理请求，请等待完成后再退出", "Processing request, please wait for completion before exiting"));
        break;
    case ChatBackGuard::Outcome::Armed: ToastUtils::showInfo(L("再按一次退出聊天", "Press again to exit chat")); break;
    case ChatBackGuard::Outcome::Leave: fireAndForget(leave()); break;
    }
}

// Stops the speech, saves the draft, then closes. Each await may outlast the page, so it is
// checked again after both. A failing stop is logged and does not keep the user in the chat.
QCoro::Task<> ChatDetailPage::leave() {
    QPointer<ChatDetailPage> self(this);
    if (m_speechService) {
        try {
            co_await m_speechService->stop();
        } catch (const std::exception &e) {
            qWarning().noquote() << "Chat page - stopping speech failed:" << redactSecrets(QString::fromUtf8(e.what()));
        }
    }
    if (!self) co_return;
    const QString text = inputText();
    // An empty input is not written here; onTextChanged() has already deleted the draft when the
    // text was cleared.
    if (!text.isEmpty()) {
        StorageService storage(Preferences::instance());
        co_await storage.settings().saveDraftMessage(m_chatId, text);
    }
    if (!self) co_return;
    emit self->leaveRequested();
    AppNavigator *nav = AppNavigator::of(self.data());
    // The navigator removes the page only if it is the one on top. A page that sits elsewhere, or
    // has no navigator, deletes itself instead, deferred because this coroutine is still running
    // in it.
    if (nav && nav->currentPage() == self.data()) {
        nav->pop();
    } else if (self) {
        // Checked once more because a listener of leaveRequested may already have destroyed the
        // page.
        self->deleteLater();
    }
}

void ChatDetailPage::mouseReleaseEvent(QMouseEvent *event) {
    // The mouse's back button is one more back press.
    if (event->button() == Qt::BackButton) {
        handleBackPress();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool ChatDetailPage::eventFilter(QObject *watched, QEvent *event) {
    // A tap outside the input takes its focus away.
    if (watched == m_blankArea && event->type() == QEvent::MouseButtonRelease && m_inputArea) clearInputFocus();
    // The release is passed on and not consumed, so the blank area still handles it as usual.
    return QWidget::eventFilter(watched, event);
}

void ChatDetailPage::clearInputFocus() {
    if (QWidget *f = focusWidget(); f && m_inputArea->isAncestorOf(f)) f->clearFocus();
}

// ---------------------------------------------------------------- message window

const std::vector<Json> &ChatDetailPage::messages() const { return m_model->window(); }

void ChatDetailPage::updateStatusBar() {
    // The status bar reads the last shown message.
    const Json *last = m_model->lastShown();
    // With no message shown the fields become an empty object, which clears the bar.
    Json fields = last ? statusBarFieldsOf(*last) : Json::object();
    // Compared first, since this runs with each window change and the fields are often the same.
    if (fields != m_messageArea->statusBarFields()) m_messageArea->setStatusBarFields(std::move(fields));
}

// Chooses between a small update and refreshWindow(). An appended message in a settled list takes
// the small one. If the manager now reports more messages while the area still says there are
// none, the two disagree and the full refresh brings them together.
void ChatDetailPage::onWindowChanged(int changeValue) {
    if (!isMounted()) return;
    const auto change = ChatMessageModel::Change(changeValue);
    // A row change or an addition is the rows' alone while the list is settled and its paging
    // still holds; otherwise the page's whole view of the window follows.
    const bool settled = m_messageArea->initialScrollDone() &&
                         (m_messageManager ? m_messageManager->hasMore() : false) == m_messageArea->hasMoreMessages();
    if (change == ChatMessageModel::Change::Reset || !settled) return refreshWindow();
    // The model has already changed the rows; what follows updates the parts that depend on the
    // window. The input box is refreshed for an addition because its message count goes up.
    updateStatusBar();
    if (change == ChatMessageModel::Change::Appended) updateInputBox();
    checkEmptyConversationAndGreetings();
    emit messagesChanged();
    scrollToBottomWhenNearBy();
}

// Brings the paging flag, the status bar, the input box and the scroll position in line with the
// window. buildMessagesList() sets the status bar fields itself, so updateStatusBar() is needed
// only in the other branch.
void ChatDetailPage::refreshWindow() {
    const bool more = m_messageManager ? m_messageManager->hasMore() : false;
    if (more != m_messageArea->hasMoreMessages()) {
        m_messageArea->setHasMoreMessages(more);
        buildMessagesList();
    } else {
        updateStatusBar();
    }
    updateInputBox();
    emit messagesChanged();

    const bool empty = m_model->window().empty();
    // Three cases: a settled list follows new messages if it is near the bottom; an empty one that
    // has not settled is left for initializeMessageLoading() to finish; one with messages starts
    // its first scroll.
    if (m_messageArea->initialScrollDone() || empty) {
        if (m_messageArea->initialScrollDone()) scrollToBottomWhenNearBy();
    } else {
        if (ChatScrollRules::revealAtOnce(int(m_model->window().size()))) {
            // The cover can go before the scroll has ended if the number of messages permits it;
            // otherwise initialScrollFinished removes it.
            m_isInitialLoading = false;
            updateLoadingCover();
        }
        m_messageArea->runInitialScroll();
    }
    checkEmptyConversationAndGreetings();
}

QCoro::Task<> ChatDetailPage::initializeMessageLoading() {
    QPointer<ChatDetailPage> self(this);
    // A local reference keeps the manager alive across the await, even if the page is torn down in
    // the meantime and drops its own.
    std::shared_ptr<MessageManager> manager = m_messageManager;
    // The window is read once an opening: a manager made by this page has just loaded it; a
    // manager kept by another screen reloads, for what was stored past it meanwhile.
    if (m_madeManager) co_await manager->announceWindow();
    else co_await manager->refreshMessages();
    if (!self || !self->isMounted()) co_return;
    self->m_messageArea->setHasMoreMessages(manager->hasMore());
    // With no messages there is nothing to scroll, yet the cover waits for the end of the first
    // scroll, so it is declared finished here.
    if (self->m_model->window().empty()) self->m_messageArea->finishInitialScroll();
}

// Hands the message area a complete new set of row data, taken from the record and the commands of
// this moment. It has to run again after a change to the record's avatar, name or font settings,
// or the rows keep the old look.
void ChatDetailPage::buildMessagesList() {
    const Json *last = m_model->lastShown();
    m_messageArea->setStatusBarFields(last ? statusBarFieldsOf(*last) : Json::object());

    const Json &record = m_settings.chatRecord;
    ChatMessageListData d;
    d.hasChatHistories = m_hasChatHistories;
    d.chatRecord = record;
    d.showRoleAvatar = boolValue(record, "show_role_avatar", true);
    d.showMaskAvatar = boolValue(record, "show_mask_avatar", true);
    d.showRoleName = boolValue(record, "show_role_name", true);
    // Without a numeric font_size the default of the list data stays in force.
    if (const auto it = record.find("font_size"); it != record.end() && it->is_number()) d.fontSize = it->get<double>();

    // The rows keep these callbacks, so they go through a guarded pointer. Each handler takes its
    // message as a value when its coroutine starts, which makes it independent of the row.
    QPointer<ChatDetailPage> self(this);
    d.onEdit = [self](const Json &m) {
        if (self) fireAndForget(self->editMessage(m));
    };
    d.onDelete = [self](const Json &m) {
        if (self) fireAndForget(self->deleteMessage(m));
    };
    d.onSpeak = [self](const Json &m) {
        if (self) fireAndForget(self->speak(m));
    };
    d.onUndoOrBacktrack = [self](const QString &id) {
        if (self) self->onUndoOrBacktrack(id);
    };
    d.onContinue = [self] {
        if (self) self->continueChat();
    };
    // The callback is set only if the command is registered at this moment; a later registration
    // shows after the next build.
    if (m_commands.has(ChatCommands::kManagement)) {
        d.onOpenChatManagement = [self] {
            if (self) self->m_commands.run(ChatCommands::kManagement);
        };
    }
    m_messageArea->setRows(std::move(d));
}

void ChatDetailPage::onUndoOrBacktrack(const QString &messageId) {
    // The unfiltered list: behind a hidden continue request the last visible reply backtracks.
    const std::vector<Json> &window = m_model->window();
    // With the ids a, b and c in the window, c runs undo while a and b run backtrack. A last
    // message without an id equals no requested id and so gives backtrack.
    const bool isLast = !window.empty() && ChatConversationEdits::messageId(window.back()) == messageId;
    const ChatCommands::Table::TextAction action = m_commands.textAction(isLast ? ChatCommands::kUndo
                                                                                : ChatCommands::kBacktrack);
    // Nothing happens if no feature has registered the chosen command.
    if (action) action(messageId);
}

// ---------------------------------------------------------------- greetings

void ChatDetailPage::checkEmptyConversationAndGreetings() {
    const bool show = ChatGreetings::shouldShow(m_settings.chatRecord, m_model->window(), m_alternateGreetings);
    // Called after many kinds of change; the panel is touched only when the answer turns from
    // shown to hidden or back.
    if (show == m_showAlternateGreetings) return;
    m_showAlternateGreetings = show;
    m_greetingPanel->setShown(show);
}

QCoro::Task<> ChatDetailPage::selectAlternateGreeting(QString text) {
    // A pick is ignored while the page is processing or after the manager was given up in the
    // tear-down.
    if (m_busy->processing() || !m_messageManager) co_return;
    // Hidden before the message is stored, so the panel does not invite a second pick while the
    // store is working.
    m_showAlternateGreetings = false;
    m_greetingPanel->setShown(false);
    const QString content = ChatGreetings::fill(text, m_settings.chatRecord);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    co_await manager->addMessage(ChatGreetings::openingMessage(content));
}

// ---------------------------------------------------------------- edit, delete, reset

QCoro::Task<> ChatDetailPage::editMessage(Json message) {
    QPointer<ChatDetailPage> self(this);
    const QString content = ChatGreetings::contentText(message);
    std::optional<QString> result;
    // A prompt set through the hook replaces the dialog and is awaited in the same way.
    if (editPromptHook()) {
        result = co_await editPromptHook()(this, content);
    } else {
        result = co_await EditMessageDialog::ask(this, content);
    }
    if (!self || !self->isMounted()) co_return;
    // No text here means there is no edit to apply, and the message stays as it was.
    const auto text = ChatConversationEdits::editedContent(result);
    if (!text) co_return;
    const auto id = ChatConversationEdits::messageId(message);
    // Shown at once; the store follows.
    if (!self->m_model->setContent(message, *text)) emit self->messagesChanged();
    // Without an id the store has nothing to match, so such an edit stays on the screen alone.
    if (!id) co_return;
    std::shared_ptr<MessageManager> manager = self->m_messageManager;
    StorageService storage(Preferences::instance());
    co_await ChatConversationEdits::storeEdit(storage, *manager, self->m_chatId, *id, *text);
}

QCoro::Task<> ChatDetailPage::deleteMessage(Json message) {
    // Read before the removal, while the message is at hand; the store needs it afterwards.
    const auto id = ChatConversationEdits::messageId(message);
    // Gone from the screen at once; the store follows.
    if (!m_model->remove(message)) {
        // When remove() returns false, the page makes these two updates itself instead of relying
        // on onWindowChanged().
        updateInputBox();
        emit messagesChanged();
    }
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    StorageService storage(Preferences::instance());
    // The window passed here is the one after the removal, so the store gets the messages that
    // remain.
    co_await ChatConversationEdits::deleteMessage(storage, *manager, m_chatId, id, m_model->window());
}

// Resets the store first and then takes over the record that comes back, so the page does not show
// a reset that failed. The greetings are checked at the end because the record has changed.
QCoro::Task<> ChatDetailPage::resetChat() {
    QPointer<ChatDetailPage> self(this);
    std::shared_ptr<MessageManager> manager = m_messageManager;
    if (!manager) co_return;
    const Json stored = co_await ChatConversationEdits::resetStoredChat(m_settings.chatRecord, *manager);
    if (!self) co_return;
    self->m_oldMessages.clear();
    self->m_settings.chatRecord = stored;
    self->handOverSettings();
    self->checkEmptyConversationAndGreetings();
}

// ---------------------------------------------------------------- read-aloud

QCoro::Task<> ChatDetailPage::speak(Json message) {
    QPointer<ChatDetailPage> self(this);
    ChatSpeech *speech = m_speechService.get();
    if (!speech) co_return;
    const QString content = ChatGreetings::contentText(message);
    // The same command starts and stops: asked again for the text now being read, it stops and
    // returns. Another message goes on to speak() below.
    if (speech->isPlaying(content)) {
        co_await speech->stop();
        if (self) self->setTalking(false);
        if (self) self->update();
        co_return;
    }
    const Json role = m_settings.chatRecord.contains("role") && m_settings.chatRecord["role"].is_object()
                          ? m_settings.chatRecord["role"]
                          : Json::object();
    // A role without a filter of its own, or with one that is not a string, uses
    // "outside_brackets".
    const QString mode = role.contains("speech_content_filter") && role["speech_content_filter"].is_string()
                             ? toQString(role["speech_content_filter"].get<std::string>())
                             : QStringLiteral("outside_brackets");
    const Json api = m_settings.chatRecord.contains("api") ? m_settings.chatRecord["api"] : Json::object();
    // Set before speaking and taken back on both the normal and the failing path, so the talking
    // video does not go on after the voice has ended.
    setTalking(true);
    try {
        co_await speech->speak(content, api, role, mode);
        if (self) self->setTalking(false);
    } catch (const std::exception &e) {
        // The error toast belongs to the page; if it was closed during the speech, the failure is
        // dropped silently.
        if (self) {
            self->setTalking(false);
            ToastUtils::showError(ChatPageMedia::speechFailureText(e));
        }
    }
    if (self) self->update();
}

// ---------------------------------------------------------------- app bar commands

void ChatDetailPage::runCommand(const QString &id) {
    // These two are handled by the page itself and need no entry in the command table, which is
    // why the menu can enable them without asking it.
    if (id == ChatCommands::kToggleIcons) {
        fireAndForget(toggleTopIcons());
        return;
    }
    if (id == ChatCommands::kAbortRequest) {
        abortRequest();
        return;
    }
    m_commands.run(id);
}

// Saves first and adopts the copy afterwards. If the save throws, the lines below are skipped, the
// old record stays in the settings and the error goes to the caller. On success the bar and the
// rows are rebuilt from the new record.
QCoro::Task<> ChatDetailPage::storeRecord(Json copy) {
    QPointer<ChatDetailPage> self(this);
    co_await ChatMetaManager::instance().updateChatRecord(copy);
    if (!self) co_return;
    self->m_settings.chatRecord = std::move(copy);
    self->handOverSettings();
    self->updateAppBar();
    self->buildMessagesList();
}

// Takes over a record without saving it. The values derived from it are worked out first, then the
// settings are handed over, and the screen is laid out and filled last, so the later steps see the
// new ratio and switches.
void ChatDetailPage::applyChatRecord(Json record) {
    m_settings.chatRecord = std::move(record);
    const Json &r = m_settings.chatRecord;
    m_messageArea->setStatusBarEnabled(recordBool(r, "show_status_bar", true));
    m_focusInputAfterSend = recordBool(r, "focus_input_after_send", true);
    m_chatDisplayRatio = ChatPageLayout::displayRatio(r);
    applyKnowledgeSettings();
    handOverSettings();
    layoutLayers();
    updateAppBar();
    buildMessagesList();
    updateInputBox();
}

// The bar shows the new pin before the save, so the click answers at once. The whole list is then
// written into a copy of the record, not just the changed id.
QCoro::Task<> ChatDetailPage::togglePin(QString id) {
    m_settings.pinnedButtons = ChatCommands::togglePinned(m_settings.pinnedButtons, id);
    handOverSettings();
    updateAppBar();
    Json copy = m_settings.chatRecord;
    Json pinned = Json::array();
    for (const QString &p : m_settings.pinnedButtons) pinned.push_back(fromQString(p));
    copy["pinned_buttons"] = pinned;
    co_await storeRecord(std::move(copy));
}

QCoro::Task<> ChatDetailPage::toggleTopIcons() {
    QPointer<ChatDetailPage> self(this);
    m_settings.showTopIcons = !m_settings.showTopIcons;
    handOverSettings();
    // Kept in a local because the toast is shown after an await, when the page and its settings
    // may be gone.
    const bool on = m_settings.showTopIcons;
    updateAppBar();
    Json copy = m_settings.chatRecord;
    copy["show_top_icons"] = on;
    co_await storeRecord(std::move(copy));
    if (self)
        ToastUtils::showInfo(on ? L("已显示顶部图标", "Top Icons is On") : L("已隐藏顶部图标", "Top Icons is Off"));
}
