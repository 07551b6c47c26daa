// Which API configurations count as able to reach a model, and the default source.

#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/app/ApiKeyCheck.h"

// A configuration counts as keyed when it has a key, or when its address points to this machine or
// a private network. The rows probe the edges of those ranges; the later tests cover lists and the
// stored preference.
class TestApiKeyCheck : public QObject {
    Q_OBJECT

    static Json config(const char *key, const char *baseUrl) {
        return Json{{"id", "1"}, {"apiKey", key}, {"apiBaseUrl", baseUrl}};
    }

private slots:
    // Gives each run a home of its own, so that configurations stored by one test do not reach the
    // next.
    void init() { TestKit::freshHome(); }

    void keyed_data() {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("keyed");
        QTest::newRow("key, public host") << "sk-1"
                                          << "https://api.openai.com/v1" << true;
        QTest::newRow("no key, public host") << ""
                                             << "https://api.openai.com/v1" << false;
        // An empty address does not count as local.
        QTest::newRow("no key, no address") << ""
                                            << "" << false;
        QTest::newRow("loopback") << ""
                                  << "http://127.0.0.1:11434/v1" << true;
        QTest::newRow("private 192.168") << ""
                                         << "http://192.168.1.5:1234/v1" << true;
        QTest::newRow("private 10/8") << ""
                                      << "http://10.2.3.4/v1" << true;
        QTest::newRow("private 172.16/12") << ""
                                           << "http://172.31.0.1/v1" << true;
        QTest::newRow("public 172.32") << ""
                                       << "http://172.32.0.1/v1" << false;
        QTest::newRow("localhost") << ""
                                   << "http://localhost:8080/v1" << true;
        QTest::newRow("ipv6 loopback") << ""
                                       << "http://[::1]:8080/v1" << true;
        // fd00::5 lies in the unique local range fc00::/7.
        QTest::newRow("ipv6 unique local") << ""
                                           << "http://[fd00::5]/v1" << true;
        QTest::newRow("ipv6 public") << ""
                                     << "http://[2001:db8::1]/v1" << false;
        // The host is a name and not an IPv4 address, so comparing only its first characters would
        // wrongly accept it.
        QTest::newRow("host that only starts like a private one") << ""
                                                                  << "http://192.168.evil.com/v1" << false;
        // "localhost" has to be the whole host name.
        QTest::newRow("localhost as a subdomain") << ""
                                                  << "http://localhost.example.com/v1" << false;
    }
    void keyed() {
        QFETCH(QString, apiKey);
        QFETCH(QString, baseUrl);
        QFETCH(bool, keyed);
        // The toUtf8() temporaries live until the end of the full expression, so the pointers stay
        // valid while config() uses them.
        QCOMPARE(ApiKeyCheck::isKeyed(config(apiKey.toUtf8().constData(), baseUrl.toUtf8().constData())), keyed);
    }

    void anyOfTheList() {
        QVERIFY(!ApiKeyCheck::anyKeyed(Json::array()));
        QVERIFY(!ApiKeyCheck::anyKeyed(Json::array({ApiConfigSource::defaultConfig()})));
        // One keyed entry is enough, and a key counts even without an address.
        QVERIFY(ApiKeyCheck::anyKeyed(Json::array({ApiConfigSource::defaultConfig(), config("k", "")})));
        // A value that is not an array gives false and no error.
        QVERIFY(!ApiKeyCheck::anyKeyed(Json::object()));
    }

    void defaultSourceReadsThePreference() {
        Json configs;
        // Overwrites configs on each run, so the same lambda serves all three reads.
        auto read = [&]() -> QCoro::Task<> { configs = co_await ApiConfigSource::instance().getApiConfigs(); };
        QVERIFY(TestKit::runTask(read()));
        // Nothing stored: only the built-in default, without a key.
        QCOMPARE(configs.size(), size_t(1));
        QCOMPARE(str(configs[0], "apiKey"), QString());

        Preferences::instance().setString(QStringLiteral("api_configs"),
                                          QString::fromStdString(Json::array({config("k1", "")}).dump()));
        QVERIFY(TestKit::runTask(read()));
        // The stored list replaces the built-in default; adding to it would give two entries.
        QCOMPARE(configs.size(), size_t(1));
        QCOMPARE(str(configs[0], "apiKey"), QStringLiteral("k1"));

        Preferences::instance().setString(QStringLiteral("api_configs"), QStringLiteral("{not json"));
        QVERIFY(TestKit::runTask(read()));
        QVERIFY(configs.is_array());
        // Unreadable text gives an empty list, unlike a missing preference, which gives the
        // built-in default.
        QCOMPARE(configs.size(), size_t(0));
    }
};

KOVRA_TEST_MAIN(TestApiKeyCheck)
#include "tst_api_key_check.moc"
