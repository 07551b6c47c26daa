// Chunking of books, batched embedding requests against a local server, cosine similarity
// and the similarity ranking.

#include "CpuTimer.h"
#include "EnglishBook.h"
#include "Fakes.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "core/LogHandler.h"
#include "core/OutsideJson.h"
#include "http/FakeHttpServer.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "services/http/HttpClient.h"
#include "services/memory/VectorBook.h"
#include "services/memory/VectorizationService.h"

#include <QSignalSpy>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

using TestKit::FakeHttpServer;
using TestKit::Response;

namespace {

// A reply with one vector [batch index, i] per input text.
Response embeddingsFor(const TestKit::RecordedRequest &request, int dropItems = 0) {
    // The request body is dereferenced without a check, so a handler built on this needs requests
    // that hold valid JSON with an "input" list.
    const Json body = *parseJson(request.body.toStdString());
    Json data = Json::array();
    // Dropping items imitates a server that answers fewer texts than it was asked for: 3 inputs
    // with dropItems 2 give n = 1, a reply with the single vector [0, 0.5].
    const int n = int(body["input"].size()) - dropItems;
    for (int i = 0; i < n; ++i) {
        Json item = Json::object();
        item["object"] = "embedding";
        item["index"] = n - 1 - i; // indexes are not used for ordering
        // The first number is the place within the batch, not within the whole call, so it starts
        // again at 0 with each request. The tests use this to tell which batch position a vector
        // came from.
        item["embedding"] = Json::array({double(i), 0.5});
        data.push_back(item);
    }
    Json reply = Json::object();
    reply["data"] = data;
    return Response::json(QByteArray::fromStdString(reply.dump()));
}

// Writes the chunks as "start-end" places in the text, joined by commas. Each search starts where
// the previous chunk ended, so equal chunks get their own places: 1200 times 'a' gives
// 0-500,500-1000,1000-1200. As chunks are trimmed, blanks cut off at their ends show up as gaps
// between spans. A chunk that is not in the text gives a place of -1 and so fails the comparison.
QString spans(const QString &text, const QStringList &chunks) {
    QStringList out;
    qsizetype from = 0;
    for (const QString &c : chunks) {
        const qsizetype at = text.indexOf(c, from);
        out << QStringLiteral("%1-%2").arg(at).arg(at + c.size());
        from = at + c.size();
    }
    return out.join(QLatin1Char(','));
}

// The window cut as it was first written: each sentence end's last place up to the provisional
// end, searched from there back over the whole text. The reference of what the chunks are.
QStringList formerSplit(const QString &text) {
    QStringList chunks;
    const QString separator = QStringLiteral("===[Kovra]===");
    // A single separator anywhere switches the whole text to this mode, in which the 500-unit
    // windows and the sentence ends play no part.
    if (text.contains(separator)) {
        for (const QString &part : text.split(separator)) {
            if (part.trimmed().isEmpty()) continue;
            // The cut to 3000 units comes before the trim, so leading blanks use up part of the
            // allowance: 10 blanks and 3500 letters leave 2990 letters. Trimming first would leave
            // 3000.
            chunks << (part.size() > 3000 ? part.left(3000) : part).trimmed();
        }
        return chunks;
    }
    static const QChar sentenceEnds[] = {QChar(0x3002),    QLatin1Char('\n'), QChar(0xFF01),   QChar(0xFF1F),
                                         QLatin1Char('.'), QLatin1Char('!'),  QLatin1Char('?')};
    const qsizetype n = text.size();
    qsizetype start = 0;
    while (start < n) {
        const qsizetype provisional = std::min<qsizetype>(start + 500, n);
        qsizetype end = provisional;
        // The last window reaches the end of the text and is taken whole, even when sentence ends
        // lie inside it. A text of up to 500 units is therefore one chunk.
        if (provisional < n) {
            qsizetype best = -1;
            for (QChar c : sentenceEnds) {
                // The search includes the place `provisional` itself, which already belongs to the
                // next window. If the character stands there, it is found first and turned down
                // below, and its earlier places in the window go unseen. With '.' at 200 and 500
                // the chunk is 0-500, not 0-201. The other sentence ends are searched on their own
                // and are not affected.
                const qsizetype pos = text.lastIndexOf(c, provisional);
                // An end at `start` does not count, nor does one before it, which belongs to an
                // earlier chunk. A character that is missing gives -1 and fails the same test, as
                // `start` is never negative.
                if (pos > start && pos < provisional) best = std::max(best, pos);
            }
            // The sentence end stays with the chunk it closes, hence the + 1. Either way `end`
            // lies beyond `start`, so each round moves forward and the loop ends.
            if (best >= 0) end = best + 1;
        }
        // A window of blanks is kept as an empty chunk, whereas separator mode drops blank parts.
        chunks << text.mid(start, end - start).trimmed();
        start = end;
    }
    return chunks;
}

// About `units` UTF-16 units of an ordinary English book.
QString englishBook(qsizetype units) { return QString::fromLatin1(TestKit::englishBook(units)); }

// A text of random pieces: letters, CJK, blanks, surrogate pairs, CRLF and the sentence ends,
// these as often as `endsPerThousand` says.
QString randomText(std::mt19937 &rng, qsizetype units, int endsPerThousand) {
    static const QString ends = QStringLiteral("。\n！？.!?");
    // None of these characters is a sentence end, so a piece drawn from here can never become a
    // cut by accident.
    static const QString others = QStringLiteral("abcxyz ABC 甲乙丙丁 \t，、;:");
    // One roll picks the kind of piece by bands. With endsPerThousand = 10, rolls 0-9 give a
    // sentence end, 10-19 a CRLF, 20-29 a surrogate pair, 30-39 a run of 0 to 39 blanks and the
    // rest an ordinary character. CRLF contains '\n', so even a text with 0 ends per thousand has
    // a few places to cut.
    std::uniform_int_distribution<int> perThousand(0, 999);
    QString text;
    // The last piece may overshoot: a run of 39 blanks added one unit short of the goal ends 38
    // units past it.
    while (text.size() < units) {
        const int roll = perThousand(rng);
        if (roll < endsPerThousand) text += ends[qsizetype(rng() % ends.size())];
        else if (roll < endsPerThousand + 10) text += QStringLiteral("\r\n");
        else if (roll < endsPerThousand + 20) text += QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
        else if (roll < endsPerThousand + 30) text += QString(int(rng() % 40), QLatin1Char(' '));
        else text += others[qsizetype(rng() % others.size())];
    }
    return text;
}

// Builds a stored segment in the form the rankings read. The embeddings come as Json rather than
// as a Vector, so that a test can also store whole numbers, texts or vectors of the wrong length.
Json segment(const QString &content, const Json &embeddings) {
    Json s = Json::object();
    s["content"] = fromQString(content);
    s["embeddings"] = embeddings;
    return s;
}

} // namespace

// QtTest calls init and cleanup around each test function and each data row, so every row has its
// own server and its count of requests starts at 0. Log capture, the locale and the progress
// stream are shared by the whole process instead: a test that changes one of them has to put it
// back itself.
class TestVectorization : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHttpServer> m_server;

    // The service adds "/embeddings" to this base, which is why the handlers are registered for
    // "/v1/embeddings". It needs the server that init has started.
    QString base() const { return m_server->baseUrl().toString() + QStringLiteral("/v1"); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void separatorChunks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("chunks");
        QTest::newRow("two parts") << "A\n===[Kovra]===\nB" << QStringList{"A", "B"};
        QTest::newRow("leading separator") << "===[Kovra]===A===[Kovra]===  \n===[Kovra]=== B " << QStringList{"A", "B"};
        // The separator at the end leaves an empty second part, which is dropped, and the
        // one-letter part is kept however short it is.
        QTest::newRow("short parts still separator mode") << "x===[Kovra]===" << QStringList{"x"};
        const QString longPart = QString(3500, QLatin1Char('z'));
        QTest::newRow("3500 units cut to 3000")
            << "===[Kovra]===" + longPart << QStringList{QString(3000, QLatin1Char('z'))};
        // The first 3000 units are 10 blanks and 2990 letters, and only then are the blanks
        // trimmed away.
        QTest::newRow("cut before trim") << "===[Kovra]===" + QString(10, QLatin1Char(' ')) + longPart
                                         << QStringList{QString(2990, QLatin1Char('z'))};
    }
    void separatorChunks() {
        QFETCH(QString, text);
        QFETCH(QStringList, chunks);
        QCOMPARE(VectorizationService::splitTextIntoChunks(text), chunks);
    }

    void windowChunks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spans");
        QTest::newRow("no sentence ends") << QString(1200, QLatin1Char('a')) << "0-500,500-1000,1000-1200";
        QString ends(600, QLatin1Char('a'));
        ends[300] = QChar(0x3002);
        ends[450] = QLatin1Char('\n');
        // Of the two ends the later one wins, whichever character it is: the cut falls behind the
        // newline at 450. The newline is then trimmed off, so the first span stops at 450 while
        // the second chunk starts at 451.
        QTest::newRow("last sentence end in the window") << ends << "0-450,451-600";
        QString atEnd(700, QLatin1Char('a'));
        atEnd[200] = QLatin1Char('.');
        atEnd[500] = QLatin1Char('.');
        // The '.' at 500 is the first place of the next window. The search back from there meets
        // it before the '.' at 200, so the first window is cut at its full 500 units.
        QTest::newRow("end at the provisional end hides earlier ones") << atEnd << "0-500,500-700";
        QString atStart(700, QLatin1Char('a'));
        atStart[0] = QLatin1Char('!');
        // Only an end beyond the window's first unit can close it; using the '!' at 0 would make a
        // chunk of one character.
        QTest::newRow("end at the start is not used") << atStart << "0-500,500-700";
        // Five units fit into one window, so the full stop at place 2 does not split them.
        QTest::newRow("short text") << "你好。世界"
                                    << "0-5";
    }
    void windowChunks() {
        QFETCH(QString, text);
        QFETCH(QString, spans);
        // The fetched column hides the helper of the same name, so the helper has to be called
        // with `::`.
        QCOMPARE(::spans(text, VectorizationService::splitTextIntoChunks(text)), spans);
    }

    void blankWindowsAndEmptyText() {
        const QString text = QString(500, QLatin1Char(' ')) + QStringLiteral("tail");
        // The first window holds 500 blanks and no sentence end. It becomes an empty chunk rather
        // than vanishing, and "tail" is the second chunk.
        QCOMPARE(VectorizationService::splitTextIntoChunks(text), (QStringList{QString(), "tail"}));
        QCOMPARE(VectorizationService::splitTextIntoChunks(QString()), QStringList());
    }

    // The cut searches each window alone and gives exactly the chunks of the former cut, which
    // searched back over the whole text.
    void splitMatchesTheFormerCut_data() {
        QTest::addColumn<QString>("text");
        const QString mixed = QStringLiteral("今天天气很好。The sky is blue! 你觉得呢？Yes? 好的！\nA line.");
        QString mixedBook;
        // The filler grows from 0 to 78 characters and starts over every 7 rounds, so the sentence
        // ends fall at ever different places relative to the window boundaries.
        for (int i = 0; i < 120; ++i) mixedBook += mixed + QString(i % 7 * 13, QChar(u'字'));
        QTest::newRow("mixed Chinese and English") << mixedBook;
        QTest::newRow("English book of 100 KB") << englishBook(100000);
        // Four parts, each with its own edge: a short one, one whose leading newline counts toward
        // the 3000 units and leaves 2999 after the trim, one holding sentence ends that must not
        // be used, and a blank one that is dropped.
        QTest::newRow("separator mode") << "A\n===[Kovra]===\n" + QString(3500, QChar(u'长')) +
                                               "===[Kovra]===" + mixedBook + "===[Kovra]===  \n";
        QTest::newRow("no sentence ends") << QString(1700, QLatin1Char('a'));
        QTest::newRow("no sentence ends, Chinese") << QString(2300, QChar(u'无'));
        // One '.' is moved across the boundary. At 499 it is the last unit of the first window and
        // closes it at 500. At 500 it hides the '.' at 200 but not the '\n' at 350, so the cut is
        // at 351. At 501 it is out of reach, and the '\n' again gives 351.
        for (const qsizetype at : {qsizetype(499), qsizetype(500), qsizetype(501)}) {
            QString text(1600, QLatin1Char('w'));
            text[200] = QLatin1Char('.');
            text[350] = QLatin1Char('\n');
            text[at] = QLatin1Char('.');
            text[1000] = QChar(0x3002);
            QTest::addRow("end at %d, the window boundary 500", int(at)) << text;
        }
        // The '!' at 500 hides the '!' at 400, yet the '?' at 100 is still found, so the first
        // chunk is 0-101. From 101 the next window reaches to 601, and the '!' at 500 now closes
        // it at 501.
        QString hidesOnlyItsOwn(1200, QLatin1Char('h'));
        hidesOnlyItsOwn[100] = QLatin1Char('?');
        hidesOnlyItsOwn[400] = QLatin1Char('!');
        hidesOnlyItsOwn[500] = QLatin1Char('!');
        QTest::newRow("end at the boundary hides only its own character") << hidesOnlyItsOwn;
        // The '.' at 3 gives a first chunk of only 4 units. In the next window, which starts at 4,
        // searching back for '.' over the whole text meets the one at 3 again, which lies before
        // the start and must be turned down.
        QString rightAfterStart(1200, QLatin1Char('s'));
        rightAfterStart[1] = QLatin1Char('.');
        rightAfterStart[2] = QLatin1Char('.');
        rightAfterStart[3] = QLatin1Char('.');
        rightAfterStart[500] = QLatin1Char('!');
        QTest::newRow("ends right after the start") << rightAfterStart;
        QString pairs;
        while (pairs.size() < 1500) pairs += QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x8E\x89x.");
        QTest::newRow("surrogate pairs") << pairs;
        // The 499 letters put the two halves of the pair at 499 and 500, one on each side of the
        // first window's end, and there is no sentence end to move the cut elsewhere.
        QTest::newRow("surrogate pairs across the boundary")
            << QString(499, QLatin1Char('p')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QString(600, QLatin1Char('q'));
        QTest::newRow("blanks") << QString(500, QLatin1Char(' ')) + QStringLiteral("tail.\n") +
                                       QString(1200, QLatin1Char(' ')) + QStringLiteral("\n \n");
        QString crlf;
        while (crlf.size() < 2000) crlf += QStringLiteral("line one.\r\nline two\r\n\r\n");
        QTest::newRow("CRLF") << crlf;
        QTest::newRow("empty") << QString();
        QTest::newRow("shorter than a window") << QStringLiteral("短。short.");
        // The fixed seed lets a failing row be run again with the same text. All rows draw from
        // one generator in turn, so adding a row or a draw in the middle changes every text after
        // it.
        std::mt19937 rng(94);
        for (int i = 0; i < 40; ++i) {
            // The rows take turns: no ends beyond those in CRLF, about one a thousand, ten a
            // thousand, and 200 a thousand. Sparse ends leave windows without a cut, while dense
            // ones often put an end right at a boundary.
            const int endsPerThousand = i % 4 == 0 ? 0 : i % 4 == 1 ? 1 : i % 4 == 2 ? 10 : 200;
            QTest::addRow("random %d, %d ends a thousand", i, endsPerThousand)
                << randomText(rng, 300 + qsizetype(rng() % 6000), endsPerThousand);
        }
    }
    void splitMatchesTheFormerCut() {
        QFETCH(QString, text);
        QCOMPARE(VectorizationService::splitTextIntoChunks(text), formerSplit(text));
        // chunkBook has to give the same chunks and also tell which of the two modes made them. A
        // single separator in the text is enough for separatorMode to be true.
        const VectorizationService::Chunking chunking = VectorizationService::chunkBook(text);
        QCOMPARE(chunking.chunks, formerSplit(text));
        QCOMPARE(chunking.separatorMode, text.contains(QStringLiteral("===[Kovra]===")));
    }

    // The cut stays linear in the book's length: the former search took seconds here for each
    // megabyte of English, as it went back to the start for every end the text lacks.
    void splitStaysLinear_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("English book of 2 MB") << englishBook(2 << 20);
        // 2 << 20 is 2,097,152 units. With no sentence end at all, each of the seven searches over
        // the whole text would run back to the start for every window, the worst case for that way
        // of cutting.
        QTest::newRow("2 MB without sentence ends") << QString(2 << 20, QLatin1Char('a'));
    }
    void splitStaysLinear() {
        QFETCH(QString, text);
        TestKit::CpuTimer timer;
        const QStringList chunks = VectorizationService::splitTextIntoChunks(text);
        // Processor time of this thread, so that a busy machine does not count as work.
        QVERIFY2(timer.elapsedMs() < 1500, qPrintable(QString::number(timer.elapsedMs())));
        // Windows hold at most 500 units and leave no gaps, so 2,097,152 units need at least 4194
        // chunks. Without this check a cut that stopped early would pass as a fast one.
        QVERIFY(chunks.size() >= text.size() / 500);
    }

    void batchesAndProgress_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("with key") << "k";
        QTest::newRow("without key") << "";
    }
    void batchesAndProgress() {
        QFETCH(QString, key);
        m_server->on("POST", "/v1/embeddings", [](const TestKit::RecordedRequest &r) { return embeddingsFor(r); });
        QStringList texts;
        for (int i = 0; i < 25; ++i) texts << QStringLiteral("text %1").arg(i);
        // The stream belongs to the class, not to one service, so the spy can be attached before
        // the service exists. It has to listen before the call, or the first batch's signal could
        // be missed.
        QSignalSpy progress(&VectorizationService::progressStream(), &VectorizationProgress::progress);
        VectorizationService service(key, base(), "bge-m3");
        const auto vectors = TestKit::wait(service.getEmbeddings(texts));
        QCOMPARE(vectors.size(), size_t(25));
        // Text 10 is the first of the second batch, hence 0. The reply's indexes run backwards, so
        // a service that sorted by them would put 9 here.
        QCOMPARE(vectors[10], (Vector{0.0, 0.5}));
        // Text 24 is the fifth of the last batch, hence 4: the batches are joined in the order of
        // the texts.
        QCOMPARE(vectors[24], (Vector{4.0, 0.5}));
        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        QList<int> sizes;
        for (const auto &r : requests) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, QStringLiteral("/v1/embeddings"));
            const Json body = *parseJson(r.body.toStdString());
            QStringList keys;
            for (auto it = body.begin(); it != body.end(); ++it) keys << QString::fromStdString(it.key());
            // The keys are compared in the order in which they stand in the parsed body, so a
            // change in their order fails the test just as a missing or an additional key does.
            QCOMPARE(keys.join(','), QStringLiteral("model,input,encoding_format"));
            QCOMPARE(str(body, "model"), QStringLiteral("bge-m3"));
            QCOMPARE(str(body, "encoding_format"), QStringLiteral("float"));
            sizes << int(body["input"].size());
            // An empty key must leave the header out altogether, not send "Bearer" with nothing
            // after it.
            if (key.isEmpty()) QVERIFY(!r.hasHeader("Authorization"));
            else QCOMPARE(r.header("Authorization"), QByteArray("Bearer k"));
        }
        QCOMPARE(sizes, (QList<int>{10, 10, 5}));
        // The sizes alone would not show a batch that starts at the wrong text; the third must go
        // on at text 20, after two batches of 10.
        QCOMPARE(toQString((*parseJson(requests[2].body.toStdString()))["input"][0].get<std::string>()),
                 QStringLiteral("text 20"));
        QList<int> counts;
        for (const auto &args : progress) counts << args.at(0).toInt();
        // The first argument counts all texts finished so far and is sent once for each batch, so
        // the last value is 25 and not the 5 of the last batch.
        QCOMPARE(counts, (QList<int>{10, 20, 25}));
    }

    // With no texts there is no batch, so neither a request nor a progress signal may appear, and
    // the call still finishes with an empty result.
    void emptyListSendsNothing() {
        QSignalSpy progress(&VectorizationService::progressStream(), &VectorizationProgress::progress);
        VectorizationService service("k", base(), "m");
        QCOMPARE(TestKit::wait(service.getEmbeddings({})).size(), size_t(0));
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(progress.size(), 0);
    }

    void failedBatchEndsTheCall() {
        int calls = 0;
        m_server->on("POST", "/v1/embeddings", [&](const TestKit::RecordedRequest &r) {
            // Only the second request fails. The first one succeeds, which shows that vectors
            // already received do not turn a failed call into a partial result.
            return ++calls == 2 ? Response::withStatus(500, "boom") : embeddingsFor(r);
        });
        QStringList texts;
        for (int i = 0; i < 25; ++i) texts << QStringLiteral("t%1").arg(i);
        QSignalSpy progress(&VectorizationService::progressStream(), &VectorizationProgress::progress);
        // The key is a text that can be recognised, so that the end of the test can look for it in
        // every captured log line.
        const QString secret = TestKit::markerSecret(1);
        QStringList lines;
        // The capture writes into the local list by reference, so it has to be removed before this
        // function returns.
        setLogCapture([&](const QString &line) { lines << line; });
        VectorizationService service(secret, base(), "embed-model");
        QString error;
        try {
            TestKit::wait(service.getEmbeddings(texts));
        } catch (const HttpError &e) {
            error = e.message();
        }
        // A failed check returns from the function at once, so the capture is cleared ahead of the
        // first one. Otherwise later log lines would be written to a list that no longer exists.
        setLogCapture({});
        // If the call did not throw, `error` is still empty and fails here, so the try block needs
        // no check of its own.
        QVERIFY2(error.startsWith(QStringLiteral("HTTP 500")), qPrintable(error));
        // Two requests for three batches: the failed batch is not sent again and the third is
        // never started. The one progress signal below comes from the first batch.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(progress.size(), 1);
        // value(0) gives an empty string when no line matches, so a missing log line fails the
        // next check instead of reading past the end of the list.
        const QString line = lines.filter(QStringLiteral("getEmbeddings failed")).value(0);
        QVERIFY2(line.contains(base()) && line.contains(QStringLiteral("embed-model")), qPrintable(line));
        for (const QString &l : lines) QVERIFY(!l.contains(secret));
    }

    // The service neither fills the gap nor throws: three texts with two items dropped give one
    // vector. A caller that pairs vectors with texts has to compare the sizes first.
    void shortReplyGivesShorterResult() {
        m_server->on("POST", "/v1/embeddings", [](const TestKit::RecordedRequest &r) { return embeddingsFor(r, 2); });
        VectorizationService service("k", base(), "m");
        QCOMPARE(TestKit::wait(service.getEmbeddings({"a", "b", "c"})).size(), size_t(1));
    }

    // The reply is valid JSON with status 200, but its embedding is a text. The caller gets the
    // same HttpError as for a failed request, not an error of the JSON library.
    void unreadableReplyFails() {
        m_server->on("POST", "/v1/embeddings", Response::json(R"({"data":[{"embedding":"x"}]})"));
        VectorizationService service("k", base(), "m");
        QVERIFY_THROWS_EXCEPTION(HttpError, TestKit::wait(service.getEmbeddings({"a"})));
    }

    // A reply read from its bytes gives what parsing it gives, bit for bit (so -0 as the parser's
    // whole 0); whatever the quick reader does not take in whole goes to the parser.
    void quickReplyReadsAsTheParser_data() {
        QTest::addColumn<QByteArray>("reply");
        // true means that the quick reader has to take the reply itself, false that it has to
        // return nothing and leave the reply to the parser. A false row need not be invalid JSON:
        // escapes, text beyond ASCII and repeated keys are valid and still refused.
        QTest::addColumn<bool>("quick");
        const auto row = [](const char *name, const char *reply, bool quick) {
            QTest::newRow(name) << QByteArray(reply) << quick;
        };
        row("as the endpoint writes it",
            R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":[0.1,-2.5e-3,3]}],)"
            R"("model":"m","usage":{"prompt_tokens":5,"total_tokens":5}})",
            true);
        row("items in their order", R"({"data":[{"embedding":[2,1]},{"index":0,"embedding":[1,2]}]})", true);
        // The long numbers stand on the limits of signed and unsigned 64-bit integers and one past
        // them, where a parser changes from whole numbers to doubles. Both ways of reading have to
        // end in the same double.
        row("whole numbers and their edges",
            R"({"data":[{"embedding":[-0,0,5,-7,9223372036854775807,-9223372036854775808,)"
            R"(18446744073709551615,18446744073709551616,-9223372036854775809,123456789012345678901234567890]}]})",
            true);
        // The last number has more digits than a double can keep and has to round to the nearest
        // one, the same double that 0.1 gives.
        row("number forms",
            R"({"data":[{"embedding":[-0.0,1E2,1e-2,1.5e+3,2E-3,0.1000000000000000055511151231257827]}]})", true);
        // Having no items is a result, an empty list, and must be told apart from a refusal, which
        // gives no list at all.
        row("no items", R"({"data":[]})", true);
        row("an empty vector", R"({"data":[{"embedding":[]}]})", true);
        row("white space", " \n{ \"data\" : [ { \"embedding\" : [ 1 , 2 ]\t} ] }\r\n", true);
        row("other values of every kind",
            R"({"usage":{"a":[true,false,null,{"b":"c"},[],{}],"n":-1.5},"data":[{"embedding":[1]}]})", true);
        row("an escape in a text", "{\"model\":\"a\\\"b\",\"data\":[{\"embedding\":[1]}]}", false);
        row("a text beyond ASCII", "{\"model\":\"\xE6\xBC\xA2\",\"data\":[{\"embedding\":[1]}]}", false);
        // With a repeated key it matters which value counts. The quick reader does not decide that
        // and leaves it to the parser, here as for "embedding" in the next row.
        row("data twice", R"({"data":[{"embedding":[1]}],"data":[{"embedding":[2]}]})", false);
        row("embedding twice", R"({"data":[{"embedding":[1],"embedding":[2]}]})", false);
        // 1e400 lies beyond the largest double, about 1.8e308.
        row("a number too large", R"({"data":[{"embedding":[1e400]}]})", false);
        row("a leading zero", R"({"data":[{"embedding":[01]}]})", false);
        row("a bare point", R"({"data":[{"embedding":[1.]}]})", false);
        row("a plus sign", R"({"data":[{"embedding":[+1]}]})", false);
        row("a trailing comma", R"({"data":[{"embedding":[1,]}]})", false);
        row("an embedding as text", R"({"data":[{"embedding":"x"}]})", false);
        row("a text among the numbers", R"({"data":[{"embedding":[1,"2"]}]})", false);
        row("no data", R"({"object":"list"})", false);
        row("data not a list", R"({"data":{}})", false);
        row("an item without embedding", R"({"data":[{"index":0}]})", false);
        row("an item that is no record", R"({"data":[[1]]})", false);
        row("more after the reply", R"({"data":[]}x)", false);
        row("not JSON", "<html>busy</html>", false);
        row("nothing", "", false);
        row("a byte order mark", "\xEF\xBB\xBF{\"data\":[]}", false);
    }
    void quickReplyReadsAsTheParser() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, quick);
        const std::optional<std::vector<Vector>> read = VectorizationService::quickEmbeddingsOf(reply);
        QCOMPARE(read.has_value(), quick);
        // For a refused reply the refusal is the whole result, and many of those rows would not
        // parse at all.
        if (!read) return;
        // Rows marked as quick have to be valid JSON, as the parser's result is dereferenced
        // without a check.
        const std::vector<Vector> parsed = VectorizationService::embeddingsOf(*parseOutsideJson(reply, 1 << 20));
        QCOMPARE(read->size(), parsed.size());
        for (size_t i = 0; i < parsed.size(); ++i) {
            QCOMPARE((*read)[i].size(), parsed[i].size());
            // The bytes are compared because == calls 0.0 and -0.0 equal, and a lost sign of zero
            // would go unnoticed.
            for (size_t k = 0; k < parsed[i].size(); ++k)
                QVERIFY2(std::memcmp(&(*read)[i][k], &parsed[i][k], sizeof(double)) == 0, qPrintable(QString::number(k)));
        }
    }

    // Numbers as endpoints and hand-written replies write them: shortest, fixed, with exponents,
    // whole of every size; each reads as the parser reads it.
    void quickReplyReadsEveryNumberAsTheParser() {
        std::mt19937_64 random(29);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::string numbers;
        for (int i = 0; i < 4000; ++i) {
            char text[64];
            // The power of ten runs from -20 to 19, so the numbers range from tiny to far beyond
            // what six decimals or a short exponent form can show exactly.
            const double x = normal(random) * std::pow(10.0, double(int(random() % 40) - 20));
            switch (i % 6) {
            case 0: std::snprintf(text, sizeof text, "%.17g", x); break;
            // Six decimals turn tiny values into 0.000000 or -0.000000, which brings in zeros of
            // both signs.
            case 1: std::snprintf(text, sizeof text, "%.6f", x); break;
            case 2: std::snprintf(text, sizeof text, "%.3e", x); break;
            // Read as signed, about half of the random 64-bit values are negative; the unsigned
            // case below adds whole numbers above the signed range.
            case 3: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(random())); break;
            case 4: std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(random())); break;
            default: std::snprintf(text, sizeof text, "%s", Json(x).dump().c_str()); break;
            }
            if (i) numbers += ',';
            numbers += text;
        }
        const QByteArray reply = QByteArray::fromStdString(R"({"data":[{"embedding":[)" + numbers + "]}]}");
        const std::optional<std::vector<Vector>> read = VectorizationService::quickEmbeddingsOf(reply);
        // The quick reader has to take in all 4000 numbers. A single form it does not know would
        // refuse the whole reply and fail here.
        QVERIFY(read.has_value());
        const std::vector<Vector> parsed = VectorizationService::embeddingsOf(*parseOutsideJson(reply, 1 << 20));
        QCOMPARE(read->size(), size_t(1));
        QCOMPARE(read->front().size(), parsed.front().size());
        for (size_t i = 0; i < parsed.front().size(); ++i)
            QVERIFY2(std::memcmp(&read->front()[i], &parsed.front()[i], sizeof(double)) == 0,
                     qPrintable(QString::number(i)));
    }

    // The failure comes before anything is sent, as the request count of 0 shows, yet it still
    // arrives as an HttpError through the awaited call. The log line names the base URL as
    // "default" when none is set.
    void emptyBaseUrlFailsAtOnce() {
        VectorizationService service("k", "", "m");
        QString error;
        QStringList lines;
        setLogCapture([&](const QString &line) { lines << line; });
        try {
            TestKit::wait(service.getEmbeddings({"a"}));
        } catch (const HttpError &e) {
            error = e.message();
        }
        setLogCapture({});
        QCOMPARE(error, QStringLiteral("Embedding API URL is empty"));
        QCOMPARE(m_server->requests().size(), 0);
        QVERIFY(!lines.filter(QStringLiteral("base URL: default")).isEmpty());
    }

    void logShowsUrlWithoutUserInfoAndQuery() {
        // The refusal is there to produce the failure line in the log, the one that shows the URL.
        m_server->on("POST", "/v1/embeddings", Response::withStatus(401, "no"));
        QUrl url(base());
        url.setUserInfo(QStringLiteral("user:pw-in-url"));
        url.setQuery(QStringLiteral("key=abc"));
        VectorizationService service("k", url.toString(QUrl::RemoveQuery), "m");
        QStringList lines;
        setLogCapture([&](const QString &line) { lines << line; });
        QVERIFY_THROWS_EXCEPTION(HttpError, TestKit::wait(service.getEmbeddings({"a"})));
        setLogCapture({});
        const QString line = lines.filter(QStringLiteral("getEmbeddings failed")).value(0);
        // The host has to be in the line, so the check cannot pass on an empty string when the
        // failure was not logged at all.
        QVERIFY2(!line.contains(QStringLiteral("pw-in-url")) && line.contains(m_server->baseUrl().host()),
                 qPrintable(line));
    }

    void cosine_data() {
        QTest::addColumn<Vector>("a");
        QTest::addColumn<Vector>("b");
        QTest::addColumn<double>("similarity");
        QTest::newRow("orthogonal") << Vector{1, 0} << Vector{0, 1} << 0.0;
        QTest::newRow("same direction") << Vector{1, 0} << Vector{2, 0} << 1.0;
        QTest::newRow("opposite") << Vector{1, 0} << Vector{-1, 0} << -1.0;
        // A zero vector has no direction, and dividing by its length of 0 would give NaN. The
        // similarity is defined as 0 here, and for two empty vectors as well.
        QTest::newRow("zero vector") << Vector{0, 0} << Vector{1, 1} << 0.0;
        QTest::newRow("both empty") << Vector{} << Vector{} << 0.0;
    }
    void cosine() {
        QFETCH(Vector, a);
        QFETCH(Vector, b);
        QFETCH(double, similarity);
        // QCOMPARE allows doubles a small relative difference, but none against 0, so the rows
        // that expect 0.0 need an exact zero.
        QCOMPARE(VectorizationService::cosineSimilarity(a, b), similarity);
    }

    void lengthMismatch() {
        try {
            VectorizationService::cosineSimilarity({1, 2, 3}, {1, 2, 3, 4});
            // Reached only when nothing was thrown.
            QFAIL("no failure");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Vector length mismatch: 3 vs 4"));
        }
        LocaleService::instance().setLocale(QStringLiteral("zh"));
        // The wait makes sure that the texts have switched before the next error is made, as its
        // message is put together in the language of that moment.
        QVERIFY(TestKit::waitFor([] { return T::current().isChinese(); }));
        QString zh;
        try {
            VectorizationService::cosineSimilarity({1, 2, 3}, {1, 2, 3, 4});
        } catch (const std::invalid_argument &e) {
            zh = QString::fromUtf8(e.what());
        }
        // The locale is shared by the whole process, so it goes back to English before the Chinese
        // text is compared. A failed comparison returns at once and would leave later tests
        // running in Chinese.
        LocaleService::instance().setLocale(QStringLiteral("en"));
        QVERIFY(TestKit::waitFor([] { return !T::current().isChinese(); }));
        QCOMPARE(zh, QStringLiteral("向量长度不匹配: 3 vs 4"));
    }

    void ranking() {
        // Similarities against (1, 0): 1, 0.5, about 0.707, 0, -1.
        const std::vector<Json> segments = {
            segment("same", Json::array({2, 0})),          segment("half", Json::array({0.5, std::sqrt(0.75)})),
            segment("diag", Json::array({1.0, 1.0})),      segment("ortho", Json::array({0.0, 3.0})),
            segment("opposite", Json::array({-1.0, 0.0})),
        };
        const auto names = [](const std::vector<Json> &hits) {
            QStringList out;
            for (const auto &h : hits) out << str(h, "content");
            return out.join(',');
        };
        // The threshold is inclusive: "half" has a similarity of exactly 0.5 and stays, while
        // "ortho" with 0 and "opposite" with -1 drop out.
        const auto all = VectorizationService::searchSimilarContent(segments, {1, 0}, 10, 0.5);
        QCOMPARE(names(all), QStringLiteral("same,diag,half"));
        QCOMPARE(all[0]["similarity"].get<double>(), 1.0);
        // The limit applies after the ranking. The first two segments as stored are "same" and
        // "half", but the two best are "same" and "diag" with 0.707.
        QCOMPARE(names(VectorizationService::searchSimilarContent(segments, {1, 0}, 2, 0.5)),
                 QStringLiteral("same,diag"));
        // A threshold of -1 is the lowest possible cosine and so lets every segment through.
        QCOMPARE(names(VectorizationService::searchSimilarContent(segments, {1, 0}, 10, -1.0)),
                 QStringLiteral("same,diag,half,ortho,opposite"));
    }

    // Scoring in place gives exactly what scoring a copied vector gives, integers included.
    void rankingMatchesCopiedVectors() {
        std::mt19937 random(7);
        std::normal_distribution<double> normal;
        std::vector<Json> segments;
        for (int i = 0; i < 300; ++i) {
            Json v = Json::array();
            for (int d = 0; d < 16; ++d) {
                // One dimension in each vector is a JSON integer, so the scoring has to read both
                // kinds of number within the same array.
                if (d == 3) v.push_back(int(normal(random) * 3)); // whole numbers as stored by some servers
                else v.push_back(normal(random));
            }
            segments.push_back(segment(QString::number(i), v));
        }
        Vector query(16);
        for (double &x : query) x = normal(random);
        struct Ref {
            int index;
            double similarity;
        };
        std::vector<Ref> refs;
        for (int i = 0; i < int(segments.size()); ++i) {
            Vector copy;
            for (const Json &x : segments[size_t(i)]["embeddings"]) copy.push_back(x.get<double>());
            const double sim = VectorizationService::cosineSimilarity(query, copy);
            // The reference uses the same inclusive threshold as the search, and keeps the index
            // because the content of each segment is its number.
            if (sim >= 0.1) refs.push_back({i, sim});
        }
        // A stable sort keeps segments of equal similarity in their stored order.
        std::stable_sort(refs.begin(), refs.end(),
                         [](const Ref &a, const Ref &b) { return a.similarity > b.similarity; });
        const auto hits = VectorizationService::searchSimilarContent(segments, query, 20, 0.1);
        // With fewer than 20 references above the threshold the search has to return just those,
        // and the loop below then stays within both lists.
        QCOMPARE(hits.size(), std::min<size_t>(20, refs.size()));
        for (size_t i = 0; i < hits.size(); ++i) {
            QCOMPARE(str(hits[i], "content"), QString::number(refs[i].index));
            QCOMPARE(hits[i]["similarity"].get<double>(), refs[i].similarity);
        }
    }

    // The packed form ranks exactly as the plain ranking: values, order of ties, limits.
    void packedRankingMatchesPlain_data() {
        QTest::addColumn<int>("dims");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<bool>("ties");
        QTest::newRow("1,536 dims, top 5") << 1536 << 203 << 5 << -1.0 << false;
        QTest::newRow("odd count, threshold") << 7 << 301 << 50 << 0.2 << false;
        QTest::newRow("limit above the hits") << 16 << 9 << 100 << -1.0 << false;
        QTest::newRow("no results asked") << 16 << 40 << 0 << -1.0 << false;
        // Each vector repeats one value, i % 4, so apart from the zero vectors they all point the
        // same way. Which of them make the 30 hits, and in what order, then depends on how ties
        // are settled.
        QTest::newRow("ties keep book order") << 3 << 50 << 30 << -1.0 << true;
    }
    void packedRankingMatchesPlain() {
        QFETCH(int, dims);
        QFETCH(int, count);
        QFETCH(int, maxResults);
        QFETCH(double, threshold);
        QFETCH(bool, ties);
        std::mt19937 random(11);
        std::normal_distribution<double> normal;
        Json::array_t segments;
        for (int i = 0; i < count; ++i) {
            Json v = Json::array();
            for (int d = 0; d < dims; ++d) {
                if (ties) v.push_back(double(i % 4)); // equal similarities, and zero vectors
                else if (d == 1) v.push_back(int(normal(random) * 3));
                else v.push_back(normal(random));
            }
            segments.push_back(segment(QString::number(i), v));
        }
        Vector query(static_cast<size_t>(dims));
        for (double &x : query) x = normal(random);
        const auto packed = VectorBook::pack(segments);
        QVERIFY(packed);
        QCOMPARE(packed->size(), size_t(count));
        const auto plain = VectorizationService::searchSimilarContent(segments, query, maxResults, threshold);
        // The search takes the segments again beside the packed numbers, and the tests hand it the
        // same list that was packed. Hits are compared by content, so a hit that points at the
        // wrong segment shows up.
        const auto fast = packed->search(segments, query, maxResults, threshold);
        QCOMPARE(fast.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            QCOMPARE(str(fast[i], "content"), str(plain[i], "content"));
            QCOMPARE(fast[i]["similarity"].get<double>(), plain[i]["similarity"].get<double>());
        }
    }

    // Books whose similarities lie closer together than the packed form's rounding, numbers of
    // very different sizes and queries it cannot code: still the plain ranking's hits.
    void packedRankingMatchesPlainOnCloseCalls_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("maxResults");
        QTest::addColumn<double>("threshold");
        for (const char *shape : {"near copies", "copies and ties", "one large value", "tiny numbers", "huge numbers",
                                  "beyond the bounds", "zero query", "zero segments", "integers"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, top 3").arg(QLatin1String(shape))))
                << QString::fromLatin1(shape) << 3 << -1.0;
            // The query differs from the base by about 1e-3 in each number, which puts the
            // similarity of a near copy at roughly 0.9999995. The threshold lies just below, so
            // small rounding could push a segment over to the wrong side.
            QTest::newRow(qPrintable(QStringLiteral("%1, threshold").arg(QLatin1String(shape))))
                << QString::fromLatin1(shape) << 40 << 0.999999;
        }
    }
    void packedRankingMatchesPlainOnCloseCalls() {
        QFETCH(QString, shape);
        QFETCH(int, maxResults);
        QFETCH(double, threshold);
        constexpr int kDims = 64;
        constexpr int kCount = 120;
        std::mt19937 random(5);
        std::normal_distribution<double> normal;
        Vector base(kDims);
        for (double &x : base) x = normal(random);
        double scale = 1;
        // What matters is the size of the squares. 1e-120 and 1e120 give about 1e-240 and 1e240,
        // which a double still holds, but 1e200 gives 1e400, which overflows to infinity.
        if (shape == QLatin1String("tiny numbers")) scale = 1e-120;
        if (shape == QLatin1String("huge numbers")) scale = 1e120;
        if (shape == QLatin1String("beyond the bounds")) scale = 1e200;
        Json::array_t segments;
        for (int i = 0; i < kCount; ++i) {
            Json v = Json::array();
            for (int d = 0; d < kDims; ++d) {
                // Every third segment is nearly identical to the base and the others differ a
                // little more, so the best places are contested by vectors that a rounded form can
                // hardly tell apart.
                double x = base[size_t(d)] + normal(random) * (i % 3 == 0 ? 1e-9 : 1e-4);
                // Segments with the same i % 7 are exact copies and tie, while the seven groups
                // differ by only 1e-12 a step.
                if (shape == QLatin1String("copies and ties")) x = base[size_t(d)] + (i % 7) * 1e-12;
                // The position of the large value moves with the segment, so one number outweighs
                // the other 63, each time in a different dimension.
                if (shape == QLatin1String("one large value") && d == i % kDims) x *= 1e6;
                if (shape == QLatin1String("zero segments") && i % 4 == 0) x = 0;
                if (shape == QLatin1String("integers")) {
                    // Rounding to thousandths swallows most of the noise, so many segments end up
                    // with equal whole numbers and tie. The scale is skipped, but it is 1 for this
                    // shape.
                    v.push_back(int(std::lround(x * 1000)));
                    continue;
                }
                v.push_back(x * scale);
            }
            segments.push_back(segment(QString::number(i), v));
        }
        Vector query = base;
        // The query gets the same scale as the segments, so its own length reaches the extreme
        // sizes too.
        for (double &x : query) x = (x + normal(random) * 1e-3) * scale;
        if (shape == QLatin1String("zero query")) std::fill(query.begin(), query.end(), 0.0);
        const auto packed = VectorBook::pack(segments);
        // None of these shapes may be refused, not even zero vectors or numbers around 1e200:
        // packing has to succeed and the search has to cope with them.
        QVERIFY(packed);
        const auto plain = VectorizationService::searchSimilarContent(segments, query, maxResults, threshold);
        const auto fast = packed->search(segments, query, maxResults, threshold);
        QCOMPARE(fast.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            QCOMPARE(str(fast[i], "content"), str(plain[i], "content"));
            QCOMPARE(fast[i]["similarity"].get<double>(), plain[i]["similarity"].get<double>());
        }
    }

    // In a book of embedding-like vectors only a few segments can still rank once the packed
    // form has bounded them: those are worked out in full, and the hits are the plain ones.
    void packedRankingWorksOutFewSegments() {
        std::mt19937 random(3);
        std::normal_distribution<double> normal;
        Json::array_t segments;
        for (int i = 0; i < 1000; ++i) {
            Json v = Json::array();
            for (int d = 0; d < 1536; ++d) v.push_back(normal(random));
            segments.push_back(segment(QString::number(i), v));
        }
        Vector query(1536);
        for (double &x : query) x = normal(random);
        const auto packed = VectorBook::pack(segments);
        QVERIFY(packed);
        const auto fast = packed->search(segments, query, 5, -1.0);
        // The count belongs to the class and not to this book, so it is read right after the
        // packed search. The threshold of -1 rules nothing out, so fewer than 100 of 1000 segments
        // can only come from comparing bounds with the five best hits.
        QVERIFY2(VectorBook::lastExactCountForTests() < 100,
                 qPrintable(QString::number(VectorBook::lastExactCountForTests())));
        // The low count proves nothing by itself, as skipping too much would lower it as well. The
        // plain ranking shows that no real hit was passed over.
        const auto plain = VectorizationService::searchSimilarContent(segments, query, 5, -1.0);
        QCOMPARE(fast.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            QCOMPARE(str(fast[i], "content"), str(plain[i], "content"));
            QCOMPARE(fast[i]["similarity"].get<double>(), plain[i]["similarity"].get<double>());
        }
    }

    // Books the packed form cannot hold are left to the plain ranking and its errors.
    void packingRefusesBadBooks() {
        // pack refuses by returning nothing rather than by throwing, and here does so for an empty
        // book, vectors of different lengths, a text among the numbers and a segment without
        // embeddings.
        QVERIFY(!VectorBook::pack({}));
        QVERIFY(!VectorBook::pack({segment("a", Json::array({1.0, 0.0})), segment("b", Json::array({1.0}))}));
        QVERIFY(!VectorBook::pack({segment("a", Json::array({"1", 0.0}))}));
        QVERIFY(!VectorBook::pack({Json::object({{"content", "no vector"}})}));
        const Json::array_t good = {segment("a", Json::array({1.0, 0.0}))};
        const auto packed = VectorBook::pack(good);
        QVERIFY(packed);
        // A query of the wrong length is a different case: the book is fine, so the packed search
        // itself throws, with the same exception type as the plain one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, packed->search(good, {1, 0, 0}, 10, 0.0));
    }

    void rankingFailsOnBadSegments() {
        // The first segment fits the query, so one bad segment fails the whole search instead of
        // being left out of the hits.
        const std::vector<Json> wrongLength = {segment("a", Json::array({1.0, 0.0})), segment("b", Json::array({1.0}))};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 VectorizationService::searchSimilarContent(wrongLength, {1, 0}, 10, 0.0));
        // The text "1" is not converted to the number 1; it counts as an error.
        const std::vector<Json> notNumbers = {segment("a", Json::array({"1", 0.0}))};
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 VectorizationService::searchSimilarContent(notNumbers, {1, 0}, 10, 0.0));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc code has to be included below the
// class, or the program would not link.
KOVRA_TEST_MAIN(TestVectorization)
#include "tst_vectorization.moc"
