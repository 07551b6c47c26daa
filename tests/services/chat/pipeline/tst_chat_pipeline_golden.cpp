// The assembled context of one fixture chat (record, history, preferences, notebook rows,
// memories, persistent hits and a knowledge book) at a fixed time, in both languages, equals
// the committed golden lists. KOVRA_UPDATE_GOLDEN=1 rewrites them.

#include "PipelineFakes.h"

#include "Fakes.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/chat/pipeline/ChatContextDebug.h"

#include <QFile>
#include <QTest>

namespace {

// Loads a fixture into preferences and the rig's fake stores, asks the pipeline for its messages
// and compares the whole array with a stored list. The single data-driven test runs once per
// locale, and the language and the clock are set before anything is built. Both the fixture and
// the stored lists sit under a directory fixed at compile time, so an update run writes into the
// source tree.
QString goldenDir() { return QStringLiteral(KOVRA_TEST_SOURCE_DIR "/golden/"); }

// An unreadable file and text that does not parse both give a default Json(), so callers have to
// check the result. context() does this with is_object() for the fixture; for a golden list the
// empty value simply fails the comparison with an array.
Json readJsonFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Json();
    return parseJson(file.readAll().toStdString()).value_or(Json());
}

} // namespace

class TestChatPipelineGolden : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        TestKit::freshHome();
    }
    void context_data();
    void context();
};

void TestChatPipelineGolden::context_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("en") << "en";
    QTest::newRow("zh") << "zh";
}

void TestChatPipelineGolden::context() {
    QFETCH(QString, locale);
    LocaleService::instance().setLocale(locale);
    // Waits until T::current() reports the requested language, since a context built before that
    // could carry text in the previous one.
    QVERIFY(TestKit::waitFor([&] { return T::current().isChinese() == (locale == QLatin1String("zh")); }));
    TestKit::clock().setLocal(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 30)));

    const Json input = readJsonFile(goldenDir() + QStringLiteral("context_input.json"));
    QVERIFY(input.is_object());
    // String preferences are stored as they are and other values as their JSON text, so a boolean
    // true becomes "true".
    for (auto it = input["preferences"].begin(); it != input["preferences"].end(); ++it)
        Preferences::instance().setString(toQString(it.key()),
                                          it->is_string() ? toQString(it->get<std::string>()) : dumpJson(*it));

    const Json chat = input["chat"];
    PipelineRig rig(chat);
    for (const Json &row : input["notebook"]) rig.data->kv.push_back(row);
    for (const Json &memory : input["memories"]) rig.data->memories << toQString(memory.get<std::string>());
    for (const Json &hit : input["persistent_hits"]) rig.store->persistentHits.push_back(hit);
    const QString book = toQString(input["knowledge"]["book"].get<std::string>());
    // The same book name must be used here, as the key in books and in enabledKnowledgeBooks, or
    // the segments would not belong to an enabled book.
    rig.data->bookFiles << book;
    for (const Json &s : input["knowledge"]["segments"]) rig.data->books[book].push_back(s);
    rig.change([&](ChatPageSettings &s) { s.enabledKnowledgeBooks = QStringList{book}; });
    rig.change([&](ChatPageSettings &s) { s.vectorSearch = std::make_shared<FakeVectorSearch>(); });
    rig.change([&](ChatPageSettings &s) { s.maxTokens = 20000; });
    rig.change([&](ChatPageSettings &s) { s.historyCount = 4; });

    std::vector<Json> messages(input["history"].begin(), input["history"].end());
    // The current message goes last, after the history.
    messages.push_back(input["current"]);
    const std::vector<Json> out = TestKit::wait(rig.pipeline->getContextMessages(chat, messages));
    QVERIFY(ChatContextDebug::lastContextMessages == out);

    Json list = Json::array();
    for (const Json &row : out) list.push_back(row);
    const QString goldenPath = goldenDir() + QStringLiteral("context_%1.json").arg(locale);
    if (qEnvironmentVariableIntValue("KOVRA_UPDATE_GOLDEN") == 1) {
        // The file object lives only in this block, so its destructor flushes and closes it before
        // the list is read back below. An update run therefore still goes through the comparison.
        QFile file(goldenPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((dumpJson(list, true) + QStringLiteral("\n")).toUtf8());
    }
    const Json golden = readJsonFile(goldenPath);
    // Prints the actual list first, because QVERIFY2 returns from the function on failure.
    if (golden != list) qWarning().noquote() << dumpJson(list, true);
    QVERIFY2(golden == list, qPrintable(QStringLiteral("context differs from ") + goldenPath));
    LocaleService::instance().setLocale(QStringLiteral("en"));
    QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
}

KOVRA_TEST_MAIN(TestChatPipelineGolden)
#include "tst_chat_pipeline_golden.moc"
