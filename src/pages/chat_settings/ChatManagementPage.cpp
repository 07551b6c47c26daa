/*
 * Holds one chat's settings while they are edited and decides when the chat learns of them. The
 * page works on a model made from the record it receives; its seven tabs show that model and
 * change it through calls such as setValue(). Input stays off until initData() has loaded the
 * lists. Some edits go to the caller at once through onLive, the others with the record that Save
 * hands to onSubmit. Save, back and reset all end in closePage(), which acts only once and lets go
 * of the transfers and the message manager.
 */
#include "pages/chat_settings/ChatManagementPage.h"

#include "core/FireAndForget.h"
#include "core/Redact.h"
#include "l10n/L.h"
#include "pages/chat_settings/ChatBasicTab.h"
#include "pages/chat_settings/ChatInterfaceTab.h"
#include "pages/chat_settings/ChatMemoryTab.h"
#include "pages/chat_settings/ChatPromptTab.h"
#include "pages/chat_settings/ChatSyncTab.h"
#include "pages/chat_settings/ChatToolsTab.h"
#include "pages/chat_settings/ChatTopicTab.h"
#include "platform/Preferences.h"
#include "services/chat/messages/MessageManager.h"
#include "services/chat/page/OpenChats.h"
#include "services/chat_settings/ChatCloudTransfers.h"
#include "services/chat_settings/ChatSettingsData.h"
#include "services/storage/StorageService.h"
#include "widgets/icons/AppIcons.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatTabEntries.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/toast/ToastUtils.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// The order counts. m_transfers is made from m_model, so m_model must be declared before it. The
// widgets must exist before initData(), which runs at once up to its first suspension and already
// uses the Tools tab. Input is turned off before that call, so that a load that ends at once is
// not followed by the disabling.
ChatManagementPage::ChatManagementPage(Json record, ChatManagementCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_model(std::move(record)), m_callbacks(std::move(callbacks)),
      m_storage(std::make_shared<StorageService>(Preferences::instance())),
      m_transfers(ChatCloudTransfers::create(m_model.received())) {
    setObjectName(QStringLiteral("ChatManagementPage"));
    buildUi();
    setInputEnabled(false);
    fireAndForget(initData());
}

ChatManagementPage::~ChatManagementPage() {
    // A screen deleted without closePage (its window closed) still lets go of what it used.
    m_transfers->detach();
}

// Shows the page on the navigator found from context, or as a window of its own when there is
// none. The returned pointer gives no ownership: such a window deletes itself on closing, so a
// caller that keeps the pointer needs a guarded one.
ChatManagementPage *ChatManagementPage::open(QWidget *context, const Json &record, ChatManagementCallbacks callbacks) {
    auto *page = new ChatManagementPage(record, std::move(callbacks));
    if (AppNavigator *nav = AppNavigator::of(context)) {
        nav->push(page);
    } else {
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->resize(900, 720);
        page->show();
    }
    return page;
}

void ChatManagementPage::registerChatTabEntry() {
    ChatTabEntries::setOpenSettings(
        [](QWidget *context, const Json &record, std::function<void(Json)> onSubmit, std::function<void()> onReset) {
            ChatManagementCallbacks callbacks;
            // Copied before the next line moves it away. This entry has one function for both
            // cases, so it receives the live changes and the saved record alike.
            callbacks.onLive = onSubmit;
            callbacks.onSubmit = std::move(onSubmit);
            callbacks.onReset = std::move(onReset);
            open(context, record, std::move(callbacks));
        });
    FeatureOpeners::setConversationSettings(
        [](QWidget *context, const Json &record, ChatManagementCallbacks callbacks) -> QWidget * {
            return open(context, record, std::move(callbacks));
        });
}

void ChatManagementPage::buildUi() {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *bar = new PageBar(this);
    bar->setOnLead([this] { goBack(); });
    m_back = bar->leadButton();
    m_title = bar->titleLabel();
    m_title->setObjectName(QStringLiteral("ChatManagementTitle"));
    m_save = bar->addTextAction(QStringLiteral("SaveButton"), QString());
    connect(m_save, &QPushButton::clicked, this, [this] { handleSubmit(); });
    outer->addWidget(bar);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("ChatManagementTabs"));
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    // The tabs start blank and get their texts from the changeEvent() call at the end of this
    // method.
    for (int i = 0; i < 7; ++i) m_tabs->addTab(QString());
    outer->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("ChatManagementPages"));
    // A tab takes the page twice, as its settings host and as its Qt parent.
    m_basic = new ChatBasicTab(this, this);
    m_interface = new ChatInterfaceTab(this, this);
    m_topic = new ChatTopicTab(this, this);
    m_prompt = new ChatPromptTab(this, this);
    m_memory = new ChatMemoryTab(this, this);
    m_tools = new ChatToolsTab(this, this);
    m_sync = new ChatSyncTab(this, m_transfers, this);
    // The order of these calls, not that of the creation above, sets a page's index, and it must
    // match the labels in changeEvent(). Index 3 is Memory and 4 is Prompt, though Prompt is
    // created first.
    m_pages->addWidget(m_basic);
    m_pages->addWidget(m_interface);
    m_pages->addWidget(m_topic);
    m_pages->addWidget(m_memory);
    m_pages->addWidget(m_prompt);
    m_pages->addWidget(m_tools);
    m_pages->addWidget(m_sync);
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    outer->addWidget(m_pages, 1);

    auto *save = new QShortcut(QKeySequence::Save, this);
    // The shortcut works only while the focus is in this page or a child of it, so other pages in
    // the same window are left alone.
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] { handleSubmit(); });
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left)}) {
        auto *back = new QShortcut(key, this);
        back->setContext(Qt::WidgetWithChildrenShortcut);
        connect(back, &QShortcut::activated, this, [this] { goBack(); });
    }
    // Called by hand to set the first texts; the null event also keeps the call from going on to
    // the base class.
    changeEvent(nullptr);
}

void ChatManagementPage::changeEvent(QEvent *event) {
    if (!event || event->type() == QEvent::LanguageChange) {
        m_title->setText(L("对话管理", "Chat management"));
        m_back->setToolTip(L("返回", "Back"));
        m_save->setText(L("保存", "Save"));
        m_save->setToolTip(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText));
        const QString labels[] = {
            L("基本设置", "Basic settings"), L("界面", "Interface"), L("话题", "Topic"), L("记忆", "Memory"),
            L("提示词", "Prompt"),           L("工具", "Tools"),     L("同步", "Sync")};
        for (int i = 0; i < 7; ++i) m_tabs->setTabText(i, labels[i]);
    }
    if (event) QWidget::changeEvent(event);
}

int ChatManagementPage::currentTab() const { return m_tabs->currentIndex(); }
void ChatManagementPage::setCurrentTab(int tab) { m_tabs->setCurrentIndex(tab); }

// The back button and the tab bar are left out, so the user can still switch tabs or leave while
// the data loads or after the load has failed.
void ChatManagementPage::setInputEnabled(bool enabled) {
    m_pages->setEnabled(enabled);
    m_save->setEnabled(enabled);
}

// Loads the lists, puts them in the model, then fills and enables the page. A failure is reported
// and ends the coroutine early, which leaves the input off. Storage and record are copied into
// locals, so the load does not depend on the page staying alive.
QCoro::Task<> ChatManagementPage::initData() {
    QPointer<ChatManagementPage> self(this);
    const QString allLabel = L("全部", "All");
    std::shared_ptr<StorageService> storage = m_storage;
    const Json record = m_model.received();
    // Not awaited: the tool lists fill the Tools tab when they arrive.
    fireAndForget(m_tools->load());
    try {
        ChatSettingsLists lists = co_await ChatSettingsData::load(storage, record);
        // A closed page can exist a little longer, as deleteLater() only queues the deletion, so a
        // live pointer alone is not reason enough to go on.
        if (!self || m_closed) co_return;
        m_model.apply(std::move(lists), allLabel);
    } catch (const std::exception &e) {
        const QString message = redactSecrets(QString::fromUtf8(e.what()));
        qWarning().noquote() << "Chat settings - the data load failed:" << message;
        if (self) ToastUtils::showError(L("无法加载对话设置：", "Cannot load chat settings: ") + message);
        co_return;
    }
    // The controls are filled before they are enabled, so that no edit can start from a control
    // that does not show the chat's value yet.
    refreshTabs();
    setInputEnabled(true);
    if (m_model.flag(QStringLiteral("save_memory_to_kb"))) fireAndForget(m_memory->loadMemoryKnowledgeBooks());
    if (m_model.flag(QStringLiteral("persistent_memory_enabled")))
        fireAndForget(m_memory->loadPersistentMemoryIndexCountAsync());
    emit loaded();
    // Put off to a later turn of the event loop, so that the freshly filled tab can be laid out
    // first. With the page as context the call is dropped if the page is deleted before then.
    QTimer::singleShot(0, this, [this] { m_basic->scrollSelectedIntoView(); });
}

// The model decides: set() returns a record only for a change that goes to the chat at once, and
// an empty result means that the value waits for Save.
void ChatManagementPage::setValue(const QString &key, Json value) {
    const std::optional<Json> handBack = m_model.set(key, std::move(value));
    if (handBack && m_callbacks.onLive) m_callbacks.onLive(*handBack);
}

void ChatManagementPage::handBack(const Json &record) {
    if (m_callbacks.onLive) m_callbacks.onLive(record);
}

void ChatManagementPage::refreshTabs() {
    m_basic->refresh();
    m_interface->refresh();
    m_topic->refresh();
    m_memory->refresh();
    m_prompt->refresh();
    m_tools->refresh();
    m_sync->refresh();
}

// Returns true only when the record was handed over and the page closed. setInputEnabled() does
// not switch off the Save shortcut, so the test for loaded data is needed here as well.
bool ChatManagementPage::handleSubmit() {
    if (!m_model.isLoaded() || m_closed) return false;
    // The limit fields are checked when the Basic tab is showing and the chat overrides the global
    // settings; a failed check leaves the page open.
    if (currentTab() == Basic && m_model.flag(QStringLiteral("override_global_settings")) && !m_basic->validateLimits())
        return false;
    const Json record = m_model.save();
    if (m_callbacks.onSubmit) m_callbacks.onSubmit(record);
    closePage();
    return true;
}

// Leaves without save(): changes already handed back stay with the chat, the rest go with the
// page.
void ChatManagementPage::goBack() { closePage(); }

void ChatManagementPage::resetConversation() {
    if (m_closed) return;
    if (m_callbacks.onReset) m_callbacks.onReset();
    closePage();
}

void ChatManagementPage::closePage(bool loadedTopic) {
    if (m_closed) return;
    // Set before a callback can run, so that one which leads back here or to handleSubmit()
    // returns at once.
    m_closed = true;
    // The destructor calls this again, so detach() has to bear a second call.
    m_transfers->detach();
    // A manager this screen made kept for the chat goes again unless a chat page holds it.
    const QString chatId = m_model.chatId();
    if (m_usedManager && !chatId.isEmpty() && !OpenChats::isOpen(chatId)) MessageManager::releaseInstance(chatId);
    if (loadedTopic && m_callbacks.onClosedWithTrue) m_callbacks.onClosedWithTrue();
    AppNavigator *nav = AppNavigator::of(this);
    // pop() takes away the top page, so it is used only when that is this one; in other cases the
    // page removes itself below.
    if (nav && nav->currentPage() == this) {
        nav->pop();
        return;
    }
    // close() may already ask for deletion when the window deletes itself on closing; Qt still
    // deletes the object once after the second request.
    if (isWindow()) close();
    hide();
    deleteLater();
}
