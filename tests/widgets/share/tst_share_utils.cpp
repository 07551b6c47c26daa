// The fallback rules of sharing over a fake backend, and the desktop share dialog.

#include "Fakes.h"
#include "TestKit.h"
#include "widgets/share/ShareDialog.h"
#include "widgets/share/ShareUtils.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <stdexcept>

namespace {
// Tests the sharing rules against a fake backend that records its calls, and the real dialog with
// no backend set. init() installs a new fake before each test and m_fake borrows it, so it must
// not be used once the backend is replaced. The dialog tests first pass null to replaceBackend(),
// which makes a share open a ShareDialog. They start the share, find the dialog, click a button
// and only then wait for the task. capture() turns each share into an Outcome holding either a
// status or an error text.
class FakeShare : public ShareBackend {
public:
    bool filesFail = false;
    bool textFails = false;
    ShareResultStatus answer = ShareResultStatus::success;
    QStringList calls;

    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString subject, QString text) override {
        // Recorded before any failure is thrown, so failed attempts count in calls too. value(0)
        // gives a default item for an empty list, where indexing would be out of range.
        calls << QStringLiteral("files %1 [%2] %3 %4").arg(items.size()).arg(items.value(0).mimeType, subject, text);
        // Thrown inside a coroutine, so the exception is kept in the task and comes out where the
        // task is awaited.
        if (filesFail) throw std::runtime_error("files failed");
        co_return ShareResult{answer};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override {
        calls << QStringLiteral("text %1 %2").arg(text, subject);
        if (textFails) throw std::runtime_error("text failed");
        co_return ShareResult{answer};
    }
};

// Runs a share and keeps its status or its failure.
struct Outcome {
    // Stays empty when the share throws, which tells a failure apart from every status, including
    // dismissed.
    std::optional<ShareResultStatus> status;
    QString error;
};
// The task is taken by value so that it lives in this coroutine's frame. out is a reference and
// must outlive the returned task.
QCoro::Task<> capture(QCoro::Task<ShareResult> task, Outcome &out) {
    try {
        out.status = (co_await std::move(task)).status;
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
}

// Waits for a dialog to come up and returns null if none does, so callers check the result before
// using it.
ShareDialog *openDialog() {
    ShareDialog *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // Only visible dialogs count; one closed earlier may still be among the top-level
            // widgets.
            if (auto *d = qobject_cast<ShareDialog *>(w); d && d->isVisible()) found = d;
        }
        return found != nullptr;
    });
    return found;
}
} // namespace

class TestShareUtils : public QObject {
    Q_OBJECT
    FakeShare *m_fake = nullptr;

private slots:
    void init() {
        auto fake = std::make_unique<FakeShare>();
        // The raw pointer has to be taken before the move below empties the unique_ptr.
        m_fake = fake.get();
        ShareUtils::replaceBackend(std::move(fake));
    }
    void cleanup() { ShareUtils::replaceBackend(nullptr); }

    void fallbacks_data() {
        QTest::addColumn<bool>("filesFail");
        QTest::addColumn<bool>("textFails");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("calls");
        QTest::newRow("files shared") << false << false << "t"
                                      << "" << 1;
        // Two calls: the failed one for the files, then the one for the text.
        QTest::newRow("files fail, text given: text shared") << true << false << "t"
                                                             << "" << 2;
        // With an empty text there is nothing to fall back to, so the backend is called once and
        // its failure reaches the caller.
        QTest::newRow("files fail, no text: rethrown") << true << false << ""
                                                       << "files failed" << 1;
        // The later failure replaces the first one.
        QTest::newRow("both fail: the text's failure") << true << true << "t"
                                                       << "text failed" << 2;
    }
    void fallbacks() {
        QFETCH(bool, filesFail);
        QFETCH(bool, textFails);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(int, calls);
        m_fake->filesFail = filesFail;
        m_fake->textFails = textFails;
        Outcome out;
        // The fake never opens the path, so the file need not exist.
        const QList<ShareFile> files{
            ShareFile{QStringLiteral("/tmp/a.json"), QStringLiteral("A"), QStringLiteral("application/json")}};
        QVERIFY(TestKit::runTask(capture(ShareUtils::shareFiles(files, QStringLiteral("S"), text), out)));
        QCOMPARE(out.error, error);
        // A status must be there exactly when no error is expected.
        QCOMPARE(out.status.has_value(), error.isEmpty());
        QCOMPARE(m_fake->calls.size(), calls);
        // The format ends in a space before the text, so an empty text leaves "S " at the end.
        QCOMPARE(m_fake->calls.first(), QStringLiteral("files 1 [application/json] S ") + text);
        // The fallback passes on both the text "t" and the subject "S".
        if (calls == 2) QCOMPARE(m_fake->calls[1], QStringLiteral("text t S"));
    }

    void dismissalIsReported() {
        m_fake->answer = ShareResultStatus::dismissed;
        Outcome out;
        QVERIFY(TestKit::runTask(capture(ShareUtils::shareText(QStringLiteral("hi"), QStringLiteral("S")), out)));
        // Dismissal comes back as a status and not as an exception.
        QCOMPARE(out.status, ShareResultStatus::dismissed);
    }

    void textFailureIsRethrown() {
        m_fake->textFails = true;
        Outcome out;
        QVERIFY(TestKit::runTask(capture(ShareUtils::shareText(QStringLiteral("hi")), out)));
        QCOMPARE(out.error, QStringLiteral("text failed"));
    }

    void dialogCancelIsDismissed() {
        ShareUtils::replaceBackend(nullptr);
        Outcome out;
        // A QCoro task starts running when it is made, so the dialog opens while the test goes on.
        // Waiting for the task here would hang on a click that has not been made yet.
        auto task = capture(ShareUtils::shareText(QStringLiteral("hello"), QString()), out);
        ShareDialog *dialog = openDialog();
        QVERIFY(dialog);
        // An empty subject gives the default title; the copy test below sees its subject used
        // instead.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Share"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ShareCancel")), Qt::LeftButton);
        QVERIFY(TestKit::runTask(std::move(task)));
        QCOMPARE(out.status, ShareResultStatus::dismissed);
    }

    void dialogCopyIsSuccess() {
        ShareUtils::replaceBackend(nullptr);
        // Emptied first, so the text found at the end can only come from this click.
        TestKit::clipboard().setText(QString());
        Outcome out;
        auto task = capture(ShareUtils::shareText(QStringLiteral("hello there"), QStringLiteral("Chat")), out);
        ShareDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Chat"));
        auto *copy = dialog->findChild<QPushButton *>(QStringLiteral("ShareCopy"));
        QCOMPARE(copy->text(), QStringLiteral("Copy to clipboard"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QVERIFY(TestKit::runTask(std::move(task)));
        QCOMPARE(out.status, ShareResultStatus::success);
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("hello there"));
    }

    void dialogSavesACopyAndShowsInFolder() {
        ShareUtils::replaceBackend(nullptr);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("export.json"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{}");
        // Closing writes the buffered bytes out, so the file is complete before it is shared.
        f.close();
        const QString target = dir.filePath(QStringLiteral("copy.json"));
        // The picker's answer must be in place before the click that asks for it.
        TestKit::filePicker().saveAnswers = QStringList{target};
        Outcome out;
        auto task = capture(ShareUtils::shareFiles({ShareFile::fromFile(source)}), out);
        ShareDialog *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("ShareCopy"))); // no text to copy
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ShareSaveAs")), Qt::LeftButton);
        QVERIFY(TestKit::runTask(std::move(task)));
        QCOMPARE(out.status, ShareResultStatus::success);
        QVERIFY(QFile::exists(target));

        Outcome shown;
        // Saving finished the first share, so showing the folder needs a second one with its own
        // Outcome.
        auto reveal = capture(ShareUtils::shareFiles({ShareFile::fromFile(source)}), shown);
        dialog = openDialog();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ShareShowInFolder")), Qt::LeftButton);
        QVERIFY(TestKit::runTask(std::move(reveal)));
        QCOMPARE(shown.status, ShareResultStatus::success);
        QCOMPARE(TestKit::fileReveal().revealed.last(), source);
    }

    void missingFileFallsBackToTheText() {
        ShareUtils::replaceBackend(nullptr);
        Outcome out;
        // The path does not exist, so only the caption is left to share: the dialog offers to copy
        // but not to save.
        auto task = capture(ShareUtils::shareFiles({ShareFile::fromFile(QStringLiteral("/nonexistent/x.png"))},
                                                   QString(), QStringLiteral("caption")),
                            out);
        ShareDialog *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(!dialog->findChild<QPushButton *>(QStringLiteral("ShareSaveAs")));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ShareCopy")), Qt::LeftButton);
        QVERIFY(TestKit::runTask(std::move(task)));
        QCOMPARE(out.status, ShareResultStatus::success);
    }

    void nothingToShareIsUnavailable() {
        ShareUtils::replaceBackend(nullptr);
        Outcome out;
        // No dialog is looked for or clicked: with no text the task must finish on its own.
        QVERIFY(TestKit::runTask(capture(ShareUtils::shareText(QString()), out)));
        QCOMPARE(out.status, ShareResultStatus::unavailable);
    }
};

KOVRA_TEST_MAIN(TestShareUtils)
#include "tst_share_utils.moc"
