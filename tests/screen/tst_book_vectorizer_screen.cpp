// Screenshots of the vectorising progress dialog (reading the book, then counting) and the
// vector preview, in both languages.

#include "PoolGate.h"
#include "ScreenShots.h"
#include "VectorizerTestHost.h"

#include <QDir>

using namespace VectorizerTest;

// Holds a vectorising run at two moments and takes a picture of each, then does the same for the
// preview of the stored vectors. A gate on the thread pool keeps the book unread for the first
// picture, and slow replies from the local server leave time for the second. The tasks are started
// without being awaited, so the dialogs can be found while they run, and are awaited afterwards
// for their result.
class TestBookVectorizerScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ScreenShots::setUp(); }

    void screenshots_data() { ScreenShots::bothLanguages(); }
    void screenshots() {
        QFETCH(QString, language);
        TestKit::freshHome();
        useLocale(language.toLatin1().constData());
        Host host;
        QString text;
        for (int i = 0; i < 37; ++i)
            text += QStringLiteral("第%1段的内容。").arg(i) + QString(480, QChar(u'文')) + "\n";
        host.writeBook("book.txt", text);
        host.answer("VectorizeLargeFile", true);
        host.server.on("POST", "/v1/embeddings",
                       [](const TestKit::RecordedRequest &r) { return embeddingsFor(r).delayed(400); });
        // The book's read waits while the pool is held: the dialog's reading state.
        auto gate = std::make_unique<TestKit::PoolGate>();
        auto run = host.vectorizer().vectorizeBook("book.txt");
        QDialog *reading = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (reading = host.dialog("VectorizeProgressDialog")) != nullptr; }));
        QVERIFY(ScreenShots::shoot(reading, QStringLiteral("vectorize-reading-%1.png").arg(language), 100));
        // Letting go of the pool allows the read to go on, and the dialog moves from reading to
        // counting.
        gate.reset();
        QWidget *progress = nullptr;
        QVERIFY(TestKit::waitFor(
            [&] {
                auto *d = qobject_cast<VectorizeProgressDialog *>(host.dialog("VectorizeProgressDialog"));
                // Set again on every poll, so it is null while the dialog is absent and points to
                // the current one when the wait succeeds.
                progress = d;
                return d && d->processed() >= 10;
            },
            20000));
        QVERIFY(ScreenShots::shoot(progress, QStringLiteral("vectorize-progress-%1.png").arg(language), 100));
        QVERIFY(TestKit::runTask(std::move(run), 60000));

        auto preview = host.vectorizer().previewVectorContent("book.txt");
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = host.dialog("VectorPreviewDialog")) != nullptr; }));
        QVERIFY(ScreenShots::shoot(dialog, QStringLiteral("vector-preview-%1.png").arg(language), 100));
        // The preview's task goes on until its dialog is closed, so the dialog is rejected before
        // the task is awaited.
        dialog->reject();
        QVERIFY(TestKit::runTask(std::move(preview), 5000));
        useLocale("en");
    }
};

KOVRA_TEST_MAIN(TestBookVectorizerScreen)
#include "tst_book_vectorizer_screen.moc"
