// The feedback mail (subject, body and encoding, the launcher's answers) and the context
// debug dialog (token counts, copies of both tabs, the last context of any chat).
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "ToolsTestUtil.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "pages/chat_tools/ContextDebugDialog.h"
#include "pages/chat_tools/FeedbackDialog.h"
#include "pages/chat_tools/FeedbackMail.h"
#include "platform/UrlLauncher.h"
#include "services/chat/pipeline/ChatContextDebug.h"
#include "utils/prompts/ThinkingLog.h"
#include "utils/tokens/TokenCounter.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <stdexcept>

namespace {

// Checks the feedback mail from its text down to the encoded mailto link, and the context debug
// dialog from its labels to what it copies. The mail tests build the parts with FeedbackMail, then
// take the link apart again with a strict decoder of their own, so an encoding mistake cannot hide
// behind a lenient one. The dialog tests click the real buttons and read the result from the fake
// launcher, the fake clipboard and the toast. The last context and the thinking log are static and
// outlive a test, so they are emptied before each one.
FeedbackMail::Device device() { return {QStringLiteral("linux"), QStringLiteral("6.1"), "1.2.0", "7"}; }

// Strict decoding: only %XX escapes; anything outside the allowed set fails the test.
QString strictDecode(const QByteArray &encoded, bool *clean) {
    // These are the characters that JavaScript's encodeURIComponent leaves as they are. A plus
    // sign is not among them, so a space encoded in the form style marks the text as not clean.
    static const QByteArray allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
    *clean = true;
    QByteArray out;
    for (int i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        // An escape needs two more characters after the percent sign. In "%0A", of size 3, the
        // sign is at 0 and 0 + 2 < 3 holds, so "0A" becomes the byte 10, a line feed. A percent
        // sign too near the end goes to the other branch and clears the flag, as it is not in the
        // allowed set.
        if (c == '%' && i + 2 < encoded.size()) {
            out.append(char(encoded.mid(i + 1, 2).toInt(nullptr, 16)));
            // Skips the two digits; the loop's own step then passes the percent sign.
            i += 2;
        } else {
            if (!allowed.contains(c)) *clean = false;
            out.append(c);
        }
    }
    // The bytes are turned into text only at the end, because one UTF-8 character can be spread
    // over several escapes.
    return QString::fromUtf8(out);
}

// Returns the value still encoded, or an empty array when the key is absent. Splitting at & before
// decoding is right because an & inside a value is escaped. The "=" is part of the match, so a
// longer key with the same beginning is not taken.
QByteArray part(const QByteArray &url, const QByteArray &key) {
    const int q = url.indexOf('?');
    for (const QByteArray &pair : url.mid(q + 1).split('&'))
        if (pair.startsWith(key + "=")) return pair.mid(key.size() + 1);
    return {};
}

// Claims it can open the link and then throws, which takes FeedbackDialog::launch past its first
// check and into its handling of exceptions.
class ThrowingLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &) const override { return true; }
    bool open(const QUrl &) override { throw std::runtime_error("no handler"); }
};

} // namespace

class TestFeedbackAndContext : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        LocaleService::instance().initialize();
        GlobalLocalizationService::instance().initialize();
    }
    // Installing the fakes here also undoes a launcher left behind by a test that failed before
    // restoring it.
    void init() {
        TestKit::freshHome();
        TestKit::installFakes();
        TestKit::switchLanguage("en");
        ThinkingLog::clear();
        ChatContextDebug::lastContextMessages.clear();
    }

    void englishMail() {
        const Json record = Json::parse(R"({"role":{"id":"r1","name":"Lia"}})");
        const QString name = FeedbackMail::roleName(record);
        const QString subject = FeedbackMail::subject(name, QStringLiteral("Offensive content"));
        QCOMPARE(subject, QStringLiteral("Kovra feedback: about role [Lia] Offensive content"));
        // The empty fourth argument is the user's own description; the body shows "(Not provided)"
        // in its place.
        const QString body = FeedbackMail::body(name, FeedbackMail::roleId(record), QStringLiteral("Offensive content"),
                                                {}, device());
        // The body holds two lines of sixteen spaces, one above the dashes and one at the very
        // end. They are part of the text and must match exactly.
        const QString blanks(16, QLatin1Char(' '));
        QCOMPARE(body,
                 QStringLiteral("Feedback type: Offensive content\nFeedback about role \"Lia\": Lia\n"
                                "You think there is a problem with the conversation with \"Lia\"?: (Not provided)\n") +
                     blanks + "\n" + QString(21, QLatin1Char('-')) +
                     "\nRole ID: r1\nDevice info: linux 6.1\nApp version: Kovra App 1.2.0 7\n" + blanks);
        const QByteArray url = FeedbackMail::url(QStringLiteral("help@example.org"), subject, body);
        QVERIFY(url.startsWith("mailto:help@example.org?subject="));
        bool cleanSubject = false, cleanBody = false;
        // Decoding must give back the very text that was encoded, while the flags show that no
        // character such as a space or a bracket went into the link unescaped.
        QCOMPARE(strictDecode(part(url, "subject"), &cleanSubject), subject);
        QCOMPARE(strictDecode(part(url, "body"), &cleanBody), body);
        QVERIFY(cleanSubject && cleanBody);
        QVERIFY(url.contains("%20") && url.contains("%0A"));
        // "mailto:?subject=" is 16 characters long, so the comparison shows that an empty address
        // leaves nothing between the colon and the question mark.
        QCOMPARE(FeedbackMail::url(QString(), subject, body).left(16), QByteArray("mailto:?subject="));
    }

    void chineseAndDefaults() {
        TestKit::switchLanguage("zh");
        QCOMPARE(FeedbackMail::subject(QStringLiteral("Lia"), QStringLiteral("冒犯内容")),
                 QStringLiteral("Kovra反馈：关于角色[Lia]的冒犯内容"));
        QCOMPARE(FeedbackMail::title(QStringLiteral("Lia")), QStringLiteral("反馈关于角色\"Lia\"的问题"));
        QVERIFY(FeedbackMail::body("Lia", "r1", "x", {}, device()).contains(QStringLiteral("（未提供）")));
        // The defaults follow the language in force at the time of the call. A record without a
        // role is tried in Chinese here, one with an empty role in English below.
        QCOMPARE(FeedbackMail::roleName(Json::object()), QStringLiteral("助手"));
        QCOMPARE(FeedbackMail::roleId(Json::object()), QStringLiteral("未知"));
        TestKit::switchLanguage("en");
        QCOMPARE(FeedbackMail::roleName(Json::parse(R"({"role":{}})")), QStringLiteral("Assistant"));
        QCOMPARE(FeedbackMail::roleId(Json::parse(R"({"role":{}})")), QStringLiteral("Unknown"));
    }

    void dialogHandsTheMailToTheLauncher() {
        ToastWindow toasts;
        TestKit::urlLauncher().opened.clear();
        TestKit::urlLauncher().canOpenResult = true;
        QWidget page;
        page.show();
        FeedbackDialog *dialog = FeedbackDialog::open(&page, Json::parse(R"({"role":{"id":"r1","name":"Lia"}})"));
        auto *type = dialog->findChild<QComboBox *>(QStringLiteral("feedbackType"));
        QCOMPARE(type->count(), 3);
        QCOMPARE(type->currentIndex(), 0);
        type->setCurrentIndex(1);
        // The square brackets are outside the allowed set, so they show whether the escapes
        // survive the trip through QUrl and the launcher.
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("feedbackContent"))->setPlainText("rude [reply]");
        dialog->findChild<QPushButton *>(QStringLiteral("feedbackSubmit"))->click();
        QCOMPARE(TestKit::urlLauncher().opened.size(), 1);
        // toEncoded keeps the percent escapes; a decoded form of the URL would make the strict
        // check below meaningless.
        const QByteArray sent = TestKit::urlLauncher().opened[0].toEncoded();
        QVERIFY(sent.startsWith("mailto:"));
        bool clean = false;
        QVERIFY(strictDecode(part(sent, "body"), &clean).contains("rude [reply]"));
        QVERIFY(clean);

        // Two ways to fail: with no program to open the link the toast has no reason, while an
        // exception from the launcher adds its text after a colon.
        TestKit::urlLauncher().canOpenResult = false;
        FeedbackDialog::launch(&page, "mailto:?subject=x");
        QCOMPARE(toasts.text(), QStringLiteral("Failed to open email client"));
        UrlLauncher::replace(std::make_unique<ThrowingLauncher>());
        FeedbackDialog::launch(&page, "mailto:?subject=x");
        QCOMPARE(toasts.text(), QStringLiteral("Failed to open email client: no handler"));
        TestKit::installFakes();
    }

    void contextCountsAndCopies() {
        ToastWindow toasts;
        std::vector<Json> messages = {Json::parse(R"({"role":"system","content":"You are Lia."})"),
                                      Json::parse(R"({"role":"user","content":"Hello there"})")};
        ChatContextDebug::lastContextMessages = messages;
        ContextDebugDialog dialog(ChatContextDebug::lastContextMessages);
        const TokenCounter &tc = TokenCounter::instance();
        // A message counts the tokens of its role and of its content plus 3, and the whole list
        // adds 3 once more. With a = 9 and b = 6, for example, the total would be 18.
        const int a = tc.countTokens("system") + tc.countTokens("You are Lia.") + 3;
        const int b = tc.countTokens("user") + tc.countTokens("Hello there") + 3;
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("contextTotal"))->text(),
                 QStringLiteral("~ Total tokens: %1 (cl100k_base)").arg(a + b + 3));
        QStringList cards;
        for (QLabel *l : dialog.findChildren<QLabel *>(QStringLiteral("contextCardTokens"))) cards << l->text();
        QCOMPARE(cards, (QStringList{QStringLiteral("tokens: %1").arg(a), QStringLiteral("tokens: %1").arg(b)}));

        dialog.findChild<QToolButton *>(QStringLiteral("contextCopy"))->click();
        // The copied text repeats the figures of the cards, but its total line lacks the "~" that
        // the label on the screen has.
        QCOMPARE(TestKit::clipboard().text(),
                 QStringLiteral("Role: system\nContent: You are Lia.\ntokens: %1\n\nRole: user\nContent: Hello there\n"
                                "tokens: %2\n\nTotal tokens: %3 (cl100k_base)")
                     .arg(a)
                     .arg(b)
                     .arg(a + b + 3));
        QCOMPARE(toasts.text(), QStringLiteral("All context messages copied"));

        // The same copy button serves both tabs, and the tab set here decides what it copies. With
        // an empty log it says so in a toast.
        dialog.setTab(1);
        dialog.findChild<QToolButton *>(QStringLiteral("contextCopy"))->click();
        QCOMPARE(toasts.text(), QStringLiteral("No thinking logs to copy"));
        ThinkingLog::log(QStringLiteral("step one"));
        ThinkingLog::log(QStringLiteral("step two"));
        dialog.setTab(1);
        dialog.findChild<QToolButton *>(QStringLiteral("contextCopy"))->click();
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("step one\nstep two"));
        QCOMPARE(toasts.text(), QStringLiteral("All thinking logs copied"));
    }

    void emptyContext_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("total");
        // With no messages only the fixed 3 of the list remains, so the total is 3 and not 0.
        QTest::newRow("en") << "en"
                            << "~ Total tokens: 3 (cl100k_base)";
        QTest::newRow("zh") << "zh" << QStringLiteral("~ 总tokens约为: 3 (按cl100k_base计算)");
    }
    void emptyContext() {
        QFETCH(QString, lang);
        QFETCH(QString, total);
        // The temporary byte array lives until the end of the statement, so the pointer stays
        // valid during the call.
        TestKit::switchLanguage(lang.toUtf8().constData());
        ToastWindow toasts;
        ContextDebugDialog dialog({});
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("contextTotal"))->text(), total);
        // The hint and the refused copy are compared for the English row only; the Chinese row
        // checks just the total.
        if (lang == QLatin1String("en")) {
            QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("contextHint"))->text(),
                     QStringLiteral("No context messages, please send message first"));
            dialog.findChild<QToolButton *>(QStringLiteral("contextCopy"))->click();
            QCOMPARE(toasts.text(), QStringLiteral("No context messages to copy"));
        }
    }
};

QTEST_MAIN(TestFeedbackAndContext)
#include "tst_feedback_and_context.moc"
