// The one address check of the cloud settings and the sync client: the verdict and stored
// form of typed addresses, the trusted host, and the client that a refused address leaves
// without its HTTP client.
#include "CloudTestUtil.h"
#include "LanguageSwitch.h"
#include "core/Deployment.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/sync/CloudAddress.h"
#include "services/sync/CloudSyncService.h"

#include <QTest>

using namespace CloudTest;
using Verdict = CloudAddress::Verdict;

// Lets QVariant carry the enum, which the Verdict columns of the data tables and QFETCH need.
Q_DECLARE_METATYPE(CloudAddress::Verdict)

namespace {
// Serves two verdicts: both Untrusted and Refused are expected to show this text.
const QString kDomain = QStringLiteral("Cloud URL domain must be under security domain list");
const QString kHttps = QStringLiteral("Cloud URL must use HTTPS");
const QString kEmpty = QStringLiteral("Please enter cloud server base URL first");
} // namespace

class TestCloudAddress : public QObject {
    Q_OBJECT

    bool clientConfiguredFor(const QString &stored) {
        // The address is left out here and written raw on the next line, so the client reads
        // exactly what was typed and not a form changed by QUrl. The other three values are
        // present, which leaves the address as the only thing that can decide the result.
        store(QUrl(), {false, true, true, true});
        Preferences::instance().setString(QStringLiteral("cloud_api_base_url"), stored);
        CloudSyncService client;
        // The client loads its settings asynchronously, so the wait must end before isConfigured()
        // is asked.
        wait(client.init());
        return client.isConfigured();
    }

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        QVERIFY(TestKit::switchLanguage("en"));
    }
    void init() { TestKit::freshHome(); }
    // Takes back the list set by trustedHostWithTheShippedList() even when a failed check made
    // that slot return before its own reset.
    void cleanupTestCase() { Deployment::setListForTests("cloud_allowed_domains", std::nullopt); }

    void verdicts_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("toast");
        // A null string marks this case; verdicts() then expects the trimmed input itself.
        const QString same; // stored as typed, trimmed
        QTest::newRow("https") << "https://sync.example.test" << Verdict::Allowed << same << QString();
        // The host matches regardless of case, but the stored form keeps the capitals, port, path
        // and query as typed.
        QTest::newRow("upper case, port, path, query")
            << "HTTPS://API.Sync.Example.Test:8443/x?y=1" << Verdict::Allowed << same << QString();
        QTest::newRow("local http") << "http://127.0.0.1:8080" << Verdict::Allowed << same << QString();
        QTest::newRow("no scheme, spaces")
            << " sync.example.test " << Verdict::Allowed << "https://sync.example.test" << QString();
        QTest::newRow("no scheme, path") << "sync.example.test/p" << Verdict::Allowed << "https://sync.example.test/p"
                                         << QString();
        QTest::newRow("no scheme, port") << "sync.example.test:8443" << Verdict::Allowed
                                         << "https://sync.example.test:8443" << QString();
        // The host is in the list, so the scheme alone causes this refusal.
        QTest::newRow("remote http") << "http://sync.example.test" << Verdict::NotHttps << same << kHttps;
        QTest::newRow("ftp") << "ftp://sync.example.test" << Verdict::NotHttps << same << kHttps;
        // The host ends with the same letters as the listed domain, but no dot separates them, so
        // it is a different domain.
        QTest::newRow("letters before the domain")
            << "https://badsync.example.test" << Verdict::Untrusted << same << kDomain;
        // The listed domain must be the end of the host, not its beginning.
        QTest::newRow("domain then more labels")
            << "https://sync.example.test.evil.org" << Verdict::Untrusted << same << kDomain;
        // Everything before the @ is a user name and the real host is evil.org. User information
        // gives Refused and not Untrusted, and the next row shows that it does so even when it is
        // empty and the host is listed.
        QTest::newRow("user information") << "https://sync.example.test@evil.org" << Verdict::Refused << same << kDomain;
        QTest::newRow("empty user information") << "https://@sync.example.test" << Verdict::Refused << same << kDomain;
        // Only the host counts: it is evil.org, although the whole text ends with the listed
        // domain.
        QTest::newRow("domain in the path") << "evil.org/a.sync.example.test" << Verdict::Untrusted
                                            << "https://evil.org/a.sync.example.test" << kDomain;
        QTest::newRow("no host") << "https://" << Verdict::Refused << same << kDomain;
        // Ports end at 65535, so 99999 makes the URL invalid.
        QTest::newRow("bad port") << "https://sync.example.test:99999" << Verdict::Refused << same << kDomain;
        QTest::newRow("empty") << "" << Verdict::Empty << same << kEmpty;
        QTest::newRow("spaces") << "   " << Verdict::Empty << same << kEmpty;
    }
    void verdicts() {
        QFETCH(QString, typed);
        QFETCH(Verdict, verdict);
        QFETCH(QString, stored);
        QFETCH(QString, toast);
        const CloudAddress::Check c = CloudAddress::check(typed);
        QCOMPARE(c.verdict, verdict);
        // For an empty input no URL is expected either way, so the field is not compared.
        if (verdict != Verdict::Empty) QCOMPARE(c.url, stored.isEmpty() ? typed.trimmed() : stored);
        QCOMPARE(CloudAddress::refusalText(c.verdict), toast);
        // The sync client follows the same check.
        QCOMPARE(clientConfiguredFor(typed), verdict == Verdict::Allowed);
    }

    void refusalsInChinese() {
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(CloudAddress::refusalText(Verdict::NotHttps), QStringLiteral("云服务器地址必须使用 HTTPS"));
        QCOMPARE(CloudAddress::refusalText(Verdict::Untrusted), QStringLiteral("云服务器域名不在安全白名单内"));
        QCOMPARE(CloudAddress::refusalText(Verdict::Empty), QStringLiteral("请先填写云服务器地址"));
        QCOMPARE(CloudAddress::trustQuestion(QStringLiteral("h.test")),
                 QStringLiteral("要将 CloudKey 发送到 h.test 吗？它不是本安装预置的服务器。"));
        // The language is set once in initTestCase() and not in init(), so it is put back here for
        // the slots that follow as well as for the English question below.
        QVERIFY(TestKit::switchLanguage("en"));
        QCOMPARE(CloudAddress::trustQuestion(QStringLiteral("h.test")),
                 QStringLiteral("Send your cloud key to h.test? It is not a server of this installation."));
    }

    // The shipped empty list: every https host is outside it until the user trusts one.
    void trustedHostWithTheShippedList() {
        // An empty list is a real value, a list that admits no host; std::nullopt at the end
        // removes the override instead.
        Deployment::setListForTests("cloud_allowed_domains", QStringList{});
        QCOMPARE(CloudAddress::check(QStringLiteral("https://sync.example.test")).verdict, Verdict::Untrusted);
        QVERIFY(!clientConfiguredFor(QStringLiteral("https://sync.example.test")));
        // The scheme is judged before the list, so this address is NotHttps and not Untrusted.
        // Trusting the host does not change that, as the same check after trustHost() shows.
        QCOMPARE(CloudAddress::check(QStringLiteral("http://sync.example.test")).verdict, Verdict::NotHttps);

        // Given in mixed case and kept in lower case, so later comparisons do not depend on how
        // the host was typed.
        CloudAddress::trustHost(QStringLiteral("Sync.Example.Test"));
        QCOMPARE(Preferences::instance().getString(QStringLiteral("cloud_trusted_host")),
                 QStringLiteral("sync.example.test"));
        QCOMPARE(CloudAddress::check(QStringLiteral("https://SYNC.example.test/api")).verdict, Verdict::Allowed);
        QVERIFY(clientConfiguredFor(QStringLiteral("https://sync.example.test")));
        // Only that host: neither names under it nor plain http.
        QCOMPARE(CloudAddress::check(QStringLiteral("https://a.sync.example.test")).verdict, Verdict::Untrusted);
        QCOMPARE(CloudAddress::check(QStringLiteral("http://sync.example.test")).verdict, Verdict::NotHttps);

        // A new trusted host replaces the old one; names are kept in punycode.
        CloudAddress::trustHost(QStringLiteral("bücher.example"));
        QCOMPARE(CloudAddress::trustedHost(), QStringLiteral("xn--bcher-kva.example"));
        // Typed hosts go through the same conversion as the stored name: BÜCHER is lowered and
        // encoded to xn--bcher-kva before the two are compared.
        QCOMPARE(CloudAddress::check(QStringLiteral("https://BÜCHER.example")).verdict, Verdict::Allowed);
        QCOMPARE(CloudAddress::check(QStringLiteral("https://sync.example.test")).verdict, Verdict::Untrusted);
        Deployment::setListForTests("cloud_allowed_domains", std::nullopt);
    }

    void loopbackHosts_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("127/8") << "http://127.1.2.3:9" << Verdict::Untrusted;
        QTest::newRow("::1") << "http://[::1]:9" << Verdict::Untrusted;
        QTest::newRow("localhost") << "http://LOCALHOST:9" << Verdict::Untrusted;
        // A private network address is not loopback, so http is refused before the list matters.
        QTest::newRow("not loopback") << "http://10.0.0.1" << Verdict::NotHttps;
        QTest::newRow("loopback in the list") << "http://127.0.0.1" << Verdict::Allowed;
    }
    void loopbackHosts() {
        QFETCH(QString, typed);
        QFETCH(Verdict, verdict);
        QCOMPARE(CloudAddress::check(typed).verdict, verdict);
    }

    void theCheckItself() {
        // List and trusted host are passed as arguments here, so these cases need neither a
        // deployment list nor a stored preference.
        const QStringList list{QStringLiteral("a.test")};
        QCOMPARE(CloudAddress::check(QStringLiteral("https://x.a.test"), list, {}).verdict, Verdict::Allowed);
        QCOMPARE(CloudAddress::check(QStringLiteral("https://xa.test"), list, {}).verdict, Verdict::Untrusted);
        // The trusted host admits a name the list does not cover, and its capitals make no
        // difference.
        QCOMPARE(CloudAddress::check(QStringLiteral("https://xa.test"), list, QStringLiteral("XA.test")).verdict,
                 Verdict::Allowed);
        QCOMPARE(CloudAddress::check(QStringLiteral("https://x.a.test"), {}, {}).verdict, Verdict::Untrusted);
        // A blank entry must match no host. Every string ends with the empty string, so a bare
        // suffix test would let all hosts through.
        QCOMPARE(CloudAddress::check(QStringLiteral("https://x.test"), {QString()}, {}).verdict, Verdict::Untrusted);
    }
};

KOVRA_TEST_MAIN(TestCloudAddress)
#include "tst_cloud_address.moc"
