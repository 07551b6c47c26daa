// Vectorising one knowledge book and previewing its vectors: the questions, the progress
// steps, the stored side file, the toasts and the runs that stop early.

#include "PaintSpy.h"
#include "PoolGate.h"
#include "VectorizerTestHost.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

using namespace VectorizerTest;

namespace {

QString sideFile(const QString &name) {
    // The extension of the book stays in the name: "long.txt" has the side file
    // "long.txt.vector.json".
    return KnowledgeBookStore::getVectorBookDirectory() + "/" + name + ".vector.json";
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    // The marker keeps an absent file apart from an empty one, so a side file that was deleted
    // shows up when contents are compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// n chunks of 500 units in window mode (no sentence ends).
QString windowBook(int chunks) {
    QString text;
    // Each chunk repeats one letter and neighbours differ, so a cut in the wrong place would show
    // in the content. 37 chunks make 18,500 bytes, enough for the size question; 15 chunks make
    // 7,500, which is not.
    for (int i = 0; i < chunks; ++i) text += QString(500, QChar(u'a' + i % 26));
    return text;
}

// Calls back when a progress dialog is shown, before any event loop pass.
class ShowWatcher : public QObject {
public:
    explicit ShowWatcher(std::function<void(VectorizeProgressDialog *)> onShow) : m_onShow(std::move(onShow)) {
        // Installed on the application, the filter sees the events of all its objects, so the
        // dialog need not be known before the run creates it.
        qApp->installEventFilter(this);
    }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *o, QEvent *e) override {
        if (e->type() == QEvent::Show)
            if (auto *d = qobject_cast<VectorizeProgressDialog *>(o)) m_onShow(d);
        // The event is only watched, never swallowed; the dialog still gets its show event.
        return false;
    }

private:
    std::function<void(VectorizeProgressDialog *)> m_onShow;
};

// Content that no run here would produce, so a replaced side file is easy to tell from a kept one.
Json oldSegments() { return Json::parse(R"([{"content":"old","embeddings":[1.0,2.0]}])"); }

const QString kReading = QStringLiteral("Reading and segmenting the book...");

QString progressLine(QDialog *d) { return d->findChild<QLabel *>("VectorizeProgressText")->text(); }

} // namespace

// Each test writes a book, runs the component to its end against the local server, and then
// compares the toast, the questions, the requests and the side file. Looking at all of them is
// what shows that a run which stops early leaves nothing behind.
class TestBookVectorizer : public QObject {
    Q_OBJECT

    std::unique_ptr<Host> m_host;

    Host &host() { return *m_host; }
    QString m_mode; // the mode line of the last progress dialog

    // Starts the action and runs it to its end; the progress texts its dialog showed, each
    // change once.
    QStringList runWatching(const std::function<QCoro::Task<>()> &start) {
        QStringList seen;
        const auto record = [&seen](const QString &t) {
            if (seen.isEmpty() || seen.last() != t) seen << t;
        };
        ShowWatcher watcher([&](VectorizeProgressDialog *d) {
            // The first text is taken by hand when the dialog appears, because no change signal
            // announces it.
            record(d->progressText());
            // The dialog is the context object of the connection, so the connection ends together
            // with it.
            QObject::connect(d, &VectorizeProgressDialog::processedChanged, d, [this, d, record] {
                // Read at each change, since the dialog and its labels are gone once the run is
                // over.
                m_mode = d->findChild<QLabel *>("VectorizeProgressMode")->text();
                record(d->progressText());
            });
        });
        // A run that does not end within 60 seconds only prints a warning here; the caller then
        // fails on the texts it compares.
        if (!TestKit::runTask(start(), 60000)) qWarning("the run did not finish");
        return seen;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        useLocale("en");
        // A new Host for each test, made after the fresh home is in place, so that questions,
        // reloads and requests are counted from zero.
        m_host = std::make_unique<Host>();
    }
    void cleanup() { m_host.reset(); }

    void withoutEmbeddingModel() {
        auto v = host().vectorizer(false);
        QVERIFY(!v.hasEmbeddingModel());
        // The book does not exist. That the toast speaks only of the model shows that this check
        // comes before any access to the file.
        wait(v.vectorizeBook("missing.txt"));
        QCOMPARE(WidgetTest::toast(), QStringLiteral("Please configure embedding model in API settings"));
        QCOMPARE(host().server.requests().size(), 0);
        QVERIFY(!QFile::exists(sideFile("missing.txt")));
    }

    // A model named without any address (the first configuration on a new data folder): one
    // warning says what to set; nothing is asked, sent or written.
    void withoutEmbeddingAddress_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("warning");
        QTest::newRow("en") << "en"
                            << "Please set \"Embedding API URL\" or \"API Base URL\" in API settings";
        QTest::newRow("zh") << "zh"
                            << "请先在API设置中填写“嵌入API URL”或“API基础URL”";
    }
    void withoutEmbeddingAddress() {
        QFETCH(QString, lang);
        QFETCH(QString, warning);
        useLocale(lang.toLatin1().constData());
        // One byte over the limit of the size question. That no question appears proves that the
        // address is checked earlier.
        host().writeBook("big.txt", QString(10241, QLatin1Char('x')));
        Json config = host().config();
        config["apiBaseUrl"] = "";
        // An address made only of spaces has to count as none.
        config["embeddingApiUrl"] = "  ";
        KnowledgeBookVectorizer v(host().page, config, []() -> QCoro::Task<> { co_return; });
        QVERIFY(v.hasEmbeddingModel());
        wait(v.vectorizeBook("big.txt"));
        // English is restored before the first check, because a failing check leaves the function
        // at once.
        useLocale("en");
        QCOMPARE(WidgetTest::toast(), warning);
        QVERIFY(host().dialog("VectorizeLargeFile") == nullptr);
        QCOMPARE(host().server.requests().size(), 0);
        QVERIFY(!QFile::exists(sideFile("big.txt")));
    }

    void sizeQuestion_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("asks");
        // The limit is 10 x 1024 bytes, and exactly that size still passes without a question.
        QTest::newRow("10240 bytes") << 10240 << false;
        QTest::newRow("10241 bytes") << 10241 << true;
    }
    void sizeQuestion() {
        QFETCH(int, bytes);
        QFETCH(bool, asks);
        host().writeBook("size.txt", QString(bytes, QLatin1Char('x')));
        // Given for both rows. In the row without a question this answer is simply never used.
        host().answer("VectorizeLargeFile", false);
        wait(host().vectorizer().vectorizeBook("size.txt"));
        if (asks) {
            QCOMPARE(
                host().asked,
                QStringList{"The file size is 10.00 KB, vectorization may take a long time. Do you want to continue?"});
            // Answering No ends the run before anything is sent or written.
            QVERIFY(!QFile::exists(sideFile("size.txt")));
            QCOMPARE(host().server.requests().size(), 0);
        } else {
            QVERIFY(host().asked.isEmpty());
            QVERIFY(QFile::exists(sideFile("size.txt")));
        }
    }

    // A book beyond what a run can hold (a restore brings in up to 64 MB, a book copied into
    // the folder can be any size) is refused at once, before any question, read or request.
    // The files are sparse: nothing of them is written to the disk.
    void tooLargeBooks_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("asked");
        // 64 << 20 is 67,108,864 bytes, or 65536.00 KB. The limit itself is still allowed, so this
        // row gets the usual size question and no error.
        QTest::newRow("64 MB is still taken")
            << "en" << (qint64(64) << 20) << QString()
            << "The file size is 65536.00 KB, vectorization may take a long time. Do you want to continue?";
        // One byte more is 64.000001 MB, and the message says 64.1 MB. Rounded to the nearest
        // tenth it would read 64 MB, the same as the limit it is said to exceed.
        QTest::newRow("64 MB and a byte")
            << "en" << (qint64(64) << 20) + 1
            << "Vectorizing failed: This book is 64.1 MB, more than can be vectorized (64 MB). Split it into "
               "smaller books."
            << QString();
        QTest::newRow("1 GB") << "en" << (qint64(1) << 30)
                              << "Vectorizing failed: This book is 1024 MB, more than can be vectorized (64 MB). "
                                 "Split it into smaller books."
                              << QString();
        QTest::newRow("1 GB, Chinese") << "zh" << (qint64(1) << 30)
                                       << "向量化失败: 该知识库有 1024 MB，超过能向量化的上限 64 "
                                          "MB。请将它拆分为多个小文件。"
                                       << QString();
    }
    void tooLargeBooks() {
        QFETCH(QString, lang);
        QFETCH(qint64, bytes);
        QFETCH(QString, error);
        QFETCH(QString, asked);
        useLocale(lang.toLatin1().constData());
        StorageService s(Preferences::instance());
        // The book is created through the store, so it is known there; only then is the file
        // stretched in place.
        wait(s.knowledgeBooks().createEmptyKnowledgeBook("huge.txt"));
        QFile book(KnowledgeBookStore::getVectorBookDirectory() + "/huge.txt");
        QVERIFY(book.open(QIODevice::ReadWrite));
        QVERIFY(book.resize(bytes));
        book.close();
        // Matters only for the row at the limit, where No ends the run before 64 MB are read and
        // cut.
        host().answer("VectorizeLargeFile", false);
        int shown = 0;
        ShowWatcher watcher([&](VectorizeProgressDialog *) { ++shown; });
        wait(host().vectorizer().vectorizeBook("huge.txt"));
        useLocale("en");
        // The row at the limit expects an empty text: a run the user has declined shows no toast.
        QCOMPARE(WidgetTest::toast(), error);
        QCOMPARE(host().asked, asked.isEmpty() ? QStringList() : QStringList{asked});
        // No progress dialog in any row: the refusal and the declined question both come before
        // the dialog is opened.
        QCOMPARE(shown, 0);
        QCOMPARE(host().server.requests().size(), 0);
        QVERIFY(!QFile::exists(sideFile("huge.txt")));
        QCOMPARE(QFileInfo(book.fileName()).size(), bytes);
    }

    // The book is read and cut on the thread pool, with the progress dialog already up: while
    // every thread of the pool is held, the dialog is shown and painted in its reading state,
    // the window goes on, and nothing is sent; once they are let go, the run ends as before.
    void readAndCutOffTheWindowThread() {
        host().writeBook("g.txt", QStringLiteral("一段文字。Some words.\nMore words."));
        // Has to hold the pool before the run starts, or the read could finish before the dialog
        // is looked at.
        auto gate = std::make_unique<TestKit::PoolGate>();
        // The run is started but not awaited. The vectorizer is a temporary that is gone after
        // this line, so the run must not depend on it.
        auto run = host().vectorizer().vectorizeBook("g.txt");
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = host().dialog("VectorizeProgressDialog")) != nullptr; }));
        QCOMPARE(progressLine(dialog), kReading);
        TestKit::PaintSpy painted(dialog);
        // Asks for a repaint and then waits for one, which can come only if the window thread is
        // not blocked by the read.
        dialog->update();
        QVERIFY(TestKit::waitFor([&] { return !painted.region().isEmpty(); }));
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
        tick.start(10);
        // Not a condition wait: the read must not end while the pool is held; the loop turns.
        QTest::qWait(300);
        // A 10 ms timer could fire about 30 times in 300 ms. Asking for more than 3 leaves room
        // for a slow machine, while a blocked loop would stay below it.
        QVERIFY2(turns > 3, qPrintable(QString::number(turns)));
        QCOMPARE(progressLine(dialog), kReading);
        QCOMPARE(host().server.requests().size(), 0);
        // Lets the pool threads go, so that reading and cutting can take place.
        gate.reset();
        QVERIFY(TestKit::runTask(std::move(run), 60000));
        QVERIFY(!host().dialog("VectorizeProgressDialog"));
        QCOMPARE(host().server.requests().size(), 1);
        StorageService s(Preferences::instance());
        const VectorChunks stored = wait(s.knowledgeBooks().readVectorizedContent("g.txt"));
        // The text is far below 500 characters, so its three sentences and the line break stay
        // together in one segment, which also explains the single request.
        QCOMPARE(stored->size(), size_t(1));
        QCOMPARE(str((*stored)[0], "content"), QStringLiteral("一段文字。Some words.\nMore words."));
    }

    void cancelledRevectorizeKeepsTheSideFile() {
        host().writeBook("b.txt", "一段文字。");
        StorageService s(Preferences::instance());
        wait(s.knowledgeBooks().saveVectorizedContent("b.txt", oldSegments()));
        const QByteArray before = readFile(sideFile("b.txt"));
        host().answer("VectorizeAgain", false);
        wait(host().vectorizer().vectorizeBook("b.txt"));
        QCOMPARE(host().asked, QStringList{"The file has already been vectorized, do you want to re-vectorize it?"});
        // Compared byte by byte: after a No the side file must not even be written again with the
        // same content.
        QCOMPARE(readFile(sideFile("b.txt")), before);
        QCOMPARE(host().server.requests().size(), 0);
    }

    void thirtySevenChunks() {
        const QString text = windowBook(37);
        host().writeBook("long.txt", text);
        // The book has 18,500 bytes, so the size question comes up and has to be answered with
        // Yes.
        host().answer("VectorizeLargeFile", true);
        const QStringList seen = runWatching([&] { return host().vectorizer().vectorizeBook("long.txt"); });
        // The texts go out ten at a time and the count moves after each request: 10, 20, 30, and
        // then 37 with the last seven.
        QCOMPARE(seen, (QStringList{kReading, "Vectorizing... (0/37)", "Vectorizing... (10/37)",
                                    "Vectorizing... (20/37)", "Vectorizing... (30/37)", "Vectorizing... (37/37)"}));
        QVERIFY(!host().dialog("VectorizeProgressDialog"));
        QCOMPARE(host().reloads, 1);
        QCOMPARE(WidgetTest::toast(),
                 QStringLiteral("Vectorizing completed, Use natural language segmentation, each segment is "
                                "approximately 500 characters segmentation, total 37 segments"));
        StorageService s(Preferences::instance());
        const VectorChunks stored = wait(s.knowledgeBooks().readVectorizedContent("long.txt"));
        QCOMPARE(stored->size(), size_t(37));
        const QStringList chunks = VectorizationService::splitTextIntoChunks(text);
        for (size_t i = 0; i < 37; ++i) {
            QCOMPARE(str((*stored)[i], "content"), chunks[qsizetype(i)]);
            // The server numbers the texts within each request, so segment 23 must carry the
            // vector [3,0.5]. A vector stored with the wrong segment would fail here.
            QCOMPARE((*stored)[i]["embeddings"].dump(), Json::array({double(i % 10), 0.5}).dump());
        }
        // Collects the keys of a stored segment to make sure that nothing besides the content and
        // its vector is written.
        QStringList keys;
        for (auto it = (*stored)[0].begin(); it != (*stored)[0].end(); ++it) keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(','), QStringLiteral("content,embeddings"));
    }

    void separatorBook() {
        host().writeBook("sep.txt", "甲===[Kovra]===乙");
        const QStringList seen = runWatching([&] { return host().vectorizer().vectorizeBook("sep.txt"); });
        // The separator cuts the text into two segments. Both fit into one request, so the count
        // goes from 0 straight to 2.
        QCOMPARE(seen, (QStringList{kReading, "Vectorizing... (0/2)", "Vectorizing... (2/2)"}));
        const QString mode = m_mode;
        QCOMPARE(mode, QStringLiteral("Use custom separator (===[Kovra]===) for segmentation"));
        QCOMPARE(WidgetTest::toast(),
                 QStringLiteral("Vectorizing completed, Use custom separator (===[Kovra]===) for segmentation, "
                                "each segment is up to 3000 characters segmentation, total 2 segments"));
    }

    void emptyBook() {
        host().writeBook("empty.txt", "");
        const QStringList seen = runWatching([&] { return host().vectorizer().vectorizeBook("empty.txt"); });
        QCOMPARE(seen, (QStringList{kReading, "Vectorizing... (0/0)"}));
        // An empty book is not an error: no request is sent, yet a side file with an empty list is
        // written and the run reports 0 segments.
        QCOMPARE(readFile(sideFile("empty.txt")).trimmed(), QByteArray("[]"));
        QCOMPARE(host().server.requests().size(), 0);
        QCOMPARE(WidgetTest::toast(),
                 QStringLiteral("Vectorizing completed, Use natural language segmentation, each segment is "
                                "approximately 500 characters segmentation, total 0 segments"));
    }

    void failureKeepsTheOldSideFile() {
        // 15 chunks need two requests, one with ten texts and one with five, so the failure comes
        // after a part has already succeeded.
        host().writeBook("f.txt", windowBook(15));
        StorageService s(Preferences::instance());
        wait(s.knowledgeBooks().saveVectorizedContent("f.txt", oldSegments()));
        const QByteArray before = readFile(sideFile("f.txt"));
        int calls = 0;
        host().server.on("POST", "/v1/embeddings", [&](const TestKit::RecordedRequest &r) {
            // Only the second request fails. If it were sent again, the third would succeed and
            // the run would not end with the failure expected below.
            return ++calls == 2 ? TestKit::Response::withStatus(500, "down") : embeddingsFor(r);
        });
        host().answer("VectorizeAgain", true);
        QVERIFY(TestKit::runTask(host().vectorizer().vectorizeBook("f.txt"), 30000));
        QVERIFY(WidgetTest::toast().startsWith(QStringLiteral("Vectorizing failed: HTTP 500")));
        QVERIFY(!host().dialog("VectorizeProgressDialog"));
        // The ten vectors already received are dropped; the old side file stays whole instead of
        // being replaced by a partial one.
        QCOMPARE(readFile(sideFile("f.txt")), before);
        QCOMPARE(host().reloads, 0);
    }

    void closedPageShowsNothing() {
        host().writeBook("c.txt", "内容。");
        // The reply takes 300 ms, which leaves time to delete the page while the request is still
        // on its way.
        host().server.on("POST", "/v1/embeddings",
                         TestKit::Response::json(R"({"data":[{"embedding":[1.0]}]})").delayed(300));
        auto task = host().vectorizer().vectorizeBook("c.txt");
        QVERIFY(TestKit::waitFor([&] { return host().dialog("VectorizeProgressDialog") != nullptr; }));
        // Deleted only after the dialog is up, so the run is caught in the middle. It must still
        // come to its end, but without a toast or a reload.
        delete host().page.data();
        QVERIFY(TestKit::runTask(std::move(task), 30000));
        QCOMPARE(WidgetTest::toast(), QString());
        QCOMPARE(host().reloads, 0);
    }

    void previewOfVectors() {
        host().writeBook("p.txt", "x");
        Json segments = Json::array();
        for (int i = 0; i < 25; ++i) {
            Json s = Json::object();
            // Segment 0 has 60 characters, which is too long for the preview; the others are
            // numbered, so their order can be checked.
            s["content"] = fromQString(i == 0 ? QString(60, QChar(u'长')) : QStringLiteral("段%1").arg(i));
            s["embeddings"] = i == 1 ? Json::array({0.25, 0.5}) : Json::array({0.1, 0.2, 0.3, 0.4});
            segments.push_back(s);
        }
        StorageService s(Preferences::instance());
        wait(s.knowledgeBooks().saveVectorizedContent("p.txt", segments));
        // Not awaited yet, because the preview ends only when its dialog is closed.
        auto task = host().vectorizer().previewVectorContent("p.txt");
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = host().dialog("VectorPreviewDialog")) != nullptr; }));
        QCOMPARE(dialog->findChild<QLabel *>("VectorPreviewTitle")->text(),
                 QStringLiteral("Vector content preview - p.txt (total 25 segments)"));
        const Json shown = Json::parse(
            dialog->findChild<QPlainTextEdit *>("VectorPreviewBody")->toPlainText().toStdString());
        // Of the 25 segments only the first ten are listed, while the title still gives the full
        // number.
        QCOMPARE(shown.size(), size_t(10));
        QCOMPARE(str(shown[0], "content"), QString(50, QChar(u'长')) + "...");
        // Four numbers are shortened to three and a "..." entry; the pair in segment 1 is shown in
        // full.
        QCOMPARE(shown[0]["embeddings"].dump(), std::string(R"([0.1,0.2,0.3,"..."])"));
        QCOMPARE(shown[1]["embeddings"].dump(), std::string("[0.25,0.5]"));
        QCOMPARE(str(shown[9], "content"), QStringLiteral("段9"));
        // Checks the raw text, since parsing it would hide whether it is indented.
        QVERIFY(
            dialog->findChild<QPlainTextEdit *>("VectorPreviewBody")->toPlainText().contains("\n  {\n    \"content\""));
        dialog->findChild<QPushButton *>("VectorPreviewClose")->click();
        QVERIFY(TestKit::runTask(std::move(task), 5000));
        QVERIFY(!host().dialog("VectorPreviewDialog"));
    }

    void previewWithoutSideFile() {
        host().writeBook("n.txt", "x");
        wait(host().vectorizer().previewVectorContent("n.txt"));
        QCOMPARE(WidgetTest::toast(),
                 QStringLiteral("The file has not been vectorized, do you want to start vectorization now?"));
    }

    void previewOfUnreadableSideFile() {
        host().writeBook("u.txt", "x");
        QFile f(sideFile("u.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written straight into the file, so that its content is not valid JSON.
        f.write("{not json");
        f.close();
        wait(host().vectorizer().previewVectorContent("u.txt"));
        // Only the beginning is compared, because the rest is the cause of the failure and its
        // wording may vary.
        QVERIFY2(WidgetTest::toast().startsWith(QStringLiteral("Failed to read vector content: ")),
                 qPrintable(WidgetTest::toast()));
        // The cause follows one prefix, not the store's own as well.
        QVERIFY2(!WidgetTest::toast().contains(QStringLiteral("vectorized content")), qPrintable(WidgetTest::toast()));
    }

    void chineseTexts() {
        useLocale("zh");
        host().writeBook("z.txt", QString(10241, QLatin1Char('x')));
        host().answer("VectorizeLargeFile", false);
        wait(host().vectorizer().vectorizeBook("z.txt"));
        // Back to English before the first check that can leave the function; the question was
        // recorded while Chinese was in use.
        useLocale("en");
        QCOMPARE(host().asked,
                 QStringList{"该文件大小为 10.00 KB，向量化可能需要较长时间。建议将文件拆分为多个小文件。是否继续？"});
        // An embedding address of its own wins over the general one: "b" is taken, not "a".
        QCOMPARE(KnowledgeBookVectorizer::embeddingBaseUrl(Json::parse(R"({"apiBaseUrl":"a","embeddingApiUrl":"b"})")),
                 QStringLiteral("b"));
        // An empty embedding key counts as not set, so the general key "a" is used.
        QCOMPARE(KnowledgeBookVectorizer::embeddingApiKey(Json::parse(R"({"apiKey":"a","embeddingApiKey":""})")),
                 QStringLiteral("a"));
    }
};

KOVRA_TEST_MAIN(TestBookVectorizer)
#include "tst_book_vectorizer.moc"
