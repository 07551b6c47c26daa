// Costs of the token counter on three large texts (English prose, Chinese prose, code with
// emoji and JSON) beside the two npm tokenizers run by node in the same run, with the same
// rank table, and on unbroken runs of one piece (Latin letters, CJK) at two sizes.
//
//   bench_tokens [--text-kb 1024] [--runs 5] [--run-small-kb 64] [--run-large-kb 1024]
//                [--peer-run-kb 4] [--peers 1]
//
// Each text is encoded once to warm up, then --runs times; the figures are medians. The ids
// are compared with each peer through a hash of the id list; a difference fails the bench.
// The peers' merge costs the square of a piece's length or more (js-tiktoken takes seconds
// on 4 KB of one run), so they see the unbroken runs at --peer-run-kb only. A size of 0
// leaves that part out; --peers 0 leaves out the peers (for a profile of ours alone).

#include "BenchKit.h"
#include "platform/Assets.h"
#include "utils/tokens/TokenCounter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// A small deterministic generator, so every run encodes the same texts.
class Random {
public:
    // Any seed works, zero included, because next() adds its constant to the state before it mixes
    // anything.
    explicit Random(quint64 seed) : m_state(seed) {}
    // This is the SplitMix64 step: a counter moved on by an odd constant, then two rounds of
    // shift, xor and multiply to spread the bits. The unsigned arithmetic is meant to wrap.
    // Changing a constant or a shift changes the texts built from it, and so their timings and
    // hashes.
    quint64 next() {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // `n` must be above zero: zero would divide by zero, and a negative value would turn into a
    // huge unsigned divisor. The result lies in 0 to n - 1.
    int below(int n) { return int(next() % quint64(n)); }
    // Uses up one draw whatever the percentage, so changing a percentage does not by itself shift
    // the draws that follow; a different branch taken afterwards can.
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T &pick(const std::vector<T> &items) {
        // The list must not be empty, since below(0) divides by zero. The reference points into
        // `items` and lives only as long as that vector.
        return items[size_t(below(int(items.size())))];
    }

private:
    quint64 m_state;
};

QString pickText(Random &r, const std::vector<const char *> &items) { return QString::fromUtf8(r.pick(items)); }

// Appends pieces from `next` while the UTF-8 size stays within `bytes`.
QString fill(qsizetype bytes, const std::function<QString()> &next) {
    // The first piece that does not fit ends the loop and is dropped, so the text falls short of
    // `bytes` by less than that piece. A budget of 0 gives an empty text. `next` has to return
    // non-empty pieces sooner or later, or the size never grows and the loop never ends.
    QString text;
    qsizetype size = 0;
    for (;;) {
        const QString piece = next();
        // Measured in UTF-8 because QString::size() counts UTF-16 units: "我们" is 2 units but 6
        // bytes.
        const qsizetype add = piece.toUtf8().size();
        if (size + add > bytes) break;
        text += piece;
        size += add;
    }
    return text;
}

QString englishProse(qsizetype bytes) {
    const std::vector<const char *> words = {"the",
                                             "of",
                                             "and",
                                             "to",
                                             "in",
                                             "a",
                                             "is",
                                             "that",
                                             "for",
                                             "it",
                                             "as",
                                             "was",
                                             "with",
                                             "be",
                                             "by",
                                             "on",
                                             "not",
                                             "he",
                                             "she",
                                             "this",
                                             "are",
                                             "or",
                                             "his",
                                             "her",
                                             "from",
                                             "at",
                                             "which",
                                             "but",
                                             "have",
                                             "an",
                                             "had",
                                             "they",
                                             "you",
                                             "were",
                                             "their",
                                             "one",
                                             "all",
                                             "we",
                                             "can",
                                             "been",
                                             "has",
                                             "more",
                                             "would",
                                             "there",
                                             "what",
                                             "about",
                                             "when",
                                             "into",
                                             "only",
                                             "other",
                                             "time",
                                             "could",
                                             "over",
                                             "after",
                                             "village",
                                             "river",
                                             "morning",
                                             "quietly",
                                             "remember",
                                             "letter",
                                             "journey",
                                             "strange",
                                             "window",
                                             "garden",
                                             "lantern",
                                             "winter",
                                             "promise",
                                             "laughed",
                                             "whisper",
                                             "ancient",
                                             "library",
                                             "shadow",
                                             "captain",
                                             "harbour",
                                             "kingdom",
                                             "silver",
                                             "thousand",
                                             "mountain",
                                             "careful",
                                             "question",
                                             "answered",
                                             "travellers",
                                             "understanding",
                                             "extraordinary",
                                             "nevertheless",
                                             "conversation",
                                             "characters"};
    const std::vector<const char *> names = {"Alice", "Kovra", "Elena", "Marcus", "Mira", "Thomas", "London"};
    const std::vector<const char *> contractions = {"don't", "it's",   "I'm",   "we'll", "they're",
                                                    "she'd", "you've", "can't", "won't", "isn't"};
    const std::vector<const char *> ends = {".", ".", ".", "!", "?", "...", "."};
    // Each generator owns a Random with its own fixed seed, so the texts do not depend on the
    // order in which they are built or on which of them are left out.
    Random r(1);
    int sentence = 0;
    // Capturing by reference is sound here because fill() calls the lambda only before it returns,
    // while the word lists, `r` and `sentence` are still alive.
    return fill(bytes, [&] {
        QString s;
        // Gives 6 to 23 words a sentence.
        const int n = 6 + r.below(18);
        const bool quoted = r.chance(15);
        if (quoted) s += QLatin1Char('"');
        for (int i = 0; i < n; ++i) {
            QString w;
            // The chances apply one after another, each only to what the earlier tests let
            // through: 6% names, then 5% of the other 94% (4.7%) contractions, then 3% of the rest
            // (about 2.7%) numbers. Reordering the tests changes the mix.
            if (r.chance(6)) w = pickText(r, names);
            else if (r.chance(5)) w = pickText(r, contractions);
            else if (r.chance(3)) w = QString::number(r.below(r.chance(50) ? 100 : 100000));
            else w = pickText(r, words);
            // Indexing w[0] needs a non-empty word, which holds for these lists and for a number.
            // A leading digit is left as it is by toUpper().
            if (i == 0) w[0] = w[0].toUpper();
            s += w;
            // No separator follows the last word, so the end mark sits directly against it.
            if (i + 1 < n)
                s += r.chance(10) ? QStringLiteral(", ") : (r.chance(2) ? QStringLiteral("; ") : QStringLiteral(" "));
        }
        s += pickText(r, ends);
        if (quoted) s += QLatin1Char('"');
        // The divisor, 4 to 7, is drawn afresh for each sentence, so paragraphs vary in length.
        // Sentence 12, for example, ends a paragraph when the draw gives 4 or 6, and sentences 1
        // to 3 never do.
        s += ++sentence % (4 + r.below(4)) == 0 ? QStringLiteral("\n\n") : QStringLiteral(" ");
        return s;
    });
}

QString chineseProse(qsizetype bytes) {
    const std::vector<const char *> words = {
        "我们", "今天", "天气", "很好", "一起",   "出去", "散步", "他说", "她笑了", "没有", "知道", "为什么", "时候",
        "已经", "开始", "喜欢", "朋友", "城市",   "夜晚", "安静", "街道", "灯光",   "窗外", "下雨", "故事",   "角色",
        "扮演", "世界", "旅行", "记得", "小时候", "山上", "河边", "老人", "孩子",   "书店", "咖啡", "慢慢",   "走过",
        "回头", "看见", "一只", "猫",   "的",     "了",   "在",   "是",   "和",     "也",   "就",   "都",     "非常",
        "可能", "因为", "所以", "但是", "如果",   "虽然", "还是", "终于", "明白",   "心里", "温暖", "春天",   "秋天",
        "风景", "声音", "问题", "回答", "消息",   "手机", "电脑", "地方", "房间",   "门口"};
    const std::vector<const char *> marks = {"，", "，", "，", "、", "；", "："};
    const std::vector<const char *> ends = {"。", "。", "。", "！", "？", "……", "。"};
    Random r(2);
    int sentence = 0;
    return fill(bytes, [&] {
        QString s;
        // Works with the newline at the end of the lambda: `sentence` is raised there, so the
        // indent comes before sentences 0, 5, 10 and so on, right after each line break. Both
        // tests must use the same divisor, or indents would land in mid-paragraph.
        if (sentence % 5 == 0) s += QStringLiteral("　　");
        const bool quoted = r.chance(20);
        // The quote style is drawn once and kept, so that the closing mark matches the opening
        // one. It is drawn even for an unquoted sentence, where it has no effect.
        const bool corner = r.chance(50);
        if (quoted) s += corner ? QStringLiteral("「") : QStringLiteral("“");
        // One to three clauses of two to seven items each; a pause mark goes only between clauses,
        // and the last one takes an end mark instead.
        const int clauses = 1 + r.below(3);
        for (int c = 0; c < clauses; ++c) {
            const int n = 2 + r.below(6);
            for (int i = 0; i < n; ++i) {
                if (r.chance(3)) s += QString::number(r.below(2000));
                else if (r.chance(2))
                    s += QStringLiteral("《") + pickText(r, words) + pickText(r, words) + QStringLiteral("》");
                else s += pickText(r, words);
            }
            if (c + 1 < clauses) s += pickText(r, marks);
        }
        s += pickText(r, ends);
        if (quoted) s += corner ? QStringLiteral("」") : QStringLiteral("”");
        if (++sentence % 5 == 0) s += QLatin1Char('\n');
        return s;
    });
}

QString mixedCode(qsizetype bytes) {
    const std::vector<const char *> names = {"count",     "items",  "userName", "max_tokens", "chatId", "reply",
                                             "onMessage", "buffer", "index",    "résumé",     "total2", "HTTPServer"};
    const std::vector<const char *> emoji = {"😀", "🎉",    "👍🏽", "👨‍👩‍👧", "🇯🇵", "✅", "❤️",
                                             "🚀", "🤖", "☕"};
    const std::vector<const char *> words = {"hello", "world", "fix", "the", "bug", "later", "ok", "你好", "測試"};
    Random r(3);
    return fill(bytes, [&] {
        // The shared values are drawn before the switch, each in its own statement, so their order
        // is fixed and every piece takes the same draws up to the choice of template.
        const QString a = pickText(r, names);
        const QString b = pickText(r, names);
        const QString e = pickText(r, emoji);
        const QString w = pickText(r, words);
        const QString n = QString::number(r.below(100000));
        switch (r.below(6)) {
        case 0:
            // The arg() overload with several strings fills all the markers in one pass, so text
            // put in for one marker is not searched for further markers. A repeated marker such as
            // %2 takes the same name each time, which keeps the snippet consistent.
            return QStringLiteral(
                       "int %1(const std::vector<int> &%2) {\n    // %3 %4 %5\n    for (size_t i = 0; i < %2.size(); ++i) {\n        if (%2[i] > %6) return int(i);\n    }\n    return -1;\n}\n\n")
                .arg(a, b, w, e, w, n);
        case 1:
            return QStringLiteral(
                       "def %1(%2, limit=%3):\n    \"\"\"%4 %5\"\"\"\n    return [x * 2 for x in %2 if x < limit]\n\n")
                .arg(a, b, n, w, e);
        case 2:
            return QStringLiteral(
                       "const %1 = async (%2) => {\n\tconst res = await fetch(`/api/v1/${%2}?n=%3`);\n\tconsole.log(\"%4 %5\", res.status);\n};\r\n")
                .arg(a, b, n, w, e);
        case 3:
            // That overload takes strings only, hence the QString::number() calls. Only one or two
            // digits after a percent sign belong to a marker, so "%5.25" with 7 gives 7.25.
            return QStringLiteral(
                       "{\"%1\": %2, \"%3\": [%4, %5.25, null, true], \"text\": \"%6 %7\\n\", \"nested\": {\"id\": \"%8\"}}\n")
                .arg(a, n, b, QString::number(r.below(1000)), QString::number(r.below(100)), w, e,
                     QString::number(r.next() % 0xFFFFFFFFull, 16));
        // The three %3 markers in a row put the same emoji three times with nothing in between.
        case 4: return QStringLiteral("    %1 += %2; /* %3%3%3 */ %4->%5(%2, \"%6\");\n").arg(a, n, e, b, a, w);
        default:
            return QStringLiteral("<div class=\"%1\">%2 %3</div>   \n  # %4 == %5 && !%1 || %2 != 0x%6\n")
                .arg(a, w, e, b, n, QString::number(r.below(65536), 16));
        }
    });
}

// One piece: `bytes` of random a-z, or random CJK ideographs (three bytes each).
QString latinRun(qsizetype bytes) {
    Random r(4);
    // The characters are undefined until the loop has written each of them. A lower-case letter
    // takes one byte in UTF-8, so the length in characters equals the length in bytes.
    QString s(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i) s[i] = QChar(char16_t('a' + r.below(26)));
    return s;
}

QString cjkRun(qsizetype bytes) {
    Random r(5);
    // The division rounds down, so the run can be a byte or two short: 65536 bytes asked for give
    // 21845 characters, or 65535 bytes. Callers that need the true size measure the text.
    QString s(bytes / 3, Qt::Uninitialized);
    // The + 1 makes the upper bound 0x9FA5 reachable, for 20902 possible characters. They all lie
    // in the basic plane, so one QChar holds each and no surrogate pairs arise.
    for (qsizetype i = 0; i < s.size(); ++i) s[i] = QChar(char16_t(0x4E00 + r.below(0x9FA5 - 0x4E00 + 1)));
    return s;
}

// FNV-1a (32 bits) over the ids as four little-endian bytes each, as the peer script hashes.
QString idHash(const QList<int> &ids) {
    // The hash depends on the order of the ids as well as their values. An empty list leaves the
    // start value, which prints as 811c9dc5.
    quint32 h = 0x811C9DC5u;
    for (const int id : ids) {
        quint32 v = quint32(id);
        for (int b = 0; b < 4; ++b) {
            // The xor has to come before the multiplication; the other order is plain FNV-1 and
            // gives different hashes. The product is meant to wrap at 32 bits.
            h = (h ^ (v & 0xFF)) * 0x01000193u;
            v >>= 8;
        }
    }
    // Padded to eight lower-case hex digits because the hashes are compared as strings: 0x1A2B
    // must read 00001a2b on both sides.
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

struct Ours {
    double ms = 0;
    qsizetype count = 0;
    QString hash;
};

// `runs` must be at least 1, since with no times the median would index an empty vector. main()
// clamps the option to 1 and passes a literal 1 for the peer runs. The count and the hash come
// from the last timed run, and hashing happens outside the timing.
Ours encodeOurs(const QString &text, int runs) {
    const TokenCounter &counter = TokenCounter::instance();
    QList<int> ids = counter.encode(text); // warm-up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        ids = counter.encode(text);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    // An odd number of runs gives the middle time, an even number the mean of the middle two: 3,
    // 4, 6 and 9 ms give 5 ms.
    return {times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2, ids.size(), idHash(ids)};
}

struct PeerFile {
    double ms = 0;
    qsizetype count = 0;
    QString hash;
};

struct Peer {
    QString name;
    // compare() passes over a peer when this is set, so an absent peer does not fail the bench.
    QString skipped; // why it did not run; empty when it ran
    QString version; // of the package, and node's
    // Keyed by the file path as the script prints it back, which must be the same string as
    // Case::file for compare() to find the result.
    std::map<QString, PeerFile> files;
};

// Runs one peer over the files through node and the script beside this bench.
Peer runPeer(const QString &name, const QString &node, const QStringList &files, int runs) {
    Peer peer{name, {}, {}, {}};
    if (node.isEmpty()) {
        peer.skipped = QStringLiteral("node is not on PATH");
        return peer;
    }
    QProcess p;
    // Standard output is parsed line by line, so the error stream is kept apart; its text is used
    // only to explain a failed exit.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // The script gets its arguments by position: peer name, npm folder, rank table, number of
    // runs, then the files. Passing the table keeps both sides on the same ranks. The arguments go
    // to node as a list, without a shell.
    p.start(node, QStringList{QStringLiteral(KOVRA_TOKENS_PEER_SCRIPT), name, QStringLiteral(KOVRA_NPM_DIR),
                              Assets::path(QStringLiteral("tiktoken/cl100k_base.tiktoken")), QString::number(runs)} +
                      files);
    // The -1 means no time limit, so a slow peer holds the bench until it ends. Finishing is
    // waited for only after a successful start.
    if (!p.waitForStarted(-1) || !p.waitForFinished(-1)) {
        peer.skipped = QStringLiteral("node did not run: ") + p.errorString();
        return peer;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The prefix is eight characters long, so mid(8) keeps just the reason. Returning here
        // leaves that reason in place instead of replacing it with the exit status below.
        if (line.startsWith(QStringLiteral("missing "))) {
            peer.skipped = line.mid(8);
            return peer;
        }
        // A line counts only if both its first word and its number of fields fit: three for
        // "version", five for "file" (path, milliseconds, id count, hash). Other output is
        // ignored.
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() == 3 && f[0] == QStringLiteral("version"))
            peer.version = f[1] + QStringLiteral(" (node ") + f[2] + QLatin1Char(')');
        if (f.size() == 5 && f[0] == QStringLiteral("file"))
            peer.files[f[1]] = {f[2].toDouble(), f[3].toLongLong(), f[4]};
    }
    // Checked after parsing, because a script can print some results and then fail. Clearing the
    // files keeps such partial results out, and the reason shows the start of node's error text.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        peer.skipped = QStringLiteral("node exited with %1: %2")
                           .arg(p.exitCode())
                           .arg(QString::fromUtf8(p.readAllStandardError()).trimmed().left(2000));
        peer.files.clear();
    }
    return peer;
}

// `key` also names the file on disk, so it must be unique among the cases; a repeated key would
// overwrite an earlier text.
struct Case {
    QString key;   // figure prefix
    QString label; // for the reader
    QString text;
    // Empty until main() has written the text; afterwards it is the path used to look up a peer's
    // result.
    QString file;
};

// The L in %L1 asks for the locale's digit grouping.
QString sizeText(const QString &text) { return QStringLiteral("%L1 bytes").arg(text.toUtf8().size()); }

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchKit::requireAsset(QStringLiteral("tiktoken/cl100k_base.tiktoken"));
    const int textKb = BenchKit::intOption("text-kb", 1024);
    // At least one run, because encodeOurs() cannot take a median of nothing.
    const int runs = std::max(1, BenchKit::intOption("runs", 5));
    const int smallKb = BenchKit::intOption("run-small-kb", 64);
    const int largeKb = BenchKit::intOption("run-large-kb", 1024);
    const int peerRunKb = BenchKit::intOption("peer-run-kb", 4);
    const bool withPeers = BenchKit::intOption("peers", 1) != 0;

    // The folder and its files are removed when `dir` is destroyed, so it has to outlive the node
    // processes that read them.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kovra-bench-tokens-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_tokens: no temporary folder\n");
        return 2;
    }
    // The QFile closes as the lambda returns, which flushes the text before node opens the file by
    // its path. Setup failures exit with 2, to stay distinct from 1 for differing ids.
    auto write = [&](const QString &name, const QString &text) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
            std::fprintf(stderr, "bench_tokens: cannot write %s\n", qPrintable(path));
            std::exit(2);
        }
        return path;
    };

    // The first instance() call is made here so that its cost is timed alone and stays out of the
    // encoding figures.
    QElapsedTimer load;
    load.start();
    TokenCounter::instance();
    std::printf("table load: %.1f ms\n", double(load.nsecsElapsed()) / 1e6);

    std::vector<Case> texts;
    std::vector<Case> peerRuns;
    if (textKb > 0) {
        // Widened before multiplying, since 2097152 KB times 1024 would already overflow an int.
        const qsizetype bytes = qsizetype(textKb) * 1024;
        texts.push_back({QStringLiteral("english"), QStringLiteral("English prose"), englishProse(bytes), {}});
        texts.push_back({QStringLiteral("chinese"), QStringLiteral("Chinese prose"), chineseProse(bytes), {}});
        texts.push_back({QStringLiteral("code"), QStringLiteral("code, emoji and JSON"), mixedCode(bytes), {}});
    }
    if (peerRunKb > 0) {
        const qsizetype bytes = qsizetype(peerRunKb) * 1024;
        peerRuns.push_back({QStringLiteral("latin_run_peer"), QStringLiteral("Latin run"), latinRun(bytes), {}});
        peerRuns.push_back({QStringLiteral("cjk_run_peer"), QStringLiteral("CJK run"), cjkRun(bytes), {}});
    }
    QStringList textFiles;
    QStringList runFiles;
    // The loop needs a non-const reference: it stores the path in the case and hands the same
    // string to the peers, and compare() relies on the two being equal.
    for (Case &c : texts) textFiles << (c.file = write(c.key + QStringLiteral(".txt"), c.text));
    for (Case &c : peerRuns) runFiles << (c.file = write(c.key + QStringLiteral(".txt"), c.text));

    // `texts` stays filled so that ours is still timed on it. The empty file lists keep node from
    // being started, and clearing `peerRuns` drops the cases whose only use is the comparison.
    if (!withPeers) {
        textFiles.clear();
        runFiles.clear();
        peerRuns.clear();
    }
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // Some Linux distributions install the program under this name.
    if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    const QStringList peerNames = {QStringLiteral("tiktoken"), QStringLiteral("js-tiktoken")};
    std::vector<Peer> peers;
    std::vector<Peer> runPeers;
    for (const QString &name : peerNames) {
        // Stands in for a peer that has no files to read. Its non-empty reason makes compare()
        // pass over it.
        const Peer none{name, withPeers ? QStringLiteral("no such text") : QStringLiteral("--peers 0"), {}, {}};
        // Each peer is started separately for the texts and for the unbroken runs, so a failure on
        // the runs leaves the results for the texts usable. The runs are timed once only because
        // they are slow for the peers.
        peers.push_back(textFiles.isEmpty() ? none : runPeer(name, node, textFiles, runs));
        runPeers.push_back(runFiles.isEmpty() ? none : runPeer(name, node, runFiles, 1));
        if (!peers.back().version.isEmpty()) std::printf("%s %s\n", qPrintable(name), qPrintable(peers.back().version));
        // The reason is printed only if there are cases it affects; a part left out by size 0
        // stays silent.
        if (!peers.back().skipped.isEmpty() && !texts.empty())
            std::printf("%s: skipped on the texts, %s\n", qPrintable(name), qPrintable(peers.back().skipped));
        if (!runPeers.back().skipped.isEmpty() && !peerRuns.empty())
            std::printf("%s: skipped on the runs, %s\n", qPrintable(name), qPrintable(runPeers.back().skipped));
    }

    bool differ = false;
    // Compares ours with each peer on one case; prints the line and returns whether all agree.
    auto compare = [&](const Case &c, const Ours &ours, const std::vector<Peer> &side, bool figures) {
        QString line = QStringLiteral("%1 (%2): ours %3 ms").arg(c.label, sizeText(c.text)).arg(ours.ms, 0, 'f', 1);
        bool equal = true;
        int compared = 0;
        for (const Peer &peer : side) {
            if (!peer.skipped.isEmpty()) continue;
            const auto it = peer.files.find(c.file);
            // A peer that ran but reported nothing for this file counts as a failure, unlike a
            // skipped one; otherwise a lost result would pass unnoticed.
            if (it == peer.files.end()) {
                std::printf("FAIL %s: %s gave no result\n", qPrintable(c.label), qPrintable(peer.name));
                equal = false;
                continue;
            }
            ++compared;
            const PeerFile &theirs = it->second;
            line += QStringLiteral(", %1 %2 ms").arg(peer.name).arg(theirs.ms, 0, 'f', 1);
            if (figures) {
                BenchKit::figure(c.key + QLatin1Char(' ') + peer.name, theirs.ms);
                // The ratio is their time over ours, so above 1 means ours is faster: 30 ms
                // against 10 ms gives 3x.
                if (peer.name == QStringLiteral("js-tiktoken"))
                    BenchKit::figure(c.key + QStringLiteral(" ratio to js-tiktoken"), theirs.ms / ours.ms,
                                     QStringLiteral("x"));
            }
            if (theirs.count != ours.count || theirs.hash != ours.hash) {
                std::printf("FAIL %s: the ids differ from %s (ours %lld ids, hash %s; %s %lld ids, hash %s)\n",
                            qPrintable(c.label), qPrintable(peer.name), qlonglong(ours.count), qPrintable(ours.hash),
                            qPrintable(peer.name), qlonglong(theirs.count), qPrintable(theirs.hash));
                equal = false;
            }
        }
        // Repeats the ratio in the printed line, also when `figures` is false. The count() test
        // must come before at(), which throws for a file without a result.
        if (const auto js = std::find_if(side.begin(), side.end(),
                                         [](const Peer &p) { return p.name == QStringLiteral("js-tiktoken"); });
            js != side.end() && js->skipped.isEmpty() && js->files.count(c.file))
            line += QStringLiteral("; %1x js-tiktoken").arg(js->files.at(c.file).ms / ours.ms, 0, 'f', 1);
        // With nothing compared, the line claims neither equality nor difference; a missing result
        // has still cleared `equal` and fails the bench.
        line += compared == 0 ? QStringLiteral("; no peer to compare with")
                              : (equal ? QStringLiteral("; ids equal (%1 ids, hash %2)").arg(ours.count).arg(ours.hash)
                                       : QStringLiteral("; IDS DIFFER"));
        std::printf("%s\n", qPrintable(line));
        if (figures && compared > 0)
            BenchKit::figure(c.key + QStringLiteral(" ids equal"), equal ? 1 : 0, QStringLiteral("count"));
        // Once set, `differ` stays set, so a later case that agrees cannot hide an earlier
        // difference.
        differ = differ || !equal;
    };

    for (const Case &c : texts) {
        const Ours ours = encodeOurs(c.text, runs);
        BenchKit::figure(c.key + QStringLiteral(" ours"), ours.ms);
        compare(c, ours, peers, true);
    }

    // One piece at two sizes: the time per byte should not grow with the length.
    const std::vector<std::pair<QString, QString (*)(qsizetype)>> kinds = {{QStringLiteral("latin"), latinRun},
                                                                           {QStringLiteral("cjk"), cjkRun}};
    for (const auto &[key, make] : kinds) {
        // Zero marks a size that was left out, and the ratio below is worked out only when both
        // sizes were measured.
        double perByte[2] = {0, 0};
        const int sizes[2] = {smallKb, largeKb};
        for (int s = 0; s < 2; ++s) {
            if (sizes[s] <= 0) continue;
            const QString text = make(qsizetype(sizes[s]) * 1024);
            const Ours ours = encodeOurs(text, runs);
            const qsizetype bytes = text.toUtf8().size();
            // Milliseconds times 1e6 are nanoseconds: 10 ms over 65536 bytes is about 152.6 ns a
            // byte. The measured size is used because a CJK run can be slightly shorter than asked
            // for.
            perByte[s] = ours.ms * 1e6 / double(bytes);
            std::printf("%s run of %s: %.1f ms, %.1f ns a byte, %lld ids\n", qPrintable(key),
                        qPrintable(sizeText(text)), ours.ms, perByte[s], qlonglong(ours.count));
            BenchKit::figure(QStringLiteral("%1 run %2 KB").arg(key).arg(sizes[s]), ours.ms);
        }
        // A cost in proportion to length gives a ratio near 1. With the default sizes, 64 and 1024
        // KB, a cost growing with the square of the length would give about 16.
        if (perByte[0] > 0 && perByte[1] > 0) {
            std::printf("%s run: the time a byte at %d KB is %.2fx that at %d KB\n", qPrintable(key), largeKb,
                        perByte[1] / perByte[0], smallKb);
            BenchKit::figure(QStringLiteral("%1 run per byte %2 KB over %3 KB").arg(key).arg(largeKb).arg(smallKb),
                             perByte[1] / perByte[0], QStringLiteral("x"));
        }
    }
    // Ours is timed once here, like the peers on these runs, after the warm-up in encodeOurs().
    for (const Case &c : peerRuns) compare(c, encodeOurs(c.text, 1), runPeers, false);

    // Decided only at the end, so all cases are printed even after a difference. If every peer was
    // skipped, `differ` is still false and the bench returns 0.
    if (differ) {
        std::printf("FAIL: the token ids differ from a peer (see above)\n");
        return 1;
    }
    return 0;
}
