// What the memory services cost: the segmenter's dictionary load and its speed in both modes,
// adding one message to the full-text index, searches for a common and a rare word over
// 100,000 rows in 50 chats, a rebuild of 10,000 messages with and without per-batch
// transactions, and the similarity ranking of 10,000 segments of 1,536 dimensions (copying
// each vector, scoring in place, and the packed form of a warm book). `--units N`, `--rows N`,
// `--rebuild N`, `--segments N` and `--dimensions N` change the sizes.

#include "BenchKit.h"
#include "BenchTask.h"
#include "services/database/DbService.h"
#include "services/database/Sqlite.h"
#include "services/memory/JiebaSegmenter.h"
#include "services/memory/PersistentMemoryService.h"
#include "services/memory/VectorBook.h"
#include "services/memory/VectorizationService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <random>

using BenchKit::run;

namespace {

// Measures segmenting, the full-text index, a chat rebuild and vector ranking one after the other
// in main. The input is made from this short list of sentences and from one generator with a fixed
// seed, so runs of the same build with the same sizes work on the same data. The index and rebuild
// parts share one service and database but keep to separate chat ids. The ranking draws its
// vectors from the generator after the rows have used it, so changing the row count changes the
// vectors too.
const QStringList kSentences = {
    QStringLiteral("我们今天去公园散步看到很多人在跳舞"),   QStringLiteral("这家餐厅的红烧肉特别好吃我们下次再来"),
    QStringLiteral("人工智能正在改变我们的生活和工作方式"), QStringLiteral("明天下午三点开会请大家准时参加"),
    QStringLiteral("我最近在学习Python编程感觉很有意思"),   QStringLiteral("周末我们打算去爬山顺便看看风景"),
    QStringLiteral("小猫咪在沙发上睡觉我们不要吵醒它"),     QStringLiteral("你还记得我们第一次见面的时候吗"),
    QStringLiteral("这部电影讲述了一个感人的故事"),         QStringLiteral("I really like natural language processing"),
};

// Builds a text of exactly the given number of UTF-16 units. The length so far picks the next
// sentence, which varies the order without a random source: at length 0 comes sentence 0, which
// with its full stop makes 18 units, then sentence 8, which makes 33, then sentence 3. The last
// sentence may run over, and left() cuts it.
QString bookText(int units) {
    QString text;
    while (text.size() < units) text += kSentences[text.size() % kSentences.size()] + QStringLiteral("。");
    return text.left(units);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    BenchKit::privateHome();
    // Both dictionary files are asked for before anything is timed or written.
    BenchKit::requireAsset(QStringLiteral("jieba/jieba.dict.utf8"));
    BenchKit::requireAsset(QStringLiteral("jieba/hmm_model.utf8"));
    const int units = std::max(1, BenchKit::intOption("units", 10000));
    // At least one row for each of the 50 chats, so the searched chat is never empty and rows / 50
    // in the search label is at least 1.
    const int rows = std::max(50, BenchKit::intOption("rows", 100000));
    const int rebuilt = std::max(1, BenchKit::intOption("rebuild", 10000));
    // Two is the least that leaves one segment in the half-size set further down.
    const int segmentCount = std::max(2, BenchKit::intOption("segments", 10000));
    const int dimensions = std::max(1, BenchKit::intOption("dimensions", 1536));
    const QString unitsText = BenchKit::countText(units);

    // --- segmenter ---
    QElapsedTimer timer;
    timer.start();
    auto segmenter = run(JiebaSegmenter::create());
    std::printf("dictionary and model load: %.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
    BenchKit::figure(QStringLiteral("dictionary and model load"), double(timer.nsecsElapsed()) / 1e6);
    const QString text = bookText(units);
    for (const bool index : {false, true}) {
        const double ms = BenchKit::measure(index ? QStringLiteral("segment %1 units, index mode").arg(unitsText)
                                                  : QStringLiteral("segment %1 units, plain mode").arg(unitsText),
                                            20, [&] {
                                                const QStringList t = index ? segmenter->cutForSearch(text)
                                                                            : segmenter->cut(text);
                                                Q_UNUSED(t);
                                            });
        // Turns time into speed: 10,000 units in 4 ms are 2,500 units per ms.
        std::printf("  -> %.0f units per ms\n", double(units) / ms);
    }

    // --- index ---
    auto db = std::make_shared<DbService>();
    // The bulk rows below go through this connection directly, while the searches go through the
    // service, which is built on the same DbService.
    auto conn = run(db->database());
    auto service = std::make_shared<PersistentMemoryService>(db);
    run(service->initialize());
    int next = 0;
    BenchKit::measure(QStringLiteral("addMessageToIndex"), 300, [&] {
        // A new id for each run means that a message is added every time, never written over. The
        // chat id "add" keeps these rows out of the searched chat.
        ++next;
        run(service->addMessageToIndex(QStringLiteral("add"), QString::number(next), QStringLiteral("user"),
                                       kSentences[next % kSentences.size()], QStringLiteral("2024-05-01T10:00:00.000")));
    });

    // 100,000 rows over 50 chats; "黄鹤楼" in 20 rows of the searched chat.
    std::vector<QString> processed;
    // The bulk insert bypasses the service, so it has to supply the processed column itself. Each
    // sentence is processed once and kept at its index in kSentences, which spares segmenting it
    // again for each row.
    for (const QString &s : kSentences) processed.push_back(service->_preprocessContent(s));
    const QString rare = service->_preprocessContent(QStringLiteral("我们登上了黄鹤楼"));
    std::mt19937 random(7);
    timer.restart();
    // One transaction around the loop means one commit for all rows instead of one for each
    // insert.
    conn->transaction([&] {
        for (int i = 0; i < rows; ++i) {
            const int chat = i % 50;
            // Chat 0 owns rows 0, 50, 100 and so on, and every hundredth of them is rare: rows 0,
            // 5,000, 10,000 and so on. With 100,000 rows that is 20 of the chat's 2,000; with
            // 5,000 rows or fewer only row 0 is left.
            const bool isRare = chat == 0 && (i / 50) % 100 == 0;
            // Drawn for rare rows as well, where it goes unused, so the generator moves on by one
            // step a row. The same k must pick both the content and its processed form.
            const size_t k = random() % size_t(kSentences.size());
            const QString content = isRare ? QStringLiteral("我们登上了黄鹤楼") : kSentences[qsizetype(k)];
            // The minute is padded to two digits and wraps after 59, so rows 7 and 67 both get
            // 10:07. The message id, which is the row number, is what tells rows apart.
            conn->execute("INSERT INTO fts_messages_v5 (chat_id, message_id, role, content, processed_content, timestamp) "
                          "VALUES (?, ?, 'user', ?, ?, ?)",
                          {QStringLiteral("chat%1").arg(chat), QString::number(i), content, isRare ? rare : processed[k],
                           QStringLiteral("2024-05-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0'))});
        }
    });
    std::printf("%s rows written in %.0f ms\n", qPrintable(BenchKit::countText(rows)),
                double(timer.nsecsElapsed()) / 1e6);
    BenchKit::figure(QStringLiteral("%1 rows written").arg(BenchKit::countText(rows)),
                     double(timer.nsecsElapsed()) / 1e6);
    size_t hits = 0;
    BenchKit::measure(
        QStringLiteral("search a common word (%1 rows of the chat)").arg(BenchKit::countText(rows / 50)), 20,
        [&] {
            hits = run(service->searchMessages(QStringLiteral("chat0"), QStringLiteral("我们今天去公园"), 10)).size();
        },
        true);
    BenchKit::measure(
        QStringLiteral("search a rare word"), 50,
        [&] { hits = run(service->searchMessages(QStringLiteral("chat0"), QStringLiteral("黄鹤楼"), 10)).size(); }, true);
    // By now the rare search has overwritten the count left by the common one.
    std::printf("  (rare word hits: %zu)\n", hits);

    // --- rebuild ---
    std::vector<Json> messages;
    for (int i = 0; i < rebuilt; ++i) {
        Json m = Json::object();
        m["id"] = i + 1;
        m["role"] = "user";
        m["content"] = fromQString(kSentences[size_t(i) % kSentences.size()]);
        m["timestamp"] = "2024-05-01T10:00:00.000";
        messages.push_back(std::move(m));
    }
    // Both passes use the same chat id and the same messages, so the transaction mode is the
    // setting that differs. It is kept in the service and must be set before each rebuild.
    for (const bool transactions : {true, false}) {
        service->setBatchTransactions(transactions);
        timer.restart();
        run(service->rebuildChatIndexWithProgress(QStringLiteral("rebuild"), messages, {}));
        const QString rebuiltText = BenchKit::countText(rebuilt);
        std::printf("rebuild %s messages, %s: %.0f ms (pauses of 10 ms included)\n", qPrintable(rebuiltText),
                    transactions ? "one transaction per batch" : "one statement each",
                    double(timer.nsecsElapsed()) / 1e6);
        BenchKit::figure(transactions ? QStringLiteral("rebuild %1 messages, one transaction per batch").arg(rebuiltText)
                                      : QStringLiteral("rebuild %1 messages, one statement each").arg(rebuiltText),
                         double(timer.nsecsElapsed()) / 1e6);
    }

    // --- similarity ---
    std::vector<Json> segments;
    std::normal_distribution<double> normal;
    for (int i = 0; i < segmentCount; ++i) {
        // The vectors are held as JSON arrays, one JSON value a component: 10,000 segments of
        // 1,536 dimensions make 15.36 million of them. Reading them in this form is part of what
        // the unpacked variants pay for.
        Json v = Json::array();
        for (int d = 0; d < dimensions; ++d) v.push_back(normal(random));
        Json s = Json::object();
        s["content"] = "segment";
        s["embeddings"] = std::move(v);
        segments.push_back(std::move(s));
    }
    Vector query(size_t(dimensions), 0.0);
    const QString all = QStringLiteral("%1 x %2").arg(BenchKit::countText(segmentCount), BenchKit::countText(dimensions));
    const QString halfSize = QStringLiteral("%1 x %2").arg(BenchKit::countText(segmentCount / 2),
                                                           BenchKit::countText(dimensions));
    // The query is drawn after the segments, from the same distribution, and is shared by all the
    // rankings below.
    for (double &x : query) x = normal(random);
    BenchKit::measure(QStringLiteral("copy each vector, then cosineSimilarity, %1").arg(all), 5, [&] {
        size_t above = 0;
        for (const Json &segment : segments) {
            // The vector is made anew for each segment because that allocation and copy are what
            // this variant measures. reserve() keeps it to one allocation a vector.
            Vector v;
            v.reserve(segment["embeddings"].size());
            for (const Json &x : segment["embeddings"]) v.push_back(x.get<double>());
            // -1 is the lowest value a cosine can have, so the comparison filters nothing out; it
            // gives each score a use.
            above += VectorizationService::cosineSimilarity(query, v) >= -1.0;
        }
        hits = above;
    });
    BenchKit::measure(QStringLiteral("searchSimilarContent in place, %1").arg(all), 5,
                      [&] { hits = VectorizationService::searchSimilarContent(segments, query, 5, -1.0).size(); });
    // Recall packs a book on a worker after its first ranking (in place, as above).
    std::shared_ptr<const VectorBook> packed;
    // Packing has to run before the warm search, which uses the book that this lambda leaves in
    // packed.
    BenchKit::measure(QStringLiteral("pack a book (worker, once per book), %1").arg(all), 1,
                      [&] { packed = VectorBook::pack(segments); });
    // The search is handed the same segment list that the book was packed from.
    BenchKit::measure(QStringLiteral("warm recall: packed book, %1").arg(all), 20,
                      [&] { hits = packed->search(segments, query, 5, -1.0).size(); });
    // Copies the first half, rounded down: 10,000 segments give 5,000, and 5 would give 2. Both
    // sets stay in memory until the end.
    std::vector<Json> half(segments.begin(), segments.begin() + segmentCount / 2);
    // Packed outside any measurement, as the cost of packing is already reported for the full set.
    const auto packedHalf = VectorBook::pack(half);
    BenchKit::measure(QStringLiteral("copy each vector, then cosineSimilarity, %1").arg(halfSize), 5, [&] {
        size_t above = 0;
        for (const Json &segment : half) {
            Vector v;
            v.reserve(segment["embeddings"].size());
            for (const Json &x : segment["embeddings"]) v.push_back(x.get<double>());
            above += VectorizationService::cosineSimilarity(query, v) >= -1.0;
        }
        hits = above;
    });
    // Query and dimensions are unchanged, so comparing this with the full-size line shows how the
    // cost grows with the number of segments; a cost in proportion to it would halve.
    BenchKit::measure(QStringLiteral("searchSimilarContent in place, %1").arg(halfSize), 5,
                      [&] { hits = VectorizationService::searchSimilarContent(half, query, 5, -1.0).size(); });
    BenchKit::measure(QStringLiteral("warm recall: packed book, %1").arg(halfSize), 20,
                      [&] { hits = packedHalf->search(half, query, 5, -1.0).size(); });
    return 0;
}
