// The adapter against node over the committed corpus (corpus/corpus.json): role-play rules
// and conformance-style patterns, each with its subjects. node's answers are computed at
// build time (corpus/node-answers.mjs). A row agrees when the compile result, every match
// with its group starts, the replace result and the split result all equal node's; at
// least 99.9 % must agree, and every row that does not is listed with its reason in
// corpus/known-differences.json. A node that knows another Unicode than the tables is no
// reference, and the comparison is skipped.

#include "TestKit.h"
#include "core/Json.h"
#include "utils/regex/EcmaRegex.h"
#include "utils/regex/EcmaUnicodeData.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// Flattens the corpus into one row per subject, builds the adapter's answer to each as JSON and
// compares that with node's stored one. Rows pair subjects with answers by position, and a
// mismatch is looked up among the known differences before it counts as unexplained. Text enters
// through decode() and leaves through encode(), so that unpaired surrogates survive the trip
// through JSON. The parsed documents are function-local statics, loaded on first use, and the rows
// point into them.
QString fromUtf8Exact(const std::string &text) {
    // ConvertInitialBom keeps a leading U+FEFF as a character. Dropping it would change the
    // subject and shift every match index by one.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), qsizetype(text.size())));
}

QString decode(const Json &v) {
    if (v.is_string()) return fromUtf8Exact(v.get<std::string>());
    QString out;
    // Text that UTF-8 cannot carry comes as an object with its UTF-16 units as numbers: {"u16":
    // [55357]} becomes the single unit 0xD83D.
    for (const Json &u : v.at("u16")) out += QChar(char16_t(u.get<int>()));
    return out;
}

bool hasLoneSurrogate(const QString &s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The extra step passes over the low half of a proper pair, which would otherwise look
        // unpaired in the next round. D83D DE00 gives false, DE00 D83D gives true at its first
        // unit.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else if (s[i].isSurrogate()) return true;
    }
    return false;
}

Json encode(const QString &s) {
    // Answers are compared as JSON, so the form matters: text equals node's only if both use a
    // plain string for well-formed text and units for the rest.
    if (!hasLoneSurrogate(s)) return fromQString(s);
    Json units = Json::array();
    for (QChar c : s) units.push_back(int(c.unicode()));
    return Json{{"u16", units}};
}

Json readJson(const QString &path) {
    QFile f(path);
    // qFatal ends the process, so an unreadable file cannot pass for an empty corpus.
    if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    std::optional<Json> j = parseJson(f.readAll().toStdString());
    if (!j) qFatal("%s is not JSON", qPrintable(path));
    return *j;
}

// The pointers lead into the static documents inside rows() and own nothing; the strings are
// decoded copies. All subjects of a rule share its pointer.
struct Row {
    const Json *rule;
    QString pattern;
    QString flags;
    QString subject;
    const Json *answer;
};

const std::vector<Row> &rows() {
    // Both documents must be static: the rows keep addresses inside them, which would dangle once
    // a local copy was gone.
    static const Json corpus = readJson(QStringLiteral(CORPUS_PATH));
    static const Json answers = readJson(QStringLiteral(ANSWERS_PATH));
    static const std::vector<Row> all = [] {
        std::vector<Row> out;
        // The index runs on across rules, since the answers are one flat list in corpus order.
        // Rules with two and three subjects take answers 0 to 1 and 2 to 4.
        size_t a = 0;
        for (const Json &rule : corpus.at("rules")) {
            for (const Json &subject : rule.at("subjects")) {
                out.push_back({&rule, decode(rule.at("pattern")), decode(rule.at("flags")), decode(subject),
                               &answers.at("answers").at(a++)});
            }
        }
        // Too few answers already make at() throw in the loop, so this catches the leftover ones.
        if (a != answers.at("answers").size()) qFatal("node's answers do not fit the corpus");
        return out;
    }();
    return all;
}

Json adapterAnswer(const Row &row) {
    std::optional<EcmaRegex> re = EcmaRegex::tryCompile(row.pattern, row.flags);
    // Only the fact of the failure is recorded, so the wording of an error message cannot cause a
    // difference.
    if (!re) return Json{{"error", true}};
    try {
        Json matches = Json::array();
        for (const EcmaMatch &m : re->matchAll(row.subject)) {
            Json groups = Json::array();
            Json starts = Json::array();
            // The bound is inclusive: with a groupCount() of 2 the entries are the whole match and
            // groups 1 and 2.
            for (int g = 0; g <= m.groupCount(); ++g) {
                // A group that took no part becomes null, while one that captured nothing becomes
                // "". ECMAScript tells the two apart, and so must the comparison.
                groups.push_back(m.hasCaptured(g) ? encode(m.captured(g)) : Json());
                starts.push_back(m.hasCaptured(g) ? Json(m.capturedStart(g)) : Json());
            }
            matches.push_back(Json{{"index", m.index}, {"groups", groups}, {"starts", starts}});
        }
        Json split = Json::array();
        // Split results include the captured groups, so a piece can be missing where a group took
        // no part; it is written as null.
        for (const std::optional<QString> &piece : re->split(row.subject))
            split.push_back(piece ? encode(*piece) : Json());
        return Json{{"matches", matches},
                    {"replace", encode(re->replace(row.subject, decode(row.rule->at("replacement"))))},
                    {"split", split}};
    } catch (const EcmaRegexError &e) {
        // A throw from any of the three operations lands here and discards what the others had
        // already produced.
        return Json{{"runaway", e.message().toStdString()}};
    }
}

// The reason a row is a known difference, or "".
QString knownReason(const Row &row) {
    static const Json known = readJson(QStringLiteral(KNOWN_PATH));
    for (const Json &k : known.at("differences")) {
        if (decode(k.at("pattern")) != row.pattern || decode(k.at("flags")) != row.flags) continue;
        // An entry without a subject covers every subject of its pattern and flags; one with a
        // subject covers that row alone. The first fitting entry decides.
        if (k.contains("subject") && decode(k.at("subject")) != row.subject) continue;
        return decode(k.at("reason"));
    }
    return {};
}

} // namespace

class TestEcmaRegexCorpus : public QObject {
    Q_OBJECT

private slots:
    void corpusIsLargeEnough() {
        static const Json corpus = readJson(QStringLiteral(CORPUS_PATH));
        int ruleCount = 0;
        int conformanceCount = 0;
        // The conditional picks which counter to raise; any kind other than "rule" counts as
        // conformance.
        for (const Json &r : corpus.at("rules")) (r.at("kind") == "rule" ? ruleCount : conformanceCount) += 1;
        QVERIFY(ruleCount >= 300);
        QVERIFY(conformanceCount >= 100);
    }

    void agreesWithNode() {
        // node is the reference only where it knows the tables' Unicode: Debian 12's node 18
        // (Unicode 15) answers differently for every letter added since.
        const Json answers = readJson(QStringLiteral(ANSWERS_PATH));
        const QString nodeUnicode = QString::fromStdString(answers.at("unicode").get<std::string>());
        if (nodeUnicode != QLatin1String(EcmaUnicodeData::unicodeVersion()))
            QSKIP(qPrintable(QStringLiteral("node %1 knows Unicode %2, the tables %3")
                                 .arg(QString::fromStdString(answers.at("node").get<std::string>()), nodeUnicode,
                                      QLatin1String(EcmaUnicodeData::unicodeVersion()))));
        int agreeing = 0;
        QStringList unexplained;
        for (const Row &row : rows()) {
            const Json actual = adapterAnswer(row);
            if (actual == *row.answer) {
                ++agreeing;
                continue;
            }
            const QString reason = knownReason(row);
            const QString where =
                QStringLiteral("/%1/%2 on %3").arg(row.pattern, row.flags, dumpJson(encode(row.subject)));
            // A known difference is excused from the unexplained list but not counted as agreeing,
            // so it still lowers the share.
            if (!reason.isEmpty()) {
                qInfo("known difference (%s): %s", qPrintable(reason), qPrintable(where));
                continue;
            }
            unexplained << where;
            qWarning("%s\nnode    %s\nadapter %s", qPrintable(where), row.answer->dump().c_str(), actual.dump().c_str());
        }
        // Of 5000 rows, 5 differences give 99.9 and pass, while 6 give 99.88 and fail even if all
        // are known.
        const double share = 100.0 * agreeing / double(rows().size());
        qInfo("agreement with node: %d of %d rows (%.2f %%)", agreeing, int(rows().size()), share);
        QVERIFY2(unexplained.isEmpty(), qPrintable(unexplained.join(QLatin1Char('\n'))));
        QVERIFY2(share >= 99.9, qPrintable(QString::number(share)));
    }
};

KOVRA_TEST_MAIN(TestEcmaRegexCorpus)
#include "tst_ecma_regex_corpus.moc"
