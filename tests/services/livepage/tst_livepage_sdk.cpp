// The SDK text as a page runs it, in node over a fake web channel: calls queue until the
// channel connects, arguments and answers cross as JSON text, and the page functions keep
// their defaults and shapes (categories, fetch's response object, go's refusals, the error
// reporters).

#include "LivePageTestSupport.h"
#include "services/livepage/LivePagePreparation.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString script(const char *name) {
    QFile file(QStringLiteral(KOVRA_SDK_JS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestLivePageSdk : public QObject {
    Q_OBJECT

private slots:
    void thePageFunctionsCallTheBridge() {
        // The SDK's two scripts without their tags.
        QString sdk = LivePagePreparation::sdkText();
        sdk.remove(QRegularExpression(QStringLiteral("</?script>")));
        QProcess node;
        node.start(QStringLiteral(KOVRA_NODE),
                   {QStringLiteral("-e"), script("sdk_harness.js") + sdk + script("sdk_scenario.js")});
        QVERIFY(node.waitForFinished(TestKit::kPatienceMs));
        QCOMPARE(node.exitCode(), 0);
        const QByteArray output = node.readAllStandardOutput();
        const Json result = Json::parse(output.toStdString());
        const Json expected = Json::parse(script("sdk_expected.json").toStdString());
        QCOMPARE(LivePageTest::dump(result), LivePageTest::dump(expected));
    }
};

KOVRA_TEST_MAIN(TestLivePageSdk)
#include "tst_livepage_sdk.moc"
