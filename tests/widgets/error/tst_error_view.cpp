// The error screen's report: copied to the clipboard, mailed through the URL launcher.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/app/AppExit.h"
#include "widgets/error/ErrorReport.h"
#include "widgets/error/ErrorViewWidget.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <memory>
#include <stdexcept>

using WidgetTest::toast;

namespace {
// Saying yes in canOpen() takes the caller past its check and into open(), so the exception text
// can reach the toast that launcherThrows() compares.
class ThrowingLauncher : public UrlLauncher {
public:
    bool canOpen(const QUrl &) const override { return true; }
    bool open(const QUrl &) override { throw std::runtime_error("no mail handler"); }
};

// The text holds spaces, &, =, % and ?, which have a meaning of their own in a mailto query, so a
// body left partly unencoded shows up in sendReportOpensTheMailProgram(). It has to stay on one
// line, because the clipboard test finds it by line index.
const QString kMessage = QStringLiteral("Bad state: a & b = 100% (x?)");
const QString kTrace = QStringLiteral("#0 main (kovra+0x1f)");
} // namespace

class TestErrorView : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // Belongs to its parent, the host's window, and is not deleted here. Use it only between
    // init() and cleanup().
    ErrorViewWidget *m_view = nullptr;
    // The lookup goes by object name and gives null when no button matches, so these strings must
    // equal the names set in the widget.
    QPushButton *button(const char *name) const { return m_view->findChild<QPushButton *>(QString::fromLatin1(name)); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        // reportHasNineLines() ends in Chinese on its last row, and the toasts below are compared
        // in English, so the language is set again before each test.
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_host = std::make_unique<WidgetTestHost>(QSize(400, 800), WidgetTestHost::Navigator::Without);
        m_view = new ErrorViewWidget(kMessage, kTrace, m_host->window.get());
        m_view->resize(400, 800);
        m_view->show();
        TestKit::urlLauncher().opened.clear();
        TestKit::urlLauncher().canOpenResult = true;
    }
    // The view goes first, while the launcher it may use still exists. The launcher put in by
    // launcherThrows() is then dropped and the fakes are installed again, since the next init()
    // works on the fake launcher.
    void cleanup() {
        m_host.reset();
        UrlLauncher::replace(nullptr);
        TestKit::installFakes();
    }

    void reportHasNineLines_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("stack");
        QTest::newRow("en") << "en"
                            << "Please describe the steps to reproduce the error and the application version information:"
                            << "Error information:"
                            << "Stack trace:";
        QTest::newRow("zh") << "zh"
                            << "请在此处描述错误发生时的操作步骤和应用版本信息:"
                            << "错误信息:"
                            << "堆栈跟踪:";
    }
    void reportHasNineLines() {
        QFETCH(QString, language);
        QFETCH(QString, first);
        QFETCH(QString, info);
        QFETCH(QString, stack);
        QVERIFY(TestKit::switchLanguage(language));
        const QString report = ErrorReport::reportText(QStringLiteral("E"), QStringLiteral("T"));
        const QString rule(37, QLatin1Char('-'));
        QCOMPARE(report, QStringList({first, QString(), rule, info, QStringLiteral("E"), QString(), stack,
                                      QStringLiteral("T"), rule})
                             .join(QLatin1Char('\n')));
        QVERIFY(!report.endsWith(QLatin1Char('\n')));
    }

    void copyPutsTheReportOnTheClipboard() {
        QTest::mouseClick(button("ErrorCopy"), Qt::LeftButton);
        const QString copied = TestKit::clipboard().text();
        const QStringList lines = copied.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines[2], QString(37, QLatin1Char('-')));
        QCOMPARE(lines[4], kMessage);
        QCOMPARE(lines[7], kTrace);
        QCOMPARE(lines[8], QString(37, QLatin1Char('-')));
        // The checks by index say which line is wrong when the layout changes. This one ties the
        // clipboard to the same text that the mail body carries.
        QCOMPARE(copied, ErrorReport::reportText(kMessage, kTrace));
        QCOMPARE(toast(), QStringLiteral("Error information copied to clipboard"));
    }

    void sendReportOpensTheMailProgram() {
        QTest::mouseClick(button("ErrorSend"), Qt::LeftButton);
        QCOMPARE(TestKit::urlLauncher().opened.size(), 1);
        // Compared as encoded bytes, because a decoded form of the address could no longer show
        // whether a character had been escaped.
        const QByteArray uri = TestKit::urlLauncher().opened.first().toEncoded();
        // No recipient stands before the question mark. Spaces in the subject are %20, since a
        // plus sign in a mailto address is a literal plus.
        const QByteArray prefix = "mailto:?subject=Kovra%20Application%20Error%20Report&body=";
        QVERIFY2(uri.startsWith(prefix), uri.constData());
        const QByteArray body = uri.mid(prefix.size());
        QCOMPARE(body, ErrorReport::encodeUriComponent(ErrorReport::reportText(kMessage, kTrace)));
        // The body decodes to the report exactly; nothing of it is left unencoded that would split the query.
        QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(body)), ErrorReport::reportText(kMessage, kTrace));
        QVERIFY(!body.contains('&') && !body.contains('=') && !body.contains(' ') && !body.contains('\n'));
        QVERIFY(toast().isEmpty());
    }

    void uriComponentEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        // Besides letters and digits, these marks must pass unchanged. QUrl::toPercentEncoding()
        // by default keeps only - . _ and ~, so ! * ' ( ) need to be exempted explicitly if it
        // does the work.
        QTest::newRow("kept") << "aZ09-_.!~*'()" << QByteArray("aZ09-_.!~*'()");
        QTest::newRow("reserved") << "a b&c=d?e/f#g+h%" << QByteArray("a%20b%26c%3Dd%3Fe%2Ff%23g%2Bh%25");
        // Escapes are made per UTF-8 byte: two characters of three bytes each give six escapes.
        QTest::newRow("chinese") << "错误" << QByteArray("%E9%94%99%E8%AF%AF");
        QTest::newRow("line break") << "a\nb" << QByteArray("a%0Ab");
    }
    void uriComponentEncoding() {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(ErrorReport::encodeUriComponent(text), encoded);
    }

    void launcherCannotOpen() {
        TestKit::urlLauncher().canOpenResult = false;
        QTest::mouseClick(button("ErrorSend"), Qt::LeftButton);
        QVERIFY(TestKit::urlLauncher().opened.isEmpty());
        QCOMPARE(toast(), QStringLiteral("Failed to launch email application, please check device settings"));
    }

    void launcherThrows() {
        // The view already exists from init(), so the expected toast appears only if the launcher
        // is looked up at the click and not kept from construction.
        UrlLauncher::replace(std::make_unique<ThrowingLauncher>());
        QTest::mouseClick(button("ErrorSend"), Qt::LeftButton);
        QCOMPARE(toast(), QStringLiteral("Failed to send email report: no mail handler"));
    }

    void detailsAreCollapsedAtFirst() {
        auto *toggle = m_view->findChild<QToolButton *>(QStringLiteral("ErrorDetailsToggle"));
        auto *panel = m_view->findChild<QWidget *>(QStringLiteral("ErrorDetailsPanel"));
        // isVisible() is true only when the ancestors are shown as well, so the check after the
        // click depends on init() having shown the view.
        QVERIFY(!panel->isVisible());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(panel->isVisible());
        QCOMPARE(m_view->findChild<QLabel *>(QStringLiteral("ErrorStackTrace"))->text(), kTrace);
    }

    void closeApplicationAsksToQuit() {
        // Starts at -1 so that a handler never called differs from a request to quit with code 0.
        int requested = -1;
        AppExit::setHandler([&](int code) { requested = code; });
        QTest::mouseClick(button("ErrorClose"), Qt::LeftButton);
        // The handler refers to a local variable, so it is removed before the function ends. It
        // also comes before the comparison, because a failing QCOMPARE returns at once.
        AppExit::setHandler({});
        QCOMPARE(requested, 0);
    }
};

KOVRA_TEST_MAIN(TestErrorView)
#include "tst_error_view.moc"
