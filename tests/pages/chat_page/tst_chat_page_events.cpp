// The event feature on a real chat page: attached through the registry, the active event of a
// page that opens with one is there one event-loop turn later and lends the page its
// background picture; a pre-send check that activates another event changes the picture.

#include "TaskWait.h"
#include "TestKit.h"
#include "core/Uuid.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/chat_page/ChatEventsFeature.h"
#include "pages/chat_page/ChatFeatureRegistry.h"
#include "platform/Preferences.h"
#include "services/chat/ChatPageMedia.h"
#include "services/chat/ChatPipeline.h"
#include "services/storage/StorageService.h"

#include <QTest>

using TestKit::wait;

namespace {

QList<ChatPageLayout::BackgroundLayer> &layers() {
    static QList<ChatPageLayout::BackgroundLayer> list;
    return list;
}

class FakeBackground : public ChatBackgroundMedia {
public:
    void setLayers(const QList<ChatPageLayout::BackgroundLayer> &list, QWidget *) override { layers() = list; }
    void setTalking(bool) override {}
    void stopVideos() override {}
};

QString eventPicture() {
    for (const auto &layer : layers())
        if (layer.kind == ChatPageLayout::BackgroundLayer::Kind::EventImage) return layer.source;
    return {};
}

} // namespace

class TestChatPageEvents : public QObject {
    Q_OBJECT
    QPointer<ChatDetailPage> m_page;
    QString m_chatId;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        ChatEventsFeature::registerFeature();
    }
    void init() {
        TestKit::freshHome();
        m_chatId = uuidV4();
        layers().clear();
        ChatPageMedia::registerBackgroundFactory([] { return std::make_unique<FakeBackground>(); });
        StorageService storage(Preferences::instance());
        Json book = Json::parse(
            "{\"id\":\"b1\",\"meta\":{\"name\":\"Book\"},\"events\":["
            "{\"id\":\"e1\",\"number\":1,\"title\":\"Start\",\"backgroundImage\":\"https://example.invalid/one.png\","
            "\"completeType\":\"none\"},"
            "{\"id\":\"e2\",\"number\":2,\"title\":\"Gate\",\"unlockType\":\"none\","
            "\"backgroundImage\":\"https://example.invalid/two.png\"}]}");
        wait(storage.saveEventBook(book));
    }
    void cleanup() {
        delete m_page.data();
        TestKit::flushEvents();
        ChatPageMedia::registerBackgroundFactory({});
    }

    void openedWithActiveEventShowsItsPicture() {
        Json record = Json::object();
        record["id"] = fromQString(m_chatId);
        record["title"] = "Chat";
        record["eventData"] = Json::parse("{\"enabled\":true,\"eventBookId\":\"b1\",\"eventBooks\":{\"b1\":"
                                          "{\"events\":{\"e1\":{\"is_unlocked\":true,\"is_active\":true}}}}}");
        StorageService storage(Preferences::instance());
        Json copy = record;
        wait(storage.saveChatRecord(copy));
        QVERIFY(ChatFeatureRegistry::names().contains(ChatEventsFeature::kName));

        m_page = ChatDetailPage::open(record);
        QVERIFY(m_page);
        m_page->resize(800, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.data()));
        QVERIFY(TestKit::waitFor([this] { return m_page && m_page->isSetUp(); }));
        QVERIFY(TestKit::waitFor([] { return eventPicture() == QLatin1String("https://example.invalid/one.png"); }));
        const std::optional<Json> active = m_page->pipeline()->getActiveEvent();
        QVERIFY(active);
        QCOMPARE(str(*active, "title"), QStringLiteral("Start"));

        // e1 completed by hand; the next send's check activates e2 and its picture.
        Json stored = wait(storage.getChatRecord(m_chatId));
        stored["eventData"]["eventBooks"]["b1"]["events"]["e1"] = Json{{"is_unlocked", true}, {"is_complete", true}};
        wait(storage.saveChatRecord(stored));
        QVERIFY(TestKit::runTask(m_page->pipeline()->hooks().runEventChecks()));
        QCOMPARE(eventPicture(), QStringLiteral("https://example.invalid/two.png"));
        QCOMPARE(str(*m_page->pipeline()->getActiveEvent(), "id"), QStringLiteral("e2"));
    }
};

KOVRA_TEST_MAIN(TestChatPageEvents)
#include "tst_chat_page_events.moc"
