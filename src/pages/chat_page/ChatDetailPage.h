#pragma once
// The one-to-one chat page: one page per chat id (the factory hands out the live one), its
// set-up when first shown and tear-down when closed. It joins the app bar, the message area
// (ChatMessageArea: the list, its scrolling and paging), the greetings and the input area
// (ChatInputArea), and shows the message window of the chat's message manager through its
// message model (ChatMessageModel) with the loading cover, the display split, the app bar's
// pinned buttons and more menu, edit, delete and reset of messages, drafts and the back
// guard. Each page registers itself in OpenChats, where other screens ask about open chats.
// Later features attach when the page is set up (ChatFeatureRegistry).
//
// The page holds its settings (ChatPageSettings: the working chat record, the switches kept in
// it, the knowledge recall) and its busy state. It hands the settings to its pipeline as one
// value when it opens and whenever one of them changes (settingsChanged() follows); of the
// pipeline it uses the send, the continue request, the abort and the life of the page (attach,
// set-up of the services and the regex rules, dispose).

#include "core/Json.h"
#include "services/chat/page/ChatBackGuard.h"
#include "services/chat/page/ChatCommands.h"
#include "services/chat/page/ChatKnowledgeSettings.h"
#include "services/chat/page/OpenChats.h"
#include "services/chat/pipeline/ChatBusy.h"
#include "services/chat/pipeline/ChatPageSettings.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat/pipeline/ChatPipelineView.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class ChatAppBar;
class ChatBackgroundMedia;
class ChatGreetingPanel;
class ChatInputArea;
class ChatInputBox;
class ChatMessageArea;
class ChatMessageModel;
class ChatScrollButton;
class ChatSpeech;
class MessageManager;
class QTextDocument;
class StorageService;

class ChatDetailPage : public QWidget, public ChatPipelineView, public OpenChat {
    Q_OBJECT
public:
    // The live page of the record's chat, else a new registered one (the record then becomes
    // its working copy), built hidden as a child of `host` when given (a navigator's page host:
    // AppNavigator::pageHost). A record whose `id` is not non-empty text opens nothing and
    // shows "Cannot open chat: invalid chat id".
    static ChatDetailPage *open(const Json &chatRecord, QWidget *host = nullptr);
    // The live page of the chat, or null.
    static ChatDetailPage *instanceFor(const QString &chatId);

    ~ChatDetailPage() override;

    QString chatId() const { return m_chatId; }
    const Json &chatRecord() const { return m_settings.chatRecord; }
    // The settings in force; the pipeline holds the same, handed over.
    const ChatPageSettings &settings() const { return m_settings; }
    // Changed settings (a feature's switch): they become the page's and are handed over.
    void updateSettings(ChatPageSettings settings);
    // The window as the message manager last reported it, oldest first (hidden continue
    // requests included).
    const std::vector<Json> &messages() const;
    ChatMessageModel *messageModel() const { return m_model; }
    std::shared_ptr<MessageManager> messageManager() const { return m_messageManager; }
    const ChatKnowledgeSettings &knowledgeSettings() const { return m_knowledge; }
    bool autoRewriteEnabled() const { return m_settings.autoRewriteEnabled; }

    std::shared_ptr<ChatPipeline> pipeline() const { return m_pipeline; }
    // The page's busy state, which its pipeline and its units take parts of.
    const std::shared_ptr<ChatBusyState> &busyState() const { return m_busy; }
    // The event in force, as the event feature last told it (the background shows its picture).
    void setActiveEvent(std::optional<Json> event);
    const std::optional<Json> &activeEvent() const { return m_activeEvent; }

    // ---- the pipeline's view of the page ----
    // Shown and not closing.
    bool isMounted() const override { return m_setUp && !m_tornDown; }
    void setInputFocused(bool focused) override;
    void rebuild() override;
    void setSuggestionsShown(bool shown) override;
    void showWarning(const QString &message) override;
    void showError(const QString &message) override;
    void showInfo(const QString &message);
    // The talking video only when the role has one; otherwise the standing one keeps playing.
    void setTalking(bool talking);
    bool isSetUp() const { return m_setUp; }

    // ---- request state (the page's busy state, which its pipeline shares) ----
    bool isRequesting() const override { return m_busy->requesting(); }
    bool isLoading() const { return m_busy->processing(); }

    // ---- input ----
    QTextDocument *messageController() const { return m_messageController; }
    QString inputText() const;
    // Replaces the input text and collapses the cursor at its end.
    void setInputText(const QString &text);
    void inputStored() override;
    void restoreInput(const QString &text) override;

    // ---- what the page shows ----
    bool isInitialLoading() const { return m_isInitialLoading; }
    bool showAlternateGreetings() const { return m_showAlternateGreetings; }
    const QStringList &alternateGreetings() const { return m_alternateGreetings; }
    bool hasChatHistories() const { return m_hasChatHistories; }
    // The chat has archived topics (after a new topic); the empty list then offers them.
    void setHasChatHistories(bool has);
    const QStringList &pinnedButtons() const { return m_settings.pinnedButtons; }
    bool showTopIcons() const { return m_settings.showTopIcons; }
    double chatDisplayRatio() const { return m_chatDisplayRatio; }
    // The pictures picked for the next message, in the picked order.
    const QStringList &selectedImages() const { return m_selectedImages; }
    ChatCommands::Table &commands() { return m_commands; }
    std::optional<int> inputContainerHeight() const { return m_inputContainerHeight; }
    // The scroll button's distance from the page's bottom.
    int scrollButtonBottomOffset() const;
    bool suggestionsShown() const { return m_suggestionsShown; }
    // The suggested-reply slots (an empty one still waits) and whether they are being asked for.
    void setSuggestionState(bool generating, QStringList suggestions);

    // ---- members the pipeline and the widgets call ----
    void checkEmptyConversationAndGreetings() override;
    void refreshFromPanel() override;
    // The commands of the pipeline: send, continue and abort.
    void sendMessage();
    void continueChat();
    void abortRequest();
    // One back press (Esc when no reply streams, Alt+Left, the mouse's back button; arms the
    // guard first), or a click of the app bar's back button (leaves at once). Both wait while
    // a request runs.
    void handleBackPress();
    void handleBackClick();
    QCoro::Task<> selectAlternateGreeting(QString text);
    // Older messages, one page (the message area's paging).
    QCoro::Task<> loadMoreMessages();
    QCoro::Task<> editMessage(Json message);
    QCoro::Task<> deleteMessage(Json message);
    QCoro::Task<> resetChat();
    QCoro::Task<> togglePin(QString id);
    QCoro::Task<> toggleTopIcons();
    // Stores a changed copy of the record and makes it the page's record; failures escape.
    QCoro::Task<> storeRecord(Json copy);
    // Makes an already stored record the page's own and applies its display switches, split
    // and knowledge settings (the conversation settings hand their edited record back).
    void applyChatRecord(Json record);
    // Sets up the pipeline's services for the record (limits, services, the draft at the first
    // call), then reads the switches the record keeps (the default pinned commands are stored
    // when it names none) and loads the LivePages. A failure to build the services escapes
    // after the rest was done.
    QCoro::Task<> setUpServices();
    // The background media of the page (none without a media service).
    ChatBackgroundMedia *backgroundMedia() const { return m_background.get(); }
    // Read-aloud of one message.
    QCoro::Task<> speak(Json message);
    void removeImage(int index);
    // Appends the pictures picked in the platform's picker, in the picked order.
    void selectImages();
    // Puts a suggested reply into the input with the cursor at its end and hides the panel.
    void selectSuggestedReply(const QString &text, bool requestFocus = true);

    // The dialog text editMessage asks with; tests answer it.
    using EditPrompt = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString content)>;
    static void setEditPromptForTests(EditPrompt prompt);

    // Scroll requests of the pipeline and the widgets.
    void scrollToBottom() override;
    void scrollToBottomWhenNearBy() override;

    // ---- LivePages (the pins and the picker are a page feature) ----
    // Puts the pinned LivePage bar above the input box, in the placeholder's place.
    void setLivePageBar(QWidget *bar);

signals:
    // The settings changed and were handed over.
    void settingsChanged();
    // Load the chat's pinned LivePages (true) or all of them (false).
    void livePagesRequested(bool pinnedOnly);
    // The page asks to be closed (a second back press); the navigator pops it.
    void leaveRequested();
    void messagesChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChatDetailPage(const Json &chatRecord, QWidget *host);

    void buildScreen();
    void setUp();
    void tearDown();
    static void ensureLinks();
    // The settings go to the pipeline; settingsChanged() follows.
    void handOverSettings();
    void applyKnowledgeSettings();
    QCoro::Task<> saveDefaultPinned(Json copy);
    void layoutLayers();
    // The background layers again when the active event's picture changed.
    void applyBackgroundLayers(bool force = false);
    void updateAppBar();
    void updateLoadingCover();
    // The model's window changed: a streamed change or an added message touches its rows,
    // the status bar and the greetings; anything else refreshes the page's view of it.
    void onWindowChanged(int change);
    void refreshWindow();
    void updateStatusBar();
    void onTextChanged();
    // The message list, the status bar and the input box from the page's fields.
    void buildMessagesList();
    void updateInputBox();
    void positionScrollButton();
    void updateInputContainerHeight();
    void clearInputFocus();
    void onUndoOrBacktrack(const QString &messageId);
    QCoro::Task<> initializeMessageLoading();
    QCoro::Task<> checkChatHistories();
    QCoro::Task<> refreshConfigCopies();
    QCoro::Task<> readAutoRewritePref();
    void answerBack(ChatBackGuard::Outcome outcome);
    QCoro::Task<> leave();
    void runCommand(const QString &id);

    static EditPrompt &editPromptHook();
    static QCoro::Task<> cleanupEmptyMessages(std::shared_ptr<MessageManager> manager, std::vector<Json> messages);
    static QCoro::Task<> storeDraft(QString chatId, QString text);

    QString m_chatId;
    ChatPageSettings m_settings;
    std::shared_ptr<ChatBusyState> m_busy = std::make_shared<ChatBusyState>();
    std::shared_ptr<ChatPipeline> m_pipeline;
    std::optional<Json> m_activeEvent;
    QStringList m_selectedImages;
    ChatMessageModel *m_model = nullptr;
    std::vector<Json> m_oldMessages;
    std::shared_ptr<MessageManager> m_messageManager;
    std::unique_ptr<StorageService> m_storageService;
    std::unique_ptr<ChatSpeech> m_speechService;
    std::unique_ptr<ChatBackgroundMedia> m_background;
    ChatKnowledgeSettings m_knowledge;
    ChatCommands::Table m_commands;
    ChatBackGuard m_backGuard;

    bool m_setUp = false;
    bool m_tornDown = false;
    bool m_madeManager = false; // the manager was made by this page's construction
    bool m_focusInputAfterSend = true;
    bool m_hasChatHistories = false;
    double m_chatDisplayRatio = 50.0;
    bool m_showAlternateGreetings = false;
    QStringList m_alternateGreetings;
    bool m_isInitialLoading = true;
    bool m_isTalkingVideo = false;
    std::optional<QString> m_appliedEventImage;

    QTextDocument *m_messageController = nullptr;
    QWidget *m_backgroundHost = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_blankArea = nullptr;
    ChatMessageArea *m_messageArea = nullptr;
    ChatGreetingPanel *m_greetingPanel = nullptr;
    ChatInputArea *m_inputArea = nullptr;
    ChatAppBar *m_appBar = nullptr;
    QWidget *m_loadingCover = nullptr;
    ChatInputBox *m_inputBox = nullptr;
    ChatScrollButton *m_scrollButton = nullptr;

    std::optional<int> m_inputContainerHeight;
    bool m_suggestionsShown = false;
    bool m_suggestionsGenerating = false;
    // What the input box was last given (its state and which optional actions it offers), so
    // an unchanged one is not restyled: every notice and rebuild asks for it.
    QByteArray m_inputBoxShown;
    QStringList m_suggestions;
};
