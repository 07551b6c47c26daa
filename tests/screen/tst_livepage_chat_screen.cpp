// LivePages on a real chat page and in message cards: the `livepage` command, the picker
// (empty list, filter, icons, stars), the pins in order and the pinned bar, the data a page
// opens with, the chat's environment, the opening of a reply's page, the card's data line and
// its data file, and pictures of cards, picker and bar.

#include "LivePageWebTest.h"
#include "ScreenShots.h"
#include "WidgetTestHost.h"
#include "core/Uuid.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "pages/livepage_chat/LivePageChatFeature.h"
#include "pages/livepage_chat/LivePageChatState.h"
#include "pages/livepage_chat/LivePagePickerDialog.h"
#include "pages/livepage_chat/LivePagePinnedBar.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "services/chat/page/ChatPageMedia.h"
#include "services/livepage/LivePageDataFile.h"
#include "services/livepage/LivePageManager.h"
#include "services/livepage/LivePageSession.h"
#include "services/storage/StorageService.h"
#include "utils/files/PathUtils.h"
#include "widgets/livepage/LivePageCardWidget.h"
#include "widgets/livepage/LivePageOverlayDialog.h"
#include "widgets/markdown/LivePageSlot.h"
#include "widgets/markdown/MarkdownBubbleText.h"

#include <QFile>
#include <QFloat16>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using namespace WidgetTest;

namespace {
// Runs a task to its end and hands back its result. The optional lets T be a type without a
// default constructor. The coroutine works on the locals by reference, and the result is
// dereferenced right after, so runTask must not return before the task has finished.
template <class T>
T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    TestKit::runTask([&]() -> QCoro::Task<> { out = co_await std::move(task); }());
    return *out;
}

// Comparing dumped text lets a failed QCOMPARE print both values. Expected values are parsed and
// dumped the same way, so spacing in a literal makes no difference.
QString text(const Json &value) { return QString::fromStdString(value.dump()); }

// Hidden overlays are passed over, so a null result means none is on screen. The tests poll this
// to learn that a page has opened.
LivePageOverlayDialog *overlay() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<LivePageOverlayDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Unlike overlay(), this also closes dialogs that are not visible. The events are then run, so a
// later overlay() does not find one from the step before.
void closeOverlays() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<LivePageOverlayDialog *>(w)) d->close();
    TestKit::flushEvents();
}
} // namespace

// Opens LivePages by the picker, the pinned bar, a reply's opener and a message card, and checks
// what the overlay's session receives and what is stored. Each test gets a fresh home, a new chat
// id and its own host window, so it must create the LivePages it needs, and does so before opening
// the chat page. openPage() saves a chat record and pushes a page for it; the picker and the state
// object are then reached through that page. Checks on pins read the record back from storage, not
// from the open page.
class TestLivePageChat : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // A QPointer, because some tests delete the page themselves: it then turns null, and cleanup()
    // skips a page that is already gone.
    QPointer<ChatDetailPage> m_page;
    QString m_chatId;

    // Stores a page whose body shows its own name in a block 320 pixels high. Without an icon it
    // tests the fallbacks; the demo is JSON text, not a parsed value.
    bool create(const QString &name, const QString &slug, std::optional<QString> icon,
                std::optional<QString> demo = std::nullopt) {
        LivePageManager manager(Preferences::instance());
        return wait(manager.createLivePage(name, slug,
                                           QStringLiteral("<html><body><div style='height:320px'>") + name +
                                               QStringLiteral("</div></body></html>"),
                                           icon, std::nullopt, demo));
    }

    // Uses a storage service of its own on each call, so the result is what was saved and not what
    // the open page holds in memory.
    Json storedRecord() {
        StorageService storage(Preferences::instance());
        return wait(storage.chats().getChatRecord(m_chatId));
    }

    // Builds a record, saves it, opens a page on it and waits until the page has set itself up. It
    // returns false if no page is made or the setup does not finish in time. The extra fields let
    // a test reopen a chat with its stored state.
    bool openPage(Json extra = Json::object()) {
        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        // The role's avatar is relative, its background is a network address and the mask's avatar
        // is an absolute path. dataAPageOpensWith checks how each of the three reaches the page.
        record["role"] = Json::object({{"id", "r1"},
                                       {"name", "Aria"},
                                       {"avatar", "rel:"
                                                  "//a.png"},
                                       {"background", "https:"
                                                      "//h/b.png"}});
        record["mask"] = Json::object({{"name", "Me"}, {"avatar", "/abs/me.png"}});
        record["api"] = Json::parse(R"({"chatModel":"m"})");
        // Extra fields win over the defaults above: given a stored record, its
        // "livepage_pinned_slugs" is carried over into the reopened chat.
        for (const auto &item : extra.items()) record[item.key()] = item.value();
        StorageService storage(Preferences::instance());
        Json copy = record;
        TestKit::runTask(storage.chats().saveChatRecord(copy));
        m_page = ChatDetailPage::open(record);
        if (!m_page) return false;
        m_host->nav->push(m_page);
        return TestKit::waitFor([this] { return m_page && m_page->isSetUp(); });
    }
    // The state is a child of the page, found by its object name. A pointer taken from it is good
    // only as long as that page, so it must be fetched again after the chat is reopened.
    LivePageChatState *state() const {
        return m_page->findChild<LivePageChatState *>(QStringLiteral("livePageChatState"));
    }

    // Goes through the chat's command, as a user would. Null means the command did not run or no
    // picker appeared.
    LivePagePickerDialog *openPicker() {
        if (!m_page->commands().run(LivePageChatFeature::kCommand)) return nullptr;
        return dialog<LivePagePickerDialog>(QStringLiteral("LivePagePicker"));
    }
    // Does nothing but run events if no picker is open, so cleanup() can call it after any test.
    void closePicker() {
        if (auto *p = dialog<LivePagePickerDialog>(QStringLiteral("LivePagePicker"), 200)) p->close();
        TestKit::flushEvents();
    }

private slots:
    // Registration happens once for the whole run and before any page is opened. A test that
    // removes the feature has to put it back.
    void initTestCase() {
        ScreenShots::setUp(QColor(0xFFD4AF37));
        LivePageChatFeature::registerFeature();
        LivePageCardWidget::registerFactory();
    }
    // The home is replaced before PathUtils is initialised, so the paths belong to the new home.
    // The language is set back to English because some tests switch it, and texts such as "No
    // LivePages yet" are compared in English.
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        TestKit::switchLanguage("en");
        m_chatId = uuidV4();
        m_host = std::make_unique<WidgetTestHost>(QSize(480, 800));
    }
    // Dialogs are closed first, then the page is popped and deleted, and the host window goes
    // last, so the page never outlives the window it was pushed on.
    void cleanup() {
        closeOverlays();
        closePicker();
        if (m_page) {
            m_host->nav->pop();
            delete m_page.data();
        }
        m_host.reset();
        TestKit::flushEvents();
    }

    void commandOnlyWithTheFeature() {
        QVERIFY(openPage());
        QVERIFY(m_page->commands().has(LivePageChatFeature::kCommand));
        // The registry is changed between two pages: the check is that a page opened after the
        // removal lacks the command. The second page gets a new chat id, so nothing stored for the
        // first can affect it.
        delete m_page.data();
        ChatFeatureRegistry::unregisterFeature(LivePageChatFeature::kCommand);
        m_chatId = uuidV4();
        QVERIFY(openPage());
        QVERIFY(!m_page->commands().has(LivePageChatFeature::kCommand));
        // Later tests open the picker by this command, and initTestCase() will not run again to
        // register it.
        LivePageChatFeature::registerFeature();
    }

    void emptyPicker() {
        QVERIFY(openPage());
        LivePagePickerDialog *picker = openPicker();
        QVERIFY(picker);
        auto *empty = picker->findChild<QLabel *>(QStringLiteral("livePageEmpty"));
        QVERIFY(empty && empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("No LivePages yet"));
        auto *manage = picker->findChild<QPushButton *>(QStringLiteral("livePageManage"));
        // With no pages there is nothing to manage: the button is disabled, and its tooltip must
        // not be empty.
        QVERIFY(!manage->isEnabled());
        QVERIFY(!manage->toolTip().isEmpty());
    }

    void filterAndIcons() {
        // "status" stands in the first page's name only and in the second page's slug only; the
        // third has it in neither.
        QVERIFY(create(QStringLiteral("status panel"), QStringLiteral("panel-a"), QStringLiteral("📊")));
        QVERIFY(create(QStringLiteral("Other"), QStringLiteral("my-status"), std::nullopt));
        QVERIFY(create(QStringLiteral("Third"), QStringLiteral("third"), QStringLiteral("🎲")));
        QVERIFY(openPage());
        LivePagePickerDialog *picker = openPicker();
        QVERIFY(picker);
        QCOMPARE(picker->shownSlugs().size(), 3);
        auto *filter = picker->findChild<QLineEdit *>(QStringLiteral("livePageFilter"));
        // Upper case finds lower case: "status panel" matches by name and "my-status" by slug, so
        // two of the three rows stay.
        filter->setText(QStringLiteral("STATUS"));
        const QStringList found = picker->shownSlugs();
        // Compared as sets, since this test makes no claim about the order of the rows.
        QCOMPARE(QSet<QString>(found.begin(), found.end()),
                 (QSet<QString>{QStringLiteral("panel-a"), QStringLiteral("my-status")}));
        // A filter of blanks counts as no filter, so the three pages return.
        filter->setText(QStringLiteral("   "));
        QCOMPARE(picker->shownSlugs().size(), 3);
        auto *row = picker->findChild<QWidget *>(QStringLiteral("livePageRow_my-status"));
        QVERIFY(row);
        // This page was created without an icon, so its row shows the fallback.
        QCOMPARE(row->findChild<QLabel *>(QStringLiteral("livePageRowIcon"))->text(), QStringLiteral("🧩"));
    }

    void pinsKeepTheirOrderAndTheBarShowsIcons() {
        QVERIFY(create(QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("🅰")));
        QVERIFY(create(QStringLiteral("B"), QStringLiteral("b"), std::nullopt));
        QVERIFY(create(QStringLiteral("C"), QStringLiteral("c"), QStringLiteral("🌊")));
        QVERIFY(openPage());
        LivePagePickerDialog *picker = openPicker();
        QVERIFY(picker);
        // The order c, a, b differs from both the order of creation and the alphabet, so a list
        // sorted either way would fail the comparison below.
        for (const char *slug : {"c", "a", "b"}) {
            const QString name = QStringLiteral("livePageStar_") + QLatin1String(slug);
            QVERIFY(click(picker, name));
            // The star is looked up afresh on each poll, so no pointer to a button from before the
            // click is used. Waiting for each pin also fixes the order in which they are made.
            QVERIFY(TestKit::waitFor([&] {
                auto *star = picker->findChild<QToolButton *>(name);
                return star && star->property("pinned").toBool();
            }));
        }
        // The star can change before the record is written, so the test waits for storage. A
        // record without the key yields an empty value of size 0 and the wait goes on.
        QVERIFY(TestKit::waitFor([&] { return storedRecord().value("livepage_pinned_slugs", Json()).size() == 3; }));
        QCOMPARE(text(storedRecord()["livepage_pinned_slugs"]), text(Json::parse(R"(["c","a","b"])")));
        QCOMPARE(toQString(storedRecord().value("updated_at", std::string())), Clock::nowText());
        // Pinned without an icon: a white star, but no item in the bar.
        LivePagePinnedBar *bar = state()->bar();
        QVERIFY(TestKit::waitFor([&] { return bar->itemCount() == 2; }));
        QVERIFY(bar->isVisible());
        QVERIFY(bar->findChild<QToolButton *>(QStringLiteral("livePagePin_c")));
        QVERIFY(!bar->findChild<QToolButton *>(QStringLiteral("livePagePin_b")));
        QVERIFY(ScreenShots::shoot(picker, QStringLiteral("livepage_picker_en"), 200, 4));
        QVERIFY(TestKit::switchLanguage("zh"));
        // The picker opened in English is closed and a new one opened, so the picture shows a
        // picker built in Chinese.
        closePicker();
        picker = openPicker();
        QVERIFY(picker);
        QVERIFY(ScreenShots::shoot(picker, QStringLiteral("livepage_picker_zh"), 200, 4));
        closePicker();
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("livepage_pinned_bar_zh"), 200, 4));
        QVERIFY(TestKit::switchLanguage("en"));
        QVERIFY(ScreenShots::shoot(m_host->window.get(), QStringLiteral("livepage_pinned_bar_en"), 200, 4));

        // Reopened, the chat keeps the order; a deleted pinned page shows nowhere but stays stored.
        m_host->nav->pop();
        delete m_page.data();
        LivePageManager manager(Preferences::instance());
        const auto c = wait(manager.getLivePageBySlug(QStringLiteral("c")));
        QVERIFY(c);
        QVERIFY(wait(manager.deleteLivePage(c->id())));
        // The stored record is read before openPage() saves again, and its pins override the
        // defaults, so the new page starts with c, a, b.
        QVERIFY(openPage(storedRecord()));
        QCOMPARE(m_page->pipeline()->pinnedLivePageSlugs(), (QStringList{"c", "a", "b"}));
        bar = state()->bar();
        // Of the three pins, c no longer has a page and b has no icon, which leaves a as the one
        // item.
        QVERIFY(TestKit::waitFor([&] { return bar->itemCount() == 1; }));
        QVERIFY(bar->findChild<QToolButton *>(QStringLiteral("livePagePin_a")));
        picker = openPicker();
        QVERIFY(picker);
        QVERIFY(!picker->shownSlugs().contains(QStringLiteral("c")));
        QCOMPARE(text(storedRecord()["livepage_pinned_slugs"]), text(Json::parse(R"(["c","a","b"])")));
    }

    void dataAPageOpensWith() {
        QVERIFY(create(QStringLiteral("Demo"), QStringLiteral("demo"), QStringLiteral("🧪"),
                       QStringLiteral(R"({"hp":5})")));
        // The demo here is valid JSON but an array, not an object, and so takes another path than
        // the first page's.
        QVERIFY(create(QStringLiteral("List"), QStringLiteral("list"), QStringLiteral("📋"), QStringLiteral("[1]")));
        QVERIFY(openPage());
        LivePageChatState *s = state();
        LivePageManager manager(Preferences::instance());
        const auto demo = wait(manager.getLivePageBySlug(QStringLiteral("demo")));
        const auto list = wait(manager.getLivePageBySlug(QStringLiteral("list")));
        QCOMPARE(text(wait(s->lastDataOrDemo(*demo))), text(Json::parse(R"({"hp":5})")));
        // An array is not used as page data: the result is the stand-by object {"preview":true}.
        QCOMPARE(text(wait(s->lastDataOrDemo(*list))), text(Json::parse(R"({"preview":true})")));
        // After a card tap in this chat, its data.
        QVERIFY(wait(LivePageDataFile::saveToTempFile(m_chatId, QStringLiteral("demo"), Json::parse(R"({"hp":9})"))));
        QCOMPARE(text(wait(s->lastDataOrDemo(*demo))), text(Json::parse(R"({"hp":9})")));
        // The environment: local pictures as file addresses, network ones unchanged.
        const Json env = s->chatEnvironment();
        QCOMPARE(toQString(env["role"]["avatar"].get<std::string>()),
                 QStringLiteral("file://") + PathUtils::documentsPath() + QStringLiteral("/a.png"));
        QCOMPARE(toQString(env["role"]["background"].get<std::string>()), QStringLiteral("https://h/b.png"));
        QCOMPARE(toQString(env["mask"]["avatar"].get<std::string>()), QStringLiteral("file:///abs/me.png"));

        // The pinned bar opens the page with that data and environment.
        TestKit::runTask(s->open(*demo));
        QVERIFY(TestKit::waitFor([] { return overlay() && overlay()->session()->isReady(); }));
        QCOMPARE(text(overlay()->session()->currentData()), text(Json::parse(R"({"hp":9})")));
        QCOMPARE(text(overlay()->session()->environment()["role"]["name"]), text(Json("Aria")));
        QCOMPARE(overlay()->session()->pageChatId(), m_chatId);
    }

    void aReplysPageOpensWithTheChatsEnvironment() {
        QVERIFY(create(QStringLiteral("Saved"), QStringLiteral("saved"), QStringLiteral("💾")));
        QVERIFY(openPage());
        const auto opener = ChatPageMedia::livePageOpener();
        QVERIFY(opener);
        // The request names the chat but carries no role. The "Aria" found in the session must
        // therefore come from the open chat, while the data comes from the request.
        Json request = Json::object();
        request["slug"] = "saved";
        request["name"] = "Saved";
        request["htmlCode"] = "<html><body>x</body></html>";
        request["data"] = Json::parse(R"({"k":1})");
        request["chatId"] = fromQString(m_chatId);
        request["api"] = Json::object();
        opener(request);
        QVERIFY(TestKit::waitFor([] { return overlay() && overlay()->session()->isReady(); }));
        QCOMPARE(text(overlay()->session()->environment()["role"]["name"]), text(Json("Aria")));
        QCOMPARE(text(overlay()->session()->currentData()), text(Json::parse(R"({"k":1})")));
    }

    void cardDataLine_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("line");
        // Parts follow the order of the keys in the data and are joined by bullets; an array
        // appears as compact JSON. The blank string and the null are left out.
        QTest::newRow("mixed") << R"({"title":"Hello","n":3,"l":[1,2],"e":"  ","z":null})"
                               << "Hello • 3 • [1,2]";
        // Text over 15 characters is cut to 15 and gets an ellipsis, so 40 x's become 15 and the
        // mark.
        QTest::newRow("40 characters") << QStringLiteral(R"({"t":"%1"})").arg(QString(40, QLatin1Char('x')))
                                       << QString(15, QLatin1Char('x')) + QStringLiteral("…");
        // The limit itself is still allowed: 15 characters stay whole, without an ellipsis.
        QTest::newRow("exactly 15") << QStringLiteral(R"({"t":"%1"})").arg(QString(15, QLatin1Char('y')))
                                    << QString(15, QLatin1Char('y'));
        // The 14 letters and the emoji's two UTF-16 units make 16. A cut at 15 would split the
        // pair, so the whole emoji is dropped and 14 letters remain before the ellipsis.
        QTest::newRow("surrogate pair at the cut")
            << QStringLiteral(R"({"t":"abcdefghijklmn😀"})") << QStringLiteral("abcdefghijklmn…");
        // The raw string leaves \r\n to the JSON parser. Only the text before the line break is
        // shown, without the \r and without an ellipsis.
        QTest::newRow("first line") << R"({"t":"a\r\nb"})"
                                    << "a";
        QTest::newRow("object and bool") << R"({"o":{"a":1},"b":true})"
                                         << R"({"a":1} • true)";
    }
    void cardDataLine() {
        QFETCH(QString, data);
        QFETCH(QString, line);
        QCOMPARE(LivePageCardWidget::dataLine(Json::parse(data.toStdString())), line);
    }

    void cardClickKeepsTheDataAndOpens() {
        // A plain chat id, one that holds a path, and an empty one, for which the card's chatId is
        // left unset. The page must open with its data in each case; only the first may leave a
        // data file.
        const char *chats[] = {"c1", "../x", ""};
        for (const char *chat : chats) {
            LivePageCardArgs args;
            args.slug = QStringLiteral("card");
            args.name = QStringLiteral("Card");
            args.htmlCode = QStringLiteral("<html><body>card</body></html>");
            args.data = Json::parse(R"({"v":7})");
            if (*chat) args.chatId = QString::fromLatin1(chat);
            auto *card = new LivePageCardWidget(args, m_host->window.get());
            card->show();
            QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
            QVERIFY(TestKit::waitFor([] { return overlay() != nullptr; }));
            QCOMPARE(text(overlay()->session()->currentData()), text(Json::parse(R"({"v":7})")));
            closeOverlays();
            if (QLatin1String(chat) == QLatin1String("c1")) {
                QCOMPARE(wait(LivePageDataFile::loadFromTempFile(QStringLiteral("c1"), QStringLiteral("card"))),
                         std::optional<Json>(Json::parse(R"({"v":7})")));
            } else {
                // A file name made by joining chat id and slug would turn "../x" into x_card.json,
                // one folder above livepage_temp, and an empty id into _card.json inside it.
                // Neither file may exist.
                QVERIFY(!QFile::exists(PathUtils::documentsPath() + QStringLiteral("/x_card.json")));
                QVERIFY(!QFile::exists(PathUtils::documentsPath() + QStringLiteral("/livepage_temp/_card.json")));
            }
            delete card;
        }
        // Enter opens it too.
        LivePageCardArgs args;
        // This card has no data, page code or chat id; the check is only that the keyboard opens
        // an overlay as the mouse does.
        args.slug = QStringLiteral("card");
        args.name = QStringLiteral("Card");
        auto *card = new LivePageCardWidget(args, m_host->window.get());
        card->show();
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Return);
        QVERIFY(TestKit::waitFor([] { return overlay() != nullptr; }));
        closeOverlays();
        delete card;
    }

    void aRenamedPageShowsItsNewNameInAnOpenBubble() {
        QVERIFY(create(QStringLiteral("Old name"), QStringLiteral("ren"), QStringLiteral("📝")));
        // Cleared so that the slot looks up the page just created and is not answered from an
        // earlier test's entry.
        MarkdownBubbleText::clearLivePageCache();
        auto *slot = new LivePageSlot(m_host->window.get());
        LivePageSlot::Inputs in;
        in.slug = QStringLiteral("ren");
        in.data = Json::parse(R"({"v":1})");
        slot->setInputs(in);
        slot->QWidget::show();
        // Fetches the card anew on each call, as the slot may replace it, and returns an empty
        // name while there is none. The waits below can therefore poll it from the start.
        auto cardName = [slot]() -> QString {
            auto *card = qobject_cast<LivePageCardWidget *>(slot->card());
            return card ? card->args().name : QString();
        };
        QVERIFY(TestKit::waitFor([&] { return cardName() == QLatin1String("Old name"); }));
        LivePageManager manager(Preferences::instance());
        const auto page = wait(manager.getLivePageBySlug(QStringLiteral("ren")));
        QVERIFY(page);
        // Only the name is set in the changes; the page passed on is a copy of the stored one with
        // that field replaced.
        LivePageConfig::Changes changes;
        changes.name = QStringLiteral("New name");
        QVERIFY(wait(manager.updateLivePage(page->copyWith(changes))));
        // The slot gets no new inputs after the update, so the new name has to reach it through
        // the change in the store.
        QVERIFY(TestKit::waitFor([&] { return cardName() == QLatin1String("New name"); }));
        delete slot;
    }

    void cardPictures() {
        for (const char *lang : {"en", "zh"}) {
            QVERIFY(TestKit::switchLanguage(lang));
            QWidget box;
            box.resize(420, 240);
            auto *column = new QVBoxLayout(&box);
            LivePageCardArgs a;
            a.slug = QStringLiteral("status-panel");
            a.name = QStringLiteral("Status 状态");
            a.icon = QStringLiteral("📊");
            a.data = Json::parse(R"({"title":"Hello","hp":42,"items":[1,2]})");
            column->addWidget(new LivePageCardWidget(a, &box));
            // A copy of the first card's arguments with the same slug and data, so the cards
            // differ just in the length of the name and the icon.
            LivePageCardArgs b = a;
            b.name = QStringLiteral("A very long name that pushes the slug out of the title line");
            b.showIcon = false;
            column->addWidget(new LivePageCardWidget(b, &box));
            column->addStretch(1);
            box.setObjectName(QStringLiteral("cardBox"));
            // The selector names the box, so the dark background is not inherited as a rule by the
            // cards inside it.
            box.setStyleSheet(QStringLiteral("#cardBox { background: #202020; }"));
            box.show();
            // Which slug is visible depends on the width the layout gives the title line, so the
            // checks wait until the window is exposed.
            QVERIFY(QTest::qWaitForWindowExposed(&box));
            // Children are found in the order they were added, so the first slug belongs to the
            // short name and the second to the long one, where it must be hidden.
            const QList<QLabel *> slug = box.findChildren<QLabel *>(QStringLiteral("livePageCardSlug"));
            QCOMPARE(slug.size(), 2);
            QVERIFY(slug[0]->isVisible());
            QVERIFY(!slug[1]->isVisible());
            QVERIFY(ScreenShots::shoot(&box, QStringLiteral("livepage_cards_%1").arg(QLatin1String(lang)), 150, 4));
        }
    }
};

KOVRA_LIVEPAGE_TEST_MAIN(TestLivePageChat)
#include "tst_livepage_chat_screen.moc"
