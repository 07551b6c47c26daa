// The chat page's start-up warm-up: a hidden sample page built, drawn and deleted, in three
// idle steps, leaving no window and writing nothing to the documents root.

#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/chat_page/ChatPageWarmup.h"
#include "platform/Preferences.h"
#include "services/app/StartupSequence.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/chat/ChatInputBox.h"

#include <QApplication>
#include <QDirIterator>
#include <QPointer>
#include <QtTest>

namespace {

QStringList filesUnder(const QString &root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    return files;
}

QList<QWidget *> newTopLevels(const QList<QWidget *> &before) {
    QList<QWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (!before.contains(w)) found << w;
    }
    return found;
}

} // namespace

class TestChatPageWarmup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }

    // The first concise input box of the process reads the stored quick-button choice: the
    // warm-up's box leaves that read to the page's. (First: the read is once per process.)
    void storedQuickChoiceLeftToThePage() {
        TestKit::freshHome();
        const QString key = QStringLiteral("concise_left_action_id");
        Preferences::instance().setString(key, QStringLiteral("new_topic"));
        ChatPageWarmup::run();
        auto &warmups = StartupHooks::idleWarmups();
        warmups.clear();
        ChatPageWarmup::registerFeature();
        for (const auto &step : warmups) {
            step();
            QCoreApplication::processEvents(); // one step per turn, as at start-up
        }
        warmups.clear();
        QCoreApplication::processEvents();

        ChatInputBox box;
        ChatInputBoxCallbacks offers;
        offers.onNewTopic = [](std::optional<QString>) {};
        box.setCallbacks(std::move(offers));
        ChatInputBoxState state;
        state.conciseMode = true;
        state.noMessages = false;
        state.messageTotal = 2;
        box.setState(state);
        QTRY_COMPARE(ChatInputBox::quickActionId(), QStringLiteral("new_topic"));
        QCOMPARE(Preferences::instance().readString(key).value, std::optional<QString>(QStringLiteral("new_topic")));
    }

    void leavesNothingBehind() {
        const QString home = TestKit::freshHome();
        const QStringList filesBefore = filesUnder(home);
        const QList<QWidget *> before = QApplication::topLevelWidgets();
        ChatPageWarmup::run();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(newTopLevels(before).isEmpty());
        QCOMPARE(filesUnder(home), filesBefore);
    }

    // Registered, the work is three steps: the hidden frame, its bubbles, then a drawing of the
    // whole after which the frame is gone.
    void threeStepsInOrder() {
        TestKit::freshHome();
        auto &warmups = StartupHooks::idleWarmups();
        warmups.clear();
        ChatPageWarmup::registerFeature();
        QCOMPARE(warmups.size(), size_t(3));
        const QList<QWidget *> before = QApplication::topLevelWidgets();

        warmups[0]();
        const QList<QWidget *> made = newTopLevels(before);
        QCOMPARE(made.size(), 1);
        QPointer<QWidget> holder = made.first();
        QVERIFY(holder->testAttribute(Qt::WA_DontShowOnScreen));
        QVERIFY(holder->findChildren<ChatBubble *>().isEmpty());

        warmups[1]();
        QCOMPARE(holder->findChildren<ChatBubble *>().size(), 2);

        warmups[2]();
        QVERIFY(!holder);
        QVERIFY(newTopLevels(before).isEmpty());
        warmups.clear();
    }

    // A frame deleted between the steps (the application ending) leaves the later steps nothing
    // to do.
    void laterStepsAfterTheFrameWent() {
        TestKit::freshHome();
        auto &warmups = StartupHooks::idleWarmups();
        warmups.clear();
        ChatPageWarmup::registerFeature();
        const QList<QWidget *> before = QApplication::topLevelWidgets();
        warmups[0]();
        const QList<QWidget *> made = newTopLevels(before);
        QCOMPARE(made.size(), 1);
        delete made.first();
        warmups[1]();
        warmups[2]();
        QVERIFY(newTopLevels(before).isEmpty());
        warmups.clear();
    }
};

KOVRA_TEST_MAIN(TestChatPageWarmup)
#include "tst_chat_page_warmup.moc"
