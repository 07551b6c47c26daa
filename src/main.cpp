// The entry point: the whole start-up runs as one asynchronous body inside the guarded
// scope (the async error hook), then the event loop runs.

#include "app/AppStartup.h"
#include "app/InstanceGate.h"
#include "app/KovraApplication.h"
#include "app/MainWindow.h"
#include "app/StartupProbe.h"
#include "core/FireAndForget.h"
#include "core/LogHandler.h"
#include "pages/backup/BackupSettingsPage.h"

#include "pages/api_config/ApiConfigDialog.h"
#include "pages/browser/BrowserDownloadFlow.h"
#include "pages/browser/BrowserListsSeam.h"
#include "pages/browser/BrowserPage.h"
#include "pages/browser_lists/BrowserListsFeature.h"
#include "pages/cards/CardFeature.h"
#include "pages/chat_history/ChatHistoryPage.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/AutoSpeechFeature.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatEventsFeature.h"
#include "pages/chat_page/ChatPageWarmup.h"
#include "pages/chat_page/NewTopicFeature.h"
#include "pages/chat_page/ReplyFollowUpsFeature.h"
#include "pages/chat_page/RewriteUndoFeature.h"
#include "pages/chat_page/SuggestedRepliesFeature.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "pages/chat_tools/ChatEntriesFeature.h"
#include "pages/chat_tools/CloudDownloadFeature.h"
#include "pages/chat_tools/CloudImportDialog.h"
#include "pages/cloud/CloudServiceSettingsPage.h"
#include "pages/creator/CreatorFeature.h"
#include "pages/discovery/DiscoveryPage.h"
#include "pages/eventbook/ChatEventBookSettingsPage.h"
#include "pages/eventbook/EventBookSettingsPage.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/image_to_card/ImageToCardPage.h"
#include "pages/knowledge/KnowledgeBookSettingsPage.h"
#include "pages/livepage/LivePageFeature.h"
#include "pages/livepage/LivePagePreview.h"
#include "pages/livepage_chat/LivePageChatFeature.h"
#include "pages/mcp/McpServerPage.h"
#include "pages/memory/MemoryManagementPage.h"
#include "pages/moments/CharacterMomentsPage.h"
#include "pages/moments/MomentsFeature.h"
#include "pages/notebook/NotebookManagementPage.h"
#include "pages/prompts/PromptFeatures.h"

#include "pages/qr_scan/QrScanPage.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleFeatures.h"
#include "pages/roles/RoleListPage.h"
#include "pages/roles/RoleTranslateFeature.h"
#include "pages/roles/RoleUpdateAIPage.h"
#include "pages/settings/SettingsPages.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/speech_cache/SpeechCacheSettingsPage.h"
#include "pages/stories/StoryFeature.h"
#include "pages/tool_test/ToolTestPage.h"
#include "pages/voice_call/VoiceCallPage.h"
#include "platform/Preferences.h"
#include "platform/QuitSignals.h"
#include "platform/SharedGlContext.h"
#include "services/agent/AgentWiring.h"
#include "services/app/AppExit.h"
#include "services/app/AudioBackend.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/fonts/FontManagerService.h"
#include "services/livepage/LivePageChanges.h"
#include "services/livepage/LivePageTools.h"
#include "services/media/ImageCacheService.h"
#include "services/memory/MemoryWiring.h"
#include "services/storage/StorageApiConfigSource.h"
#include "services/storage/StorageFiles.h"
#include "services/tools/ImageTools.h"
#include "services/voice/AudioService.h"
#include "services/voice/ChatReadAloud.h"
#include "services/voice/TtsService.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/dialogs/SystemFilePicker.h"
#include "widgets/error/ErrorHooks.h"
#include "widgets/livepage/LivePageCardWidget.h"
#include "widgets/livepage/LivePageOverlayDialog.h"
#include "widgets/livepage/LivePageScheme.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/media/ChatBackgroundLayers.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/ChatSettingsOpeners.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/prompts/MaskConfigDialog.h"

namespace {
// Features join the shell here before start-up: routes (AppNavigator::registerRoute), tab
// pages (HomeTabs::setFactory), chat page features (ChatFeatureRegistry) and start-up hooks
// (StartupHooks). Tabs without a page show their placeholder, and unset hooks do nothing.
void registerFeatures() {
    // The start-up key check reads the configurations through the storage facade.
    registerStorageApiConfigSource();
    // Persistent memory: the index service, its clearing on chat delete and the start-up warm-up.
    registerMemoryServices();
    // Agent mode: the built-in tools, MCP tool listing and the agent services.
    registerAgentServices();
    // The picture tools of the catalogue: image generation and the image search.
    ImageTools::registerCreators();
    // The agent's LivePage tools, and the speech of LivePages' audio calls.
    LivePageTools::registerCreators();
    // A stored LivePage change makes message cards look their page up again.
    QObject::connect(&LivePageChanges::instance(), &LivePageChanges::changed,
                     [](const QStringList &) { MarkdownBubbleText::clearLivePageCache(); });
    ChatPageMedia::registerSpeechSynthesis(
        [](QString text, Json apiConfig, Json roleConfig, bool speechFilter) -> QCoro::Task<QByteArray> {
            TtsService tts;
            const QString path = co_await tts.generateAudio(text, apiConfig, roleConfig, speechFilter);
            co_return StorageFiles::readAll(path);
        });
    // The Roles tab.
    registerRoleFeatures();
    // Character cards: the Roles tab's imports and the role editor's exports and card import.
    CardFeature::registerFeature();
    // The Discovery tab: the card hubs' catalogue and the character detail page.
    DiscoveryPage::registerTab();
    // The image-to-card page ("/image_to_card") and the Roles tab's add-sheet entry.
    ImageToCardPage::registerFeature();
    // The in-app image browser ("/browser"), opened from the Discovery tab.
    BrowserPage::registerRoute();
    // Its bookmarks, visits and their managers, which the page reaches through its slots.
    {
        auto &seam = BrowserListsSeam::instance();
        seam.homeListsFactory = [](QWidget *parent, BrowserHomeHooks hooks) {
            return BrowserListsFeature::homeLists(parent, {std::move(hooks.openUrl), std::move(hooks.openBookmarkManager),
                                                           std::move(hooks.openHistoryManager)});
        };
        seam.recordVisit = &BrowserListsFeature::recordVisit;
        seam.addBookmark = &BrowserListsFeature::addBookmark;
        seam.showBookmarkManager = &BrowserListsFeature::showBookmarkManager;
        seam.showHistoryManager = &BrowserListsFeature::showHistoryManager;
    }
    // The role editor's translation entry and the AI update page it opens by route.
    RoleTranslateFeature::registerFeature();
    RoleUpdateAIPage::registerRoute();
    // The Chat tab, and the new-chat dialog for the other tabs.
    HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
    ChatLaunchers::setNewChat([](QWidget *, QString roleId) { return ChatRecordDialog::ask(roleId); });
    // The Story tab, and the reader's story settings, sharing and reasoning log.
    StoryFeature::registerFeature();
    // The settings of a one-to-one chat, from the Chat tab's card menu and swipe and the chat
    // page's menu.
    ChatManagementPage::registerChatTabEntry();
    // Editors and the QR reader that other features open (FeatureOpeners): the API
    // configuration editor, the role editor, the camera's QR scan.
    ApiConfigDialog::registerOpener();
    RoleConfigDialog::registerOpener();
    QrScanPage::registerOpener();
    // One page per chat: the live page of a chat is shown again rather than built twice.
    ChatLaunchers::setOpenChat([](QWidget *context, const Json &record) {
        AppNavigator *nav = AppNavigator::of(context);
        // The chat's live page on this navigator is shown already.
        if (const ChatDetailPage *live = ChatDetailPage::instanceFor(str(record, "id"));
            live && nav && nav->isAncestorOf(live))
            return;
        // A new page is built where the navigator shows it: styled once.
        ChatDetailPage *page = ChatDetailPage::open(record, nav ? nav->pageHost() : nullptr);
        if (!page || !nav) return;
        nav->push(page);
    });
    // Pictures attached to a message are kept in the image cache; the chat page draws the
    // role's picture, videos and the active event's picture behind its messages.
    ChatPipelineLinks::registerImageCacher([](QString path) { return ImageCacheService::cacheImage(path); });
    ChatBackgroundLayers::registerFactory();
    // Read-aloud of the chat page, the group room and automatic speech.
    ChatReadAloud::registerFeature();
    // Once the home page is up, the chat page's first uses (icons, fonts, the default avatar)
    // are paid in an idle turn instead of at the first chat opened.
    ChatPageWarmup::registerFeature();
    // The crop's pictures that an earlier run left in the temporary folder go in an idle turn.
    CropHelper::registerFeature();
    // So do the browser's temporary PNG cards of an import that a run cut off.
    BrowserDownloadFlow::registerFeature();
    // Features of every chat page (ChatFeatureRegistry), attached in this order.
    AutoSpeechFeature::registerFeature();
    ReplyFollowUpsFeature::registerLeading();
    ChatEventsFeature::registerFeature();
    ReplyFollowUpsFeature::registerTrailing();
    RewriteUndoFeature::registerFeature();
    SuggestedRepliesFeature::registerFeature();
    NewTopicFeature::registerFeature();
    // The entries that open the chat's other pages, and the download of messages changed
    // elsewhere when a chat with cloud sync opens.
    ChatEntriesFeature::registerFeature();
    CloudDownloadFeature::registerFeature();
    // The tool test page of agent mode ("/tool_test") and the chat menu's `tool_test` entry.
    ToolTestPage::registerFeature();
    // The Chat tab's import of chats from the cloud.
    CloudImportDialog::registerChatTabEntry();
    // The Settings tab with its API configuration deck and the shell's own entries.
    ApiSettingsPage::registerTab();
    SettingsPages::registerFeatures();
    // The knowledge book library: its route and the Settings tab's entry.
    KnowledgeBookSettingsPage::registerFeature();
    // A chat's notebook and its long-term memories, opened by route with the chat's id.
    NotebookManagementPage::registerRoute();
    MemoryManagementPage::registerRoute();
    // The user's custom fonts, registered at start-up before the first chat shows.
    FontManagerService::registerStartupHook();
    // Injected prompts, masks, prompt customisation and the global chat settings: their
    // routes and Settings rows.
    PromptFeatures::registerFeatures();
    // The conversation settings edit masks with the mask form.
    ChatSettingsOpeners::setMaskEditor(
        [](QWidget *context, std::optional<Json> mask, std::function<void(const Json &)> onSave) {
            fireAndForget(MaskConfigDialog::open(context, std::move(mask),
                                                 [onSave = std::move(onSave)](Json record) { onSave(record); }));
        });
    // The group chat room: a group card's click and the Roles tab's new group chat open it; the
    // card's settings swipe and menu entry open it with its settings on top.
    ChatRoomPage::registerEntryPoints();
    // The archived topics of a chat, opened by route with the chat's id.
    ChatHistoryPage::registerRoute();
    // The conversation settings' Topic tab opens the archived topics.
    ChatSettingsOpeners::setHistoryOpener(
        [](QWidget *context, QString chatId) { return ChatHistoryPage::open(context, std::move(chatId)); });
    // Event books: the library (its route and the Settings tab's entry) and a chat's own
    // event book page, opened by route with the chat record.
    EventBookSettingsPage::registerFeature();
    ChatEventBookSettingsPage::registerRoute();
    // The MCP server list of the creator panel ("/creator/mcp") with its server form.
    McpServerPage::registerFeature();
    // The LivePage list of the creator panel and the chat page's picker ("/creator/livepage"),
    // with its editor and settings.
    LivePageFeature::registerFeature();
    // The editor's preview opens the page in the overlay the chat page uses.
    LivePagePreview::setOpener(
        [](QWidget *context, Json request) { LivePageOverlayDialog::openRequest(context, request); });
    BackupSettingsPage::registerFeature();
    // The cloud service page ("/creator/cloud"): its route and the Settings tab's row.
    CloudServiceSettingsPage::registerFeature();
    // Creator mode: the creator panel's routes, the Settings tab's "Creator Mode" row and the
    // full-screen text area's link to the panel (the ball joins the window below).
    CreatorFeature::registerFeature();
    // Moments: the scheduler's headless entry at start-up, the chat page's moment
    // placeholders, and the background log page.
    MomentsFeature::registerFeature();
    // The voice call ("/voice_call") and the chat page's `voice` command.
    VoiceCallPage::registerFeature();
    // LivePages: the card of a reply's tag, and in the chat page the picker (`livepage`), the
    // pinned bar and the opening of a reply's page.
    LivePageCardWidget::registerFactory();
    LivePageChatFeature::registerFeature();
    // "Cache Settings" ("/settings/cache") and its Settings row.
    SpeechCacheSettingsPage::registerFeature();
    // The Roles tab's moments button and menu entry open the role's feed.
    RoleListPage::setMomentsOpener([](QWidget *context, const Json &role, std::function<void(const Json &)> onUpdate) {
        CharacterMomentsPage::open(context, role, std::move(onUpdate));
    });
}
} // namespace

int main(int argc, char *argv[]) {
    installLogHandler();
    // The web engine (the in-app browser, the LivePages) wants its scheme and shared GL contexts
    // before the application object; the shared context itself is made at the first web page.
    LivePageScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    SharedGlContext::reserve();
    KovraApplication app(argc, argv);
    // One Kovra per data folder, claimed before anything reads or cleans it; a second start on
    // the same folder shows the first one's window or says the folder is in use, and ends.
    InstanceGate gate;
    if (!gate.claim()) return gate.exitCode();
    // From here SIGTERM and SIGINT wait for the event loop, which ends the application as the
    // window's close does (the lock, the socket and the pages' temporary files go with it).
    QuitSignals quitSignals;
    AppStartup::beginDatabaseCheck();
    QApplication::setApplicationVersion(QStringLiteral(KOVRA_VERSION));
    ErrorHooks::installAsyncHook();
    SystemFilePicker::install();

    registerFeatures();
    MainWindow window;
    gate.setWindow(&window);
    QObject::connect(&quitSignals, &QuitSignals::requested, &window, [&window] {
        // Closed as the user closes it (its bounds saved), then the loop ends whatever else is open.
        if (window.isVisible()) window.close();
        AppExit::request(0);
    });
    // The floating ball over the window's pages, and the watcher that hides the panel for pop-ups.
    CreatorFeature::install(window.navigator());
    // KOVRA_STARTUP_PROBE: prints the time to the first painted frame and quits.
    StartupProbe::installIfAsked(window);
    fireAndForget(AppStartup::run(window));

    const int rc = app.exec();
    Preferences::instance().flush();
    // The call's player runs on the shell's audio core: released before the core.
    AudioService::release();
    AudioBackend::shutdown();
    return rc;
}
