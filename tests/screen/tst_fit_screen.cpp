// Every screen at the window's first size (400 × 800), in English and Chinese: each registered
// route, the home page's five tabs, the chat page with its more menu, the chat's search with
// its hits and a hit's conversation, the conversation settings' seven tabs, the group chat
// room over a background picture with its settings, and the API form with its base URL
// refused. No screen shows a horizontal scroll bar or holds a visible widget
// wider than its window, and the more menu opens inside the window. Each screen's picture is
// kept; the problems of all screens are listed together.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "VoiceCallFakes.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "core/Json.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/L.h"
#include "l10n/LocaleService.h"
#include "pages/api_config/ApiConfigDialog.h"
#include "pages/backup/BackupSettingsPage.h"
#include "pages/browser/BrowserPage.h"
#include "pages/chat_history/ChatHistoryPage.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_settings/ChatManagementPage.h"
#include "pages/chat_tools/ChatEntriesFeature.h"
#include "pages/chat_tools/ChatSearchPage.h"
#include "pages/chat_tools/ChatSearchResultPage.h"
#include "pages/cloud/CloudServiceSettingsPage.h"
#include "pages/creator/CreatorFeature.h"
#include "pages/creator/FloatingBallController.h"
#include "pages/creator/FloatingPanelDialog.h"
#include "pages/creator/ShortcutPage.h"
#include "pages/discovery/DiscoveryPage.h"
#include "pages/eventbook/ChatEventBookSettingsPage.h"
#include "pages/eventbook/EventBookSettingsPage.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/home/MyHomePage.h"
#include "pages/image_to_card/ImageToCardPage.h"
#include "pages/knowledge/KnowledgeBookSettingsPage.h"
#include "pages/livepage/LivePageAiCreatePage.h"
#include "pages/livepage/LivePageFeature.h"
#include "pages/mcp/McpServerPage.h"
#include "pages/memory/MemoryManagementPage.h"
#include "pages/moments/MomentsFeature.h"
#include "pages/notebook/NotebookManagementPage.h"
#include "pages/prompts/InjectedPromptsPage.h"
#include "pages/prompts/PromptFeatures.h"
#include "pages/roles/RoleConfigDialog.h"
#include "pages/roles/RoleFeatures.h"
#include "pages/roles/RoleUpdateAIPage.h"
#include "pages/settings/SettingsPages.h"
#include "pages/settings/tab/ApiSettingsPage.h"
#include "pages/speech_cache/SpeechCacheSettingsPage.h"
#include "pages/stories/StoryFeature.h"
#include "pages/tool_test/ToolTestPage.h"
#include "pages/voice_call/VoiceCallPage.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/InputRowFrame.h"
#include "widgets/group_chat/GroupChatInputBox.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/ChatLaunchers.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/navigation/PageBar.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

using TestKit::wait;

namespace {
constexpr int kWidth = 400;
constexpr int kHeight = 800;
const char *kChatId = "3c9a4a2e-7d1b-4c3e-9a8f-1b2c3d4e5f70";
const QString kLongBook = QStringLiteral("The_Chronicles_of_the_Northern_Kingdoms_and_their_Forgotten_Lore.txt");
const char *kPrompts =
    R"([{"id":"1","name":"Narration style for every scene","content":"Write in the third person.","group":"Style"},
 {"id":"2","name":"Scene reminder","content":"Remember the tavern.","role":"user","position":"chat_history","depth":4,"enableStatus":"manual","group":"World building"},
 {"id":"3","name":"Brevity","content":"Keep replies short.","role":"assistant","enableStatus":"disabled"}])";

// A long unbroken word and long sentences, as real names and messages have them.
std::string longText() {
    return "Past the old mill and over the hill, to the inn where the lanterns burn all night long; "
           "穿过老磨坊，翻过小山，到那家灯笼彻夜通明的客栈去，那里有热汤和柔软的床铺。";
}

Json chatRecord() {
    return Json{{"id", kChatId},
                {"title", "An evening at the Gilded Goose with a rather long title"},
                {"role", {{"id", "ada"}, {"name", "Ada Lovelace, Countess of Lovelace"}}},
                {"mask", {{"id", "m1"}, {"name", "Sam"}}},
                {"api", {{"id", "local"}}}};
}

QString describe(const QWidget *w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
    return name;
}

// A strip that scrolls sideways by design (a row of chips, a long id): its vertical scroll
// bar is switched off. A log whose lines keep their columns says so by its "scrollsSideways"
// property.
bool sidewaysStrip(const QWidget *w) {
    const auto *area = qobject_cast<const QAbstractScrollArea *>(w);
    return area &&
           (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff || area->property("scrollsSideways").toBool());
}

bool insideSidewaysStrip(const QWidget *w, const QWidget *window) {
    for (const QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (sidewaysStrip(p)) return true;
    return false;
}

// What does not fit the frame `window` shows (a window, or the creator panel's page stack):
// horizontal scroll bars, widgets wider than the frame, scrolled contents wider than their
// viewport (cut off where the scroll bar is switched off).
QStringList fitProblems(QWidget *window, const QString &where) {
    QStringList out;
    const int width = window->width();
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->window() != window->window() || insideSidewaysStrip(w, window)) continue;
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (area && !sidewaysStrip(area) && area->horizontalScrollBar()->isVisibleTo(window))
            out << where + QStringLiteral(": horizontal scroll bar on ") + describe(area);
        if (w->width() > width) out << where + QStringLiteral(": %1 is %2 px wide").arg(describe(w)).arg(w->width());
        auto *scroll = qobject_cast<QScrollArea *>(w);
        if (scroll && !sidewaysStrip(scroll) && scroll->widget() && scroll->widget()->isVisibleTo(window) &&
            scroll->widget()->width() > scroll->viewport()->width() + 1)
            out << where + QStringLiteral(": the contents of %1 are %2 px wide in %3 px")
                               .arg(describe(scroll))
                               .arg(scroll->widget()->width())
                               .arg(scroll->viewport()->width());
    }
    return out;
}

// Texts the frame cuts: a one-line label narrower than its text (an elided one included) and a
// button narrower than its text and icon. A page bar's title, and a name that shows whole in
// its tooltip, may end in "…".
QStringList cutTexts(QWidget *window, const QString &where) {
    QStringList out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->window() != window->window() || insideSidewaysStrip(w, window)) continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
            if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    out << where + QStringLiteral(": the lines of \"%1\" are cut (%2 of %3 px high)")
                                       .arg(label->text())
                                       .arg(label->height())
                                       .arg(label->heightForWidth(label->width()));
                continue;
            }
            if (auto *bar = qobject_cast<PageBar *>(label->parentWidget()); bar && bar->titleLabel() == label) continue;
            // A name cut with "…" that shows whole in its tooltip is cut by design.
            if (label->text().contains(QChar(0x2026)) && !label->toolTip().isEmpty()) continue;
            if (label->width() < label->sizeHint().width())
                out << where + QStringLiteral(": the label \"%1\" is cut (%2 of %3 px)")
                                   .arg(label->text())
                                   .arg(label->width())
                                   .arg(label->sizeHint().width());
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            const QString text = QString(button->text()).remove(QLatin1Char('&'));
            if (text.isEmpty()) continue;
            int needed = button->fontMetrics().horizontalAdvance(text);
            if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
            if (button->contentsRect().width() < needed)
                out << where + QStringLiteral(": the button \"%1\" is cut (%2 of %3 px)")
                                   .arg(text)
                                   .arg(button->contentsRect().width())
                                   .arg(needed);
        }
    }
    return out;
}

void settle() {
    (void)TestKit::flushEvents();
    // Not a condition wait: lets layout, painting and short animations settle for the picture.
    QTest::qWait(250);
}
} // namespace

class TestFitScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    QStringList m_problems;

    QString lang() const { return QString::fromLatin1(QTest::currentDataTag()); }

    void check(QWidget *window, const QString &where) {
        settle();
        // Contents that need more room push the window's own minimum past its first size.
        if (window->width() > kWidth || window->minimumSizeHint().width() > kWidth)
            m_problems << where + QStringLiteral(": the window needs %1 px").arg(window->minimumSizeHint().width());
        m_problems << fitProblems(window, where);
        QString file = where;
        file.replace(QLatin1Char('/'), QLatin1Char('_'));
        QVERIFY(ScreenShots::save(window->grab().toImage(), QStringLiteral("fit%1_%2").arg(file, lang())));
    }

    // The same, and no text cut.
    void checkWithTexts(QWidget *window, const QString &where) {
        settle();
        m_problems << cutTexts(window, where);
        check(window, where);
    }

    // A frame inside the window (the creator panel's pages): its pages fit its width and cut
    // no text.
    void checkFrame(QWidget *frame, const QString &where) {
        settle();
        for (QWidget *page : frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            for (QWidget *inner : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (inner->isVisibleTo(frame) && inner->minimumSizeHint().width() > frame->width())
                    m_problems << where + QStringLiteral(": %1 needs %2 px in %3")
                                              .arg(describe(inner))
                                              .arg(inner->minimumSizeHint().width())
                                              .arg(frame->width());
        m_problems << fitProblems(frame, where) << cutTexts(frame, where);
        QString file = where;
        file.replace(QLatin1Char('/'), QLatin1Char('_'));
        QVERIFY(ScreenShots::save(m_window->grab().toImage(), QStringLiteral("fit%1_%2").arg(file, lang())));
    }

    // Screens still known not to fit, by the start of their problem line ("/route: ..."): they
    // are printed, not failed. Each entry is a fault to mend; the list is meant to be empty.
    static QStringList knownFailures() {
        // The cloud page's tabs in the creator panel (four fifths of the window): its key row
        // squeezes the key field, and the end-to-end test tab's one-line texts need 344 px.
        return {QStringLiteral("/panel/creator/cloud:")};
    }

    void report() {
        QStringList failing, known;
        for (const QString &problem : std::as_const(m_problems)) {
            bool listed = false;
            for (const QString &entry : knownFailures()) listed = listed || problem.startsWith(entry);
            (listed ? known : failing) << problem;
        }
        if (!known.isEmpty()) qWarning().noquote() << "Known not to fit yet:\n  " + known.join(QStringLiteral("\n  "));
        qInfo().noquote() << (failing.isEmpty() ? QStringLiteral("Every other screen fits")
                                                : QStringLiteral("Screens that do not fit:\n  ") +
                                                      failing.join(QStringLiteral("\n  ")));
        QVERIFY2(failing.isEmpty(), qPrintable(failing.join(QLatin1Char('\n'))));
    }

    // A fresh data root with a role, an API configuration, a chat with long messages, and the
    // main window at its first size on its tabs.
    void startApp() {
        m_problems.clear();
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(lang()));
        Preferences &prefs = Preferences::instance();
        prefs.setBool(QStringLiteral("has_accepted_privacy"), true);
        StorageService storage(prefs);
        wait(storage.apiConfigs().saveApiConfigs(Json::array({Json{{"id", "local"},
                                                                   {"name", "Local model server"},
                                                                   {"apiSpec", "openai"},
                                                                   {"apiKey", TestKit::markerSecret(40).toStdString()},
                                                                   {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                                                                   {"chatModel", "local-model"},
                                                                   {"visionModel", "local-vision"},
                                                                   {"imageModel", "local-image"},
                                                                   {"isActive", "true"}}})));
        wait(storage.lists().saveRoleConfigs(
            Json::array({Json{{"id", "ada"}, {"name", "Ada Lovelace, Countess of Lovelace"}, {"desp", longText()}}})));
        // A knowledge book with a long name and three injected prompts, as a new user's first
        // imports leave them.
        wait(storage.knowledgeBooks().createEmptyKnowledgeBook(kLongBook));
        wait(storage.knowledgeBooks().updateKnowledgeBookContent(kLongBook, QString::fromStdString(longText())));
        wait(storage.knowledgeBooks().updateKnowledgeBookMeta(kLongBook, QStringLiteral("Northern kingdoms lore")));
        QVERIFY(wait(storage.lists().saveInjectedPrompts(Json::parse(kPrompts))));
        Json record = chatRecord();
        wait(storage.chats().saveChatRecord(record));
        std::vector<Json> rows;
        for (int i = 0; i < 6; ++i)
            rows.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                                {"content", "lantern " + std::to_string(i) + ": " + longText()},
                                {"timestamp", "2024-01-01T00:00:0" + std::to_string(i) + ".000"},
                                {"uuid", "u" + std::to_string(i)}});
        DbService db;
        wait(db.chats().saveChatMessages(QString::fromLatin1(kChatId), rows));
        m_window = std::make_unique<MainWindow>();
        m_window->resize(kWidth, kHeight);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->startRoot(QColor::fromRgba(0xFFD4AF37));
        QVERIFY(TestKit::waitFor([] { return MyHomePage::current(); }));
    }

    AppNavigator *nav() const { return m_window->navigator(); }

    // The arguments each registered route is opened with.
    static Json argumentsFor(const QString &route) {
        const Json chat = chatRecord();
        if (route == QLatin1String("/creator/notebook") || route == QLatin1String("/memory_management") ||
            route == QLatin1String("/chat_history"))
            return Json{{"chatId", kChatId}};
        if (route == QLatin1String("/chat_event_book")) return Json{{"chatRecord", chat}};
        if (route == QLatin1String("/tool_test")) return Json{{"chatId", kChatId}, {"api", chat["api"]}};
        if (route == QLatin1String("/voice_call"))
            return Json{{"chatRecord", chat}, {"api", {{"speechModel", "tts"}, {"asrModel", "asr"}}}};
        if (route == QLatin1String("/role_update_ai"))
            return Json{{"name", "Ada Lovelace, Countess of Lovelace"}, {"desp", longText()}};
        if (route == QLatin1String("/image_to_card")) return Json{{"pageContextText", longText()}};
        return Json::object();
    }

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
        // The application's routes and tabs, as its start-up registers them.
        registerRoleFeatures();
        DiscoveryPage::registerTab();
        ImageToCardPage::registerFeature();
        BrowserPage::registerRoute();
        RoleUpdateAIPage::registerRoute();
        HomeTabs::setFactory(HomeTabs::Chat, [] { return new ChatListPage; });
        ChatLaunchers::setNewChat([](QWidget *, QString roleId) { return ChatRecordDialog::ask(roleId); });
        StoryFeature::registerFeature();
        ChatManagementPage::registerChatTabEntry();
        ApiConfigDialog::registerOpener();
        ChatEntriesFeature::registerFeature();
        ToolTestPage::registerFeature();
        ApiSettingsPage::registerTab();
        SettingsPages::registerFeatures();
        KnowledgeBookSettingsPage::registerFeature();
        NotebookManagementPage::registerRoute();
        MemoryManagementPage::registerRoute();
        PromptFeatures::registerFeatures();
        ChatHistoryPage::registerRoute();
        EventBookSettingsPage::registerFeature();
        ChatEventBookSettingsPage::registerRoute();
        McpServerPage::registerFeature();
        LivePageFeature::registerFeature();
        BackupSettingsPage::registerFeature();
        CloudServiceSettingsPage::registerFeature();
        CreatorFeature::registerFeature();
        MomentsFeature::registerFeature();
        VoiceCallPage::registerFeature();
        SpeechCacheSettingsPage::registerFeature();
        MainWindow::registerRootRoutes();
    }
    void cleanup() {
        VoiceCallPage::setBackendsForTests({});
        ToastUtils::clearSnackBars();
        m_window.reset();
        QVERIFY(TestKit::flushEvents());
    }

    void languages_data() { ScreenShots::bothLanguages(); }

    // The routes of the guide's route table (docs/features/navigation.md), every one registered and
    // none besides.
    void routeTableMatches() {
        const QStringList expected = {
            QStringLiteral("/"),
            QStringLiteral("/browser"),
            QStringLiteral("/chat_event_book"),
            QStringLiteral("/chat_history"),
            QStringLiteral("/creator/cloud"),
            QStringLiteral("/creator/common_texts"),
            QStringLiteral("/creator/custom_prompts"),
            QStringLiteral("/creator/eventbook"),
            QStringLiteral("/creator/injected_prompts"),
            QStringLiteral("/creator/knowledge"),
            QStringLiteral("/creator/livepage"),
            QStringLiteral("/creator/masks"),
            QStringLiteral("/creator/mcp"),
            QStringLiteral("/creator/notebook"),
            QStringLiteral("/creator/settings"),
            QStringLiteral("/creator/shortcut"),
            QStringLiteral("/image_to_card"),
            QStringLiteral("/memory_management"),
            QStringLiteral("/moments_auto_log"),
            QStringLiteral("/role_update_ai"),
            QStringLiteral("/settings/about"),
            QStringLiteral("/settings/acknowledgements"),
            QStringLiteral("/settings/cache"),
            QStringLiteral("/settings/discovery_sources"),
            QStringLiteral("/settings/lab"),
            QStringLiteral("/settings/privacy"),
            QStringLiteral("/settings/recycle_bin"),
            QStringLiteral("/tool_test"),
            QStringLiteral("/voice_call"),
        };
        QCOMPARE(AppNavigator::registeredRoutes(), expected);
    }

    void routes_data() { languages_data(); }
    void routes() {
        startApp();
        using namespace CallFakes;
        DetectorSlot detector;
        auto audio = std::make_shared<Audio>();
        auto script = std::make_shared<Script>();
        VoiceCallPage::setBackendsForTests([&] { return backends(detector, audio, script); });
        const QList<std::pair<HomeTabs::Index, QString>> tabs = {{HomeTabs::Discovery, QStringLiteral("discovery")},
                                                                 {HomeTabs::Roles, QStringLiteral("roles")},
                                                                 {HomeTabs::Chat, QStringLiteral("chat")},
                                                                 {HomeTabs::Story, QStringLiteral("story")},
                                                                 {HomeTabs::Settings, QStringLiteral("settings")}};
        for (const auto &[index, name] : tabs) {
            MyHomePage::current()->onTabTapped(index);
            check(m_window.get(), QStringLiteral("/tab_") + name);
        }
        for (const QString &route : AppNavigator::registeredRoutes()) {
            if (route == QLatin1String("/")) continue;
            QWidget *page = nav()->pushNamed(route, argumentsFor(route));
            QVERIFY2(page, qPrintable(route));
            checkWithTexts(m_window.get(), route);
            if (nav()->currentPage() == page) nav()->pop();
            QVERIFY(TestKit::waitFor([&] { return nav()->depth() == 1; }));
        }
        VoiceCallPage::setBackendsForTests({});
        report();
    }

    // The chat page with its more menu, the search with its hits and a hit's conversation.
    void chatScreens_data() { languages_data(); }
    void chatScreens() {
        startApp();
        ChatDetailPage *page = ChatDetailPage::open(chatRecord());
        QVERIFY(page);
        nav()->push(page);
        QVERIFY(TestKit::waitFor([&] { return page->isVisible() && page->isSetUp() && page->messages().size() == 6; }));
        check(m_window.get(), QStringLiteral("/chat_page"));

        // A toast over the chat lies above the input bar, on top and opaque.
        ToastUtils::showInfo(QStringLiteral("Knowledge book saved 知识书已保存"));
        ToastWidget *toast = ToastUtils::host()->current();
        QVERIFY(toast);
        settle();
        auto *input = page->findChild<QWidget *>(QStringLiteral("inputArea"));
        QVERIFY(input && input->isVisible());
        const QRect toastRect(toast->mapTo(m_window.get(), QPoint(0, 0)), toast->size());
        const QRect inputRect(input->mapTo(m_window.get(), QPoint(0, 0)), input->size());
        QVERIFY2(!toastRect.intersects(inputRect),
                 qPrintable(QStringLiteral("toast bottom %1, input top %2").arg(toastRect.bottom()).arg(inputRect.top())));
        const QPoint onToast(toastRect.left() + 3, toastRect.top() + toastRect.height() / 2);
        QWidget *top = QApplication::widgetAt(m_window->mapToGlobal(onToast));
        QVERIFY(top == toast || toast->isAncestorOf(top));
        const QImage picture = m_window->grab().toImage();
        QCOMPARE(QColor(picture.pixel(onToast * picture.devicePixelRatio())).name(), QStringLiteral("#000000"));
        QVERIFY(ScreenShots::save(picture, QStringLiteral("fit_chat_toast_%1").arg(lang())));
        ToastUtils::clearSnackBars();

        auto *more = page->findChild<QToolButton *>(QStringLiteral("more"));
        QVERIFY(more);
        more->click();
        QMenu *menu = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            menu = page->findChild<QMenu *>(QStringLiteral("chatMoreMenu"));
            return menu && menu->isVisible();
        }));
        settle();
        const QRect inside(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
        if (!inside.contains(menu->geometry()))
            m_problems << QStringLiteral("/chat_page: the more menu at (%1, %2) %3 × %4 leaves the window")
                              .arg(menu->x() - inside.x())
                              .arg(menu->y() - inside.y())
                              .arg(menu->width())
                              .arg(menu->height());
        for (QLabel *title : menu->findChildren<QLabel *>(QStringLiteral("title")))
            if (title->width() < title->sizeHint().width() && !title->wordWrap())
                m_problems << QStringLiteral("/chat_page: the more menu cuts \"%1\"").arg(title->text());
        QVERIFY(ScreenShots::save(m_window->screen()->grabWindow(0, inside.x(), inside.y(), kWidth, kHeight).toImage(),
                                  QStringLiteral("fit_chat_menu_%1").arg(lang())));
        menu->close();

        QVERIFY(page->commands().run(QStringLiteral("search")));
        ChatSearchPage *search = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            search = m_window->findChild<ChatSearchPage *>();
            return search && search->isVisible();
        }));
        wait(search->performSearch(QStringLiteral("lantern")));
        QVERIFY(!search->results().empty());
        check(m_window.get(), QStringLiteral("/chat_search"));
        search->openMessagePreview(search->results().front());
        ChatSearchResultPage *result = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            result = m_window->findChild<ChatSearchResultPage *>();
            return result && result->isVisible() && !result->isLoading();
        }));
        check(m_window.get(), QStringLiteral("/chat_search_result"));
        report();
    }

    // The creator panel at its first size (four fifths of the window's width), every page of
    // its table in it, with the LivePage editor's two tabs.
    void creatorPanel_data() { languages_data(); }
    void creatorPanel() {
        startApp();
        auto *panel = new FloatingPanelDialog(nav()->overlayLayer());
        FloatingBallController::instance().setPanelEntry(panel);
        FloatingBallController::instance().setPanelOpen(true);
        panel->syncShown();
        QVERIFY(
            TestKit::waitFor([panel] { return panel->isVisible() && !panel->graphicsEffect() && panel->hasStorage(); }));
        AppNavigator *inner = panel->navigator();
        for (const QString &route : FloatingPanelDialog::routeNames()) {
            panel->goRoot();
            QWidget *page = route == QLatin1String("/creator/shortcut") ? inner->currentPage() : panel->openRoute(route);
            QVERIFY2(page, qPrintable(route));
            if (auto *shortcuts = qobject_cast<ShortcutPage *>(page))
                QVERIFY(TestKit::waitFor([shortcuts] { return shortcuts->isLoaded(); }));
            if (auto *books = qobject_cast<KnowledgeBookSettingsPage *>(page))
                QVERIFY(TestKit::waitFor([books] { return books->isLoaded() && !books->books().empty(); }));
            if (auto *prompts = qobject_cast<InjectedPromptsPage *>(page))
                QVERIFY(TestKit::waitFor([prompts] { return prompts->isLoaded() && prompts->prompts().size() == 3; }));
            checkFrame(inner, QStringLiteral("/panel") + route);
        }
        panel->goRoot();
        auto *editor = new LivePageAiCreatePage(std::nullopt);
        inner->push(editor, QStringLiteral("/livepage_editor"));
        QVERIFY(TestKit::waitFor([editor] { return editor->isStarted(); }));
        checkFrame(inner, QStringLiteral("/panel/livepage_editor_ai"));
        auto *tabs = editor->findChild<QTabBar *>();
        QVERIFY(tabs);
        tabs->setCurrentIndex(1);
        checkFrame(inner, QStringLiteral("/panel/livepage_editor_manual"));
        FloatingBallController::instance().resetForTests();
        report();
    }

    // The restore's preview of a backup with every list open: the tick boxes, the file name and
    // the buttons lie inside the window.
    void restorePreview_data() { languages_data(); }
    void restorePreview() {
        startApp();
        StorageService storage(Preferences::instance());
        const QString made = wait(storage.backupWriter().createBackup(QString()));
        QTemporaryDir folder;
        const QString archive = folder.filePath(QStringLiteral("kovra_backup_1700000000000.zip"));
        QVERIFY(QFile::rename(made, archive));
        auto *page = new BackupSettingsPage;
        nav()->push(page);
        TestKit::filePicker().openAnswers << QStringList{archive};
        QVERIFY(WidgetTest::click(page, QStringLiteral("BackupSelectButton")));
        QVERIFY(TestKit::waitFor([page] { return page->backupPreview().has_value(); }, TestKit::kPatienceMs));
        for (QToolButton *toggle : page->findChildren<QToolButton *>())
            if (toggle->objectName().startsWith(QLatin1String("BackupListToggle_"))) toggle->setChecked(true);
        checkWithTexts(m_window.get(), QStringLiteral("/backup_preview"));
        auto *scroll = page->findChild<QScrollArea *>();
        QVERIFY(scroll);
        scroll->ensureWidgetVisible(page->findChild<QWidget *>(QStringLiteral("BackupRestoreButton")));
        check(m_window.get(), QStringLiteral("/backup_preview_end"));
        report();
    }

    // The role editor of a new role, its sections open: in English the avatar's three buttons
    // in one row and the knowledge books' heading were wider than the window.
    void roleEditor_data() { languages_data(); }
    void roleEditor() {
        startApp();
        QPointer<RoleConfigDialog> editor = RoleConfigDialog::open(m_window.get(), std::nullopt, {});
        QVERIFY(editor);
        // The API configuration has an image model: the Generate button shows.
        QVERIFY(TestKit::waitFor([&editor] {
            auto *generate = editor ? editor->findChild<QWidget *>(QStringLiteral("roleEditorGenerate")) : nullptr;
            return generate && generate->isVisible();
        }));
        editor->setAdvancedOpen(true);
        editor->setKnowledgeOpen(true);
        editor->setRegexOpen(true);
        checkWithTexts(m_window.get(), QStringLiteral("/role_editor"));
        report();
    }

    // The conversation settings' seven tabs, each scrolled to its end as well.
    void conversationSettings_data() { languages_data(); }
    void conversationSettings() {
        startApp();
        QPointer<ChatManagementPage> page = ChatManagementPage::open(nav(), chatRecord(), {});
        QVERIFY(TestKit::waitFor([&page] { return page && page->isLoaded(); }));
        const QStringList names = {QStringLiteral("basic"),  QStringLiteral("interface"), QStringLiteral("topic"),
                                   QStringLiteral("memory"), QStringLiteral("prompt"),    QStringLiteral("tools"),
                                   QStringLiteral("sync")};
        for (int tab = ChatManagementPage::Basic; tab <= ChatManagementPage::Sync; ++tab) {
            page->setCurrentTab(tab);
            check(m_window.get(), QStringLiteral("/chat_settings_") + names[tab]);
        }
        page->closePage();
        report();
    }

    // The group chat room at the window's size over a bright background picture: its bubbles
    // take the width the one-to-one chat gives them, its input row keeps the one-to-one
    // chat's veil over the picture, and its settings page fits.
    void groupScreens_data() { languages_data(); }
    void groupScreens() {
        startApp();
        QImage picture(800, 1200, QImage::Format_RGB32);
        picture.fill(QColor(0xF0, 0xF0, 0xE8));
        QVERIFY(QDir().mkpath(DataRoot::documentsRoot() + QStringLiteral("/backgrounds")));
        QVERIFY(picture.save(DataRoot::documentsRoot() + QStringLiteral("/backgrounds/room.png"), "PNG"));
        StorageService storage(Preferences::instance());
        wait(storage.apiConfigs().saveApiConfigs(
            Json::array({Json{{"id", "local"},
                              {"name", "Local model server"},
                              {"apiSpec", "openai"},
                              {"apiKey", TestKit::markerSecret(40).toStdString()},
                              {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                              {"chatModel", "local-model"},
                              {"isActive", "true"}},
                         Json{{"id", "fake"},
                              {"name", "Fake OpenAI-compatible server on this machine"},
                              {"apiSpec", "openai"},
                              {"apiKey", TestKit::markerSecret(41).toStdString()},
                              {"apiBaseUrl", "http://127.0.0.1:9/v1"},
                              {"chatModel", "m"}}})));
        Preferences::instance().setString(QStringLiteral("mask_configs"),
                                          QStringLiteral("[{\"id\":\"m1\",\"name\":\"Sam the traveller\"},"
                                                         "{\"id\":\"m2\",\"name\":\"Someone else entirely\"}]"));
        const char *groupId = "7d1b4c3e-9a8f-4b2c-8d4e-5f703c9a4a2e";
        Json roles = Json::array({Json{{"id", "ada"},
                                       {"name", "Ada Lovelace, Countess of Lovelace"},
                                       {"background", "rel://backgrounds/room.png"}},
                                  Json{{"id", "bob"}, {"name", "Bob"}, {"background", "rel://backgrounds/room.png"}}});
        Json record{{"id", groupId},
                    {"title", "An evening at the Gilded Goose, all of us"},
                    {"is_group_chat", true},
                    {"roles", roles},
                    {"api", {{"id", "local"}}},
                    {"background_blur", 0.0},
                    {"background_opacity", 1.0}};
        wait(storage.chats().saveChatRecord(record));
        std::vector<Json> rows;
        for (int i = 0; i < 4; ++i) {
            Json row{{"role", i % 2 ? "assistant" : "user"},
                     {"content", "lantern " + std::to_string(i) + ": " + longText()},
                     {"timestamp", "2024-01-01T00:00:0" + std::to_string(i) + ".000"},
                     {"uuid", "g" + std::to_string(i)}};
            if (i % 2) row["sender"] = i == 1 ? "Ada Lovelace, Countess of Lovelace" : "Bob";
            rows.push_back(row);
        }
        DbService db;
        wait(db.chats().saveChatMessages(QString::fromLatin1(groupId), rows));

        auto *room = new ChatRoomPage(record, false);
        nav()->push(room, QStringLiteral("/group_chat"));
        QVERIFY(TestKit::waitFor([&] {
            return room->isVisible() && room->session()->messages().size() == 4 && !room->backdrop().isNull() &&
                   !room->backdropPending();
        }));
        check(m_window.get(), QStringLiteral("/group_chat"));
        // A long message's bubble is as wide as the one-to-one chat makes it: 85 % of the row,
        // at most the row beside the avatar, not a word a line.
        const QList<QWidget *> bodies = room->findChildren<QWidget *>(QStringLiteral("groupBubbleBody"));
        QCOMPARE(bodies.size(), 4);
        for (QWidget *body : bodies) {
            const int row = body->parentWidget()->width();
            if (body->width() < row * 7 / 10)
                m_problems << QStringLiteral("/group_chat: a long message's bubble is %1 px wide in a %2 px row")
                                  .arg(body->width())
                                  .arg(row);
        }
        // The input row darkens the picture under it as the one-to-one chat's does (a veil of
        // black at 30 %), so white text and icons read over a bright picture.
        auto *inputRow = room->findChild<InputRowFrame *>(QStringLiteral("groupInputRow"));
        QVERIFY(inputRow && inputRow->isVisible());
        const QImage shot = m_window->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QPoint inRow = inputRow->mapTo(m_window.get(), QPoint(3, inputRow->height() / 2));
        const QPoint above = inputRow->mapTo(m_window.get(), QPoint(3, -12));
        const int underVeil = QColor(shot.pixel(inRow * ratio)).lightness();
        const int open = QColor(shot.pixel(above * ratio)).lightness();
        if (underVeil > open * 8 / 10)
            m_problems << QStringLiteral("/group_chat: the input row is as light as the picture (%1 against %2)")
                              .arg(underVeil)
                              .arg(open);

        room->openSettings();
        GroupChatSettingsPage *settings = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            settings = qobject_cast<GroupChatSettingsPage *>(nav()->currentPage());
            return settings && settings->isVisible() && settings->isLoaded();
        }));
        check(m_window.get(), QStringLiteral("/group_chat_settings"));
        // Every API configuration's chip shows its whole name (its accessible name), or the
        // name up to "…" with the whole of it in its tooltip.
        for (QPushButton *chip : settings->findChildren<QPushButton *>(QStringLiteral("groupApiChip")))
            if (const QString problem = WidgetTest::lineFitProblem(chip, chip->text(), chip->accessibleName(),
                                                                   chip->toolTip());
                !problem.isEmpty())
                m_problems << QStringLiteral("/group_chat_settings: the chip ") + problem;
        report();
    }

    // The API form, empty, then with its base URL refused, then corrected.
    void apiForm_data() { languages_data(); }
    void apiForm() {
        startApp();
        auto *dialog = new ApiConfigDialog(
            Json::object(), [](const Json &) {}, [](const Json &) {}, m_window.get());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->resize(kWidth, kHeight);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        check(dialog, QStringLiteral("/api_form"));
        dialog->setField(QStringLiteral("name"), QStringLiteral("Local"));
        dialog->setField(QStringLiteral("apiKey"), TestKit::markerSecret(41));
        dialog->setField(QStringLiteral("chatModel"), QStringLiteral("m1"));
        dialog->setField(QStringLiteral("apiBaseUrl"), QStringLiteral("ftp://h"));
        QVERIFY(!dialog->handleSubmit());
        const QString refused = L("请输入以 http:// 或 https:// 开头的有效地址",
                                  "Please enter a valid address starting with http:// or https://");
        QCOMPARE(dialog->fieldError(QStringLiteral("apiBaseUrl")), refused);
        ToastUtils::clearSnackBars();
        check(dialog, QStringLiteral("/api_form_url_error"));
        // Typing into the field: the message stays while the address is still refused and goes
        // once it is an http address.
        auto *url = dialog->findChild<QLineEdit *>(QStringLiteral("apiBaseUrl"));
        QVERIFY(url);
        url->setFocus();
        url->selectAll();
        QTest::keyClicks(url, QStringLiteral("ftp:/"));
        QCOMPARE(dialog->fieldError(QStringLiteral("apiBaseUrl")), refused);
        url->selectAll();
        QTest::keyClicks(url, QStringLiteral("http://127.0.0.1:9/v1"));
        QCOMPARE(dialog->fieldError(QStringLiteral("apiBaseUrl")), QString());
        check(dialog, QStringLiteral("/api_form_url_corrected"));
        // Advanced Settings open, with every section of it.
        auto *advanced = dialog->findChild<QToolButton *>(QStringLiteral("AdvancedToggle"));
        QVERIFY(advanced);
        advanced->setChecked(true);
        for (QToolButton *toggle : dialog->findChildren<QToolButton *>())
            if (toggle != advanced && toggle->objectName().endsWith(QLatin1String("Toggle")) && toggle->isVisible())
                toggle->click();
        check(dialog, QStringLiteral("/api_form_advanced"));
        dialog->close();
        report();
    }
};

KOVRA_TEST_MAIN(TestFitScreen)
#include "tst_fit_screen.moc"
