// One toast at a time, replaced by the next; durations by the application clock; the error
// toast's Copy and Close; the persistent toast's action; nothing before the host is mounted.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <memory>

class TestToastUtils : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;

    static ToastWidget *current() { return ToastUtils::host() ? ToastUtils::host()->current() : nullptr; }
    static QString shown() { return current() ? current()->message() : QString(); }
    // Toasts that are on screen (visible, not fading out).
    static int visibleToasts() {
        int n = 0;
        for (auto *t : ToastUtils::host()->findChildren<ToastWidget *>()) {
            if (t->isVisible() && !t->testAttribute(Qt::WA_TransparentForMouseEvents)) ++n;
        }
        return n;
    }
    static QPushButton *button(const char *name) {
        return current() ? current()->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
    }
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        setLanguage("en");
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 800);
        auto *host = new ToastHost(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        ToastUtils::mount(host);
        TestKit::clipboard().setText(QString());
    }
    void cleanup() {
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
        m_window.reset();
    }

    void replacements_data() {
        QTest::addColumn<QString>("first");
        QTest::newRow("info then info") << "info";
        QTest::newRow("persistent then info") << "persistent";
        QTest::newRow("error then info") << "error";
        QTest::newRow("warning then info") << "warning";
    }
    void replacements() {
        QFETCH(QString, first);
        if (first == QLatin1String("info")) ToastUtils::showInfo(QStringLiteral("one"));
        if (first == QLatin1String("persistent"))
            ToastUtils::showPersistent(QStringLiteral("one"), QStringLiteral("OK"), {});
        if (first == QLatin1String("error")) ToastUtils::showError(QStringLiteral("one"));
        if (first == QLatin1String("warning")) ToastUtils::showWarning(QStringLiteral("one"));
        ToastUtils::showInfo(QStringLiteral("two"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("two"), TestKit::kPatienceMs);
        QTRY_COMPARE_WITH_TIMEOUT(visibleToasts(), 1, TestKit::kPatienceMs);
    }

    void durations_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("advanceMs");
        QTest::addColumn<bool>("stillShown");
        QTest::newRow("info before 2 s") << "info" << qint64(1900) << true;
        QTest::newRow("info after 2 s") << "info" << qint64(2001) << false;
        QTest::newRow("warning after 2 s") << "warning" << qint64(2100) << true;
        QTest::newRow("warning after 3 s") << "warning" << qint64(3001) << false;
        QTest::newRow("error after an hour") << "error" << qint64(3600 * 1000) << true;
        QTest::newRow("persistent after an hour") << "persistent" << qint64(3600 * 1000) << true;
    }
    void durations() {
        QFETCH(QString, kind);
        QFETCH(qint64, advanceMs);
        QFETCH(bool, stillShown);
        if (kind == QLatin1String("info")) ToastUtils::showInfo(QStringLiteral("m"));
        if (kind == QLatin1String("warning")) ToastUtils::showWarning(QStringLiteral("m"));
        if (kind == QLatin1String("error")) ToastUtils::showError(QStringLiteral("m"));
        if (kind == QLatin1String("persistent"))
            ToastUtils::showPersistent(QStringLiteral("m"), QStringLiteral("OK"), {});
        QCoreApplication::processEvents();
        QCOMPARE(shown(), QStringLiteral("m"));
        TestKit::clock().advanceMs(advanceMs);
        if (stillShown) {
            // Not a condition wait: lets the 50 ms expiry check run several times against the
            // advanced fake clock (a slow machine only runs it more often).
            QTest::qWait(300);
            QCOMPARE(shown(), QStringLiteral("m"));
            QCOMPARE(visibleToasts(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shown().isEmpty(), TestKit::kPatienceMs);
            QTRY_COMPARE_WITH_TIMEOUT(visibleToasts(), 0, TestKit::kPatienceMs);
        }
    }

    void errorButtonsFollowTheLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("close");
        QTest::newRow("en") << "en"
                            << "Copy"
                            << "Close";
        QTest::newRow("zh") << "zh"
                            << "复制"
                            << "关闭";
    }
    void errorButtonsFollowTheLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, copy);
        QFETCH(QString, close);
        setLanguage(language.toLatin1().constData());
        ToastUtils::showError(QStringLiteral("boom"));
        QVERIFY(button("ToastCopy") && button("ToastClose"));
        QCOMPARE(button("ToastCopy")->text(), copy);
        QCOMPARE(button("ToastClose")->text(), close);
    }

    void errorCopyPutsTheMessageOnTheClipboardAndCloses() {
        ToastUtils::showError(QStringLiteral("disk full"));
        QTest::mouseClick(button("ToastCopy"), Qt::LeftButton);
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("disk full"));
        QVERIFY(shown().isEmpty());
    }

    void errorLongPressCopiesAndCloses() {
        ToastUtils::showError(QStringLiteral("long one"));
        ToastWidget *toast = current();
        QTest::mousePress(toast, Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_COMPARE_WITH_TIMEOUT(TestKit::clipboard().text(), QStringLiteral("long one"), TestKit::kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(shown().isEmpty(), TestKit::kPatienceMs);
        QTest::mouseRelease(toast, Qt::LeftButton, {}, QPoint(20, 10));
    }

    void errorTapAndCloseClose() {
        ToastUtils::showError(QStringLiteral("tap me"));
        QTest::mouseClick(current(), Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(shown().isEmpty());
        QVERIFY(TestKit::clipboard().text().isEmpty());
        ToastUtils::showError(QStringLiteral("close me"));
        QTest::mouseClick(button("ToastClose"), Qt::LeftButton);
        QVERIFY(shown().isEmpty());
    }

    void persistentActionHidesThenRuns() {
        QString seenDuringAction = QStringLiteral("not run");
        ToastUtils::showPersistent(QStringLiteral("add a key"), QStringLiteral("OK"),
                                   [&] { seenDuringAction = shown(); });
        QCOMPARE(button("ToastAction")->text(), QStringLiteral("OK"));
        QTest::mouseClick(button("ToastAction"), Qt::LeftButton);
        QCOMPARE(seenDuringAction, QString()); // already hidden when the action ran
    }

    void persistentCloseButtonAndDragDismiss() {
        ToastUtils::showPersistent(QStringLiteral("p"), QStringLiteral("OK"), {});
        QTest::mouseClick(button("ToastClose"), Qt::LeftButton);
        QVERIFY(shown().isEmpty());
        ToastUtils::showPersistent(QStringLiteral("p2"), QStringLiteral("OK"), {});
        ToastWidget *toast = current();
        QTest::mousePress(toast, Qt::LeftButton, {}, QPoint(30, 10));
        QMouseEvent move(QEvent::MouseMove, QPointF(150, 10), toast->mapToGlobal(QPointF(150, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(toast, &move);
        QTest::mouseRelease(toast, Qt::LeftButton, {}, QPoint(150, 10));
        QVERIFY(shown().isEmpty());
    }

    void nothingBeforeTheHostIsMounted() {
        ToastUtils::mount(nullptr);
        ToastUtils::showInfo(QStringLiteral("early"));
        ToastUtils::showError(QStringLiteral("early"));
        ToastUtils::showPersistent(QStringLiteral("early"), QStringLiteral("OK"), {});
        QVERIFY(!ToastUtils::isMounted());
        QVERIFY(m_window->findChildren<ToastWidget *>().isEmpty());
    }

    void looks_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QColor>("text");
        auto translucent = [](QColor c) {
            c.setAlphaF(0.9f);
            return c;
        };
        QTest::newRow("info") << "info" << translucent(Qt::black) << QColor(Qt::white);
        QTest::newRow("warning") << "warning" << translucent(AppTheme::colors().error) << QColor(Qt::white);
        QTest::newRow("error") << "error" << translucent(AppTheme::colors().error) << QColor(Qt::white);
        QTest::newRow("persistent default") << "persistent" << translucent(Qt::black) << QColor(Qt::white);
    }
    void looks() {
        QFETCH(QString, kind);
        QFETCH(QColor, background);
        QFETCH(QColor, text);
        if (kind == QLatin1String("info")) ToastUtils::showInfo(QStringLiteral("m"));
        if (kind == QLatin1String("warning")) ToastUtils::showWarning(QStringLiteral("m"));
        if (kind == QLatin1String("error")) ToastUtils::showError(QStringLiteral("m"));
        if (kind == QLatin1String("persistent"))
            ToastUtils::showPersistent(QStringLiteral("m"), QStringLiteral("OK"), {});
        QCOMPARE(current()->options().background, background);
        QCOMPARE(current()->options().textColor, text);
        // It floats above the bottom edge, across the window.
        const QRect r(current()->mapTo(m_window.get(), QPoint(0, 0)), current()->size());
        QVERIFY(r.bottom() < m_window->height() && r.bottom() > m_window->height() - 40);
        QVERIFY(r.width() > m_window->width() - 40);
    }

    void hideFadesOutShortly() {
        ToastUtils::showInfo(QStringLiteral("bye"));
        QPointer<ToastWidget> toast = current();
        ToastUtils::hideCurrentSnackBar();
        QVERIFY(shown().isEmpty());
        QVERIFY(toast);                                                      // still fading
        QVERIFY(TestKit::waitFor([&] { return toast.isNull(); }, 10 * 150)); // the 150 ms fade ends at all
    }

    void filteredErrorShowsNothing() {
        ToastUtils::showError(QStringLiteral("LateInitializationError: Field '_server@12' has not been initialized."));
        QVERIFY(shown().isEmpty());
    }
};

KOVRA_TEST_MAIN(TestToastUtils)
#include "tst_toast_utils.moc"
