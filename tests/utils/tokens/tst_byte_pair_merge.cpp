// The byte-pair merge: the scan and the queue against the plain merge of the definition, on
// the real cl100k_base table and on made-up ones (whose joins can make earlier ranks, which the
// real table seldom does); the queue's order; and the queue staying linear on long pieces.

#include "CpuTimer.h"
#include "TestKit.h"
#include "utils/tokens/BytePairMerge.h"
#include "utils/tokens/TokenCounter.h"
#include "utils/tokens/TokenSplit.h"

#include <QFile>
#include <functional>
#include <map>
#include <queue>
#include <random>

namespace {

using RankFn = std::function<int(const char *, size_t)>;

int rankOf(const char *p, size_t n) {
    const int rank = TokenCounter::instance().rankOf(QByteArrayView(p, qsizetype(n)));
    return rank < 0 ? BytePair::kNoRank : rank;
}

// The merge as defined: join the adjacent pair of lowest rank, the leftmost among equal ranks,
// until no pair has a rank; every part's rank in order. Each part keeps the rank of itself
// joined with the next one, which a join changes for the joined part and the one before.
QList<int> referenceMerge(const QByteArray &piece, const RankFn &rank = rankOf) {
    struct Part {
        qsizetype start;
        int rank;
    };
    std::vector<Part> parts;
    for (qsizetype i = 0; i <= piece.size(); ++i) parts.push_back({i, BytePair::kNoRank});
    const auto rankFrom = [&](size_t first, size_t last) {
        return rank(piece.constData() + parts[first].start, size_t(parts[last].start - parts[first].start));
    };
    const auto pairRank = [&](size_t i) { return i + 2 < parts.size() ? rankFrom(i, i + 2) : BytePair::kNoRank; };
    for (size_t i = 0; i + 2 < parts.size(); ++i) parts[i].rank = pairRank(i);
    for (;;) {
        int best = BytePair::kNoRank;
        size_t at = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            if (parts[i].rank < best) {
                best = parts[i].rank;
                at = i;
            }
        }
        if (best == BytePair::kNoRank) break;
        parts.erase(parts.begin() + qsizetype(at) + 1);
        parts[at].rank = pairRank(at);
        if (at > 0) parts[at - 1].rank = pairRank(at - 1);
    }
    QList<int> out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) out.append(rankFrom(i, i + 1));
    return out;
}

template <typename Merge>
QList<int> run(const QByteArray &piece, const RankFn &rank, Merge merge) {
    QList<int> out;
    merge(piece.constData(), size_t(piece.size()), rank, [&out](int r) { out.append(r); });
    return out;
}

QList<int> byScan(const QByteArray &piece, const RankFn &rank = rankOf) {
    return run(piece, rank, [](auto... a) { BytePair::mergeByScan(a...); });
}
QList<int> byHeap(const QByteArray &piece, const RankFn &rank = rankOf) {
    return run(piece, rank, [](auto... a) { BytePair::mergeByHeap(a...); });
}
QList<int> byMerge(const QByteArray &piece, const RankFn &rank = rankOf) {
    return run(piece, rank, [](auto... a) { BytePair::merge(a...); });
}

// The encoding as defined: the pattern's pieces, each through the plain merge.
QList<int> referenceEncode(const QString &text) {
    QList<int> out;
    for (const QString &piece : TokenSplit::piecesByPattern(text)) {
        const QByteArray bytes = piece.toUtf8();
        if (const int whole = rankOf(bytes.constData(), size_t(bytes.size())); whole != BytePair::kNoRank)
            out.append(whole);
        else out += referenceMerge(bytes);
    }
    return out;
}

// Pieces of one kind, `bytes` long (whole code points, so a little shorter at times).
QByteArray piece(const QString &kind, int bytes, std::mt19937 &random) {
    QString text;
    qsizetype size = 0;
    const auto add = [&](const QString &more) {
        const qsizetype grown = size + more.toUtf8().size();
        if (grown > bytes) return false;
        text += more;
        size = grown;
        return true;
    };
    if (kind == QStringLiteral("bytes")) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i) out.append(char(random() % 256));
        return out;
    }
    const QStringList words = {"the", "token", "ization", "counter", "aaa", "ing", "tion", "ab", "ba", "zz", "q"};
    for (int guard = 0; guard < bytes * 2; ++guard) {
        QString next;
        if (kind == QStringLiteral("latin")) next = QChar(char16_t('a' + random() % 26));
        else if (kind == QStringLiteral("a")) next = QStringLiteral("a");
        else if (kind == QStringLiteral("ab")) next = QStringLiteral("ab");
        else if (kind == QStringLiteral("aab")) next = random() % 7 ? QStringLiteral("a") : QStringLiteral("b");
        else if (kind == QStringLiteral("words")) next = words[qsizetype(random() % quint32(words.size()))];
        else if (kind == QStringLiteral("cjk")) next = QChar(char16_t(0x4E00 + random() % 20902));
        else if (kind == QStringLiteral("common cjk"))
            next = QStringLiteral("的一是不了人我在有他这中大来上国个到说们")[random() % 20];
        else if (kind == QStringLiteral("hangul")) next = QChar(char16_t(0xAC00 + random() % 11172));
        else if (kind == QStringLiteral("equals")) next = QStringLiteral("=");
        else if (kind == QStringLiteral("spaces")) next = QStringLiteral(" ");
        else if (kind == QStringLiteral("emoji")) next = QStringLiteral("😀");
        else if (kind == QStringLiteral("punctuation")) next = QString(QStringLiteral("!?.,;:-=*#\"")[random() % 11]);
        if (!add(next)) break;
    }
    return text.toUtf8();
}

const QStringList kKinds = {"bytes",      "latin",  "a",      "ab",     "aab",   "words",      "cjk",
                            "common cjk", "hangul", "equals", "spaces", "emoji", "punctuation"};

} // namespace

class TestBytePairMerge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(TokenCounter::instance().tableSize() > 100000); }

    // Every length up to past the switch to the heap, and longer ones, of every kind.
    void mergesAgreeWithTheDefinition_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bytes");
        for (const QString &kind : kKinds) {
            for (const int bytes : {1, 2, 3, 5, 8, 17, 64, 200, int(BytePair::kHeapFrom) - 1, int(BytePair::kHeapFrom),
                                    int(BytePair::kHeapFrom) + 1, 1000, 3000})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind).arg(bytes))) << kind << bytes;
        }
    }
    void mergesAgreeWithTheDefinition() {
        QFETCH(QString, kind);
        QFETCH(int, bytes);
        std::mt19937 random(quint32(qHash(kind) ^ uint(bytes)));
        for (int round = 0; round < (bytes < 300 ? 8 : 2); ++round) {
            const QByteArray p = piece(kind, bytes, random);
            const QList<int> expected = referenceMerge(p);
            QCOMPARE(byScan(p), expected);
            QCOMPARE(byHeap(p), expected);
            QCOMPARE(byMerge(p), expected);
        }
    }

    // Made-up tables over three letters: random tokens of two to six letters with random
    // ranks, so that joins often make a token of an earlier rank than the last one taken.
    void mergesAgreeOnMadeUpTables_data() {
        QTest::addColumn<int>("seed");
        for (int seed = 1; seed <= 40; ++seed) QTest::newRow(qPrintable(QStringLiteral("table %1").arg(seed))) << seed;
    }
    void mergesAgreeOnMadeUpTables() {
        QFETCH(int, seed);
        std::mt19937 random{quint32(seed)};
        const QByteArray letters = "abc";
        std::vector<int> ranks(200);
        for (int i = 0; i < 200; ++i) ranks[size_t(i)] = i;
        std::shuffle(ranks.begin(), ranks.end(), random);
        std::map<QByteArray, int> table;
        size_t used = 0;
        for (const char c : letters) table[QByteArray(1, c)] = ranks[used++];
        while (used < 60) {
            QByteArray token;
            for (int i = 0, n = 2 + int(random() % 5); i < n; ++i) token.append(letters[random() % 3]);
            if (table.emplace(token, ranks[used]).second) ++used;
        }
        const RankFn rank = [&table](const char *p, size_t n) {
            const auto it = table.find(QByteArray(p, qsizetype(n)));
            return it == table.end() ? BytePair::kNoRank : it->second;
        };
        for (const int bytes : {1, 2, 9, 100, int(BytePair::kHeapFrom) + 1, 1500}) {
            QByteArray piece;
            for (int i = 0; i < bytes; ++i) piece.append(letters[random() % 3]);
            const QList<int> expected = referenceMerge(piece, rank);
            QCOMPARE(byScan(piece, rank), expected);
            QCOMPARE(byHeap(piece, rank), expected);
            QCOMPARE(byMerge(piece, rank), expected);
        }
    }

    // The queue gives its keys least first, whatever order they come in: rising (as joins
    // mostly push them), below the last one taken, repeated.
    void queueTakesTheLeastFirst_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("below"); // percent of keys pushed below the last one taken
        for (const int below : {0, 5, 50}) {
            for (int seed = 1; seed <= 3; ++seed)
                QTest::newRow(qPrintable(QStringLiteral("%1% below, %2").arg(below).arg(seed))) << seed << below;
        }
    }
    void queueTakesTheLeastFirst() {
        QFETCH(int, seed);
        QFETCH(int, below);
        std::mt19937_64 random{quint64(seed)};
        BytePair::PairQueue queue;
        std::priority_queue<quint64, std::vector<quint64>, std::greater<>> expected;
        quint64 last = 0;
        const auto push = [&](quint64 key) {
            queue.push(key);
            expected.push(key);
        };
        // Keys as the merge makes them: a rank of up to 17 bits over a start of up to 20.
        const auto key = [&](quint64 rank) { return rank << 32 | (random() % (1u << 20)); };
        for (int i = 0; i < 2000; ++i) push(key(random() % (1u << 17)));
        int pushed = 2000;
        while (!expected.empty()) {
            QVERIFY(!queue.empty());
            last = queue.pop();
            QCOMPARE(last, expected.top());
            expected.pop();
            for (int k = 0, n = int(random() % 3); k < n && pushed < 20000; ++k, ++pushed) {
                const quint64 rank = last >> 32;
                if (int(random() % 100) < below) push(key(rank > 0 ? random() % rank : 0));
                else if (random() % 4 == 0) push(last); // the same key again
                else push(key(rank + random() % 1000));
            }
        }
        QVERIFY(queue.empty());
    }

    // The whole encoding against the definition: the fixture's texts and long runs of one
    // piece, which go through the heap.
    void encodingAgreesWithTheDefinition_data() {
        QTest::addColumn<QString>("text");
        QFile file(QStringLiteral(TOKEN_FIXTURE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        int i = 0;
        for (const Json &row : Json::parse(file.readAll().toStdString())) {
            QString text;
            if (row.contains("units")) {
                for (const Json &unit : row["units"]) text += QChar(char16_t(unit.get<int>()));
            } else {
                text = toQString(row["text"].get<std::string>());
            }
            QTest::newRow(qPrintable(QStringLiteral("fixture %1").arg(i++))) << text;
        }
        std::mt19937 random(7);
        for (const QString &kind : kKinds) {
            if (kind == QStringLiteral("bytes")) continue; // not text
            QTest::newRow(qPrintable(QStringLiteral("run of %1").arg(kind)))
                << QString::fromUtf8(piece(kind, 4000, random));
        }
    }
    void encodingAgreesWithTheDefinition() {
        QFETCH(QString, text);
        const QList<int> expected = referenceEncode(text);
        QCOMPARE(TokenCounter::instance().encode(text), expected);
        QCOMPARE(TokenCounter::instance().countTokens(text), int(expected.size()));
    }

    // Eight times the length costs less than sixteen times the processor time (the plain
    // merge took sixty-four times).
    void longRunsStayLinear_data() {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : {"latin", "a", "cjk", "equals"}) QTest::newRow(qPrintable(kind)) << kind;
    }
    void longRunsStayLinear() {
        QFETCH(QString, kind);
        constexpr int kSmall = 16 * 1024;
        std::mt19937 random(11);
        const QString large = QString::fromUtf8(piece(kind, 8 * kSmall, random));
        QList<QString> small;
        for (int i = 0; i < 8; ++i) small.append(QString::fromUtf8(piece(kind, kSmall, random)));
        const TokenCounter &counter = TokenCounter::instance();
        // The least of two tries of each, so that one slow try does not decide.
        qint64 smallMs = -1;
        qint64 largeMs = -1;
        for (int attempt = 0; attempt < 2; ++attempt) {
            TestKit::CpuTimer timer;
            for (const QString &s : small) QVERIFY(counter.countTokens(s) > 0);
            const qint64 s = timer.elapsedMs();
            timer.start();
            QVERIFY(counter.countTokens(large) > 0);
            const qint64 l = timer.elapsedMs();
            smallMs = smallMs < 0 ? s : std::min(smallMs, s);
            largeMs = largeMs < 0 ? l : std::min(largeMs, l);
        }
        QVERIFY2(largeMs < 2 * std::max<qint64>(smallMs, 1) + 5,
                 qPrintable(QStringLiteral("8 x 16 KB: %1 ms, 128 KB: %2 ms").arg(smallMs).arg(largeMs)));
    }
};

KOVRA_TEST_MAIN(TestBytePairMerge)
#include "tst_byte_pair_merge.moc"
