// The adapter against node: every row of the committed table (made by
// make-regex-oracle.mjs with node 20) must give node's answer, except rows marked as
// known differences.

#include "TestKit.h"
#include "core/Json.h"
#include "utils/regex/EcmaRegex.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// UTF-8 text as it is: QString::fromUtf8 would drop a leading U+FEFF, which some rows test.
QString fromUtf8Exact(const std::string &text) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(text.data(), qsizetype(text.size())));
}

QString decode(const Json &v) {
    // A JSON null gives a null string here, because at("u16") would throw on it.
    if (v.is_null()) return {};
    if (v.is_string()) return fromUtf8Exact(v.get<std::string>());
    QString out;
    for (const Json &u : v.at("u16")) out += QChar(char16_t(u.get<int>()));
    return out;
}

bool hasLoneSurrogate(const QString &s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        // Steps over both halves of a proper pair, so that only a surrogate without its partner is
        // reported.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else if (s[i].isSurrogate()) return true;
    }
    return false;
}

Json encode(const QString &s) {
    // Falls back to a list of units only where a plain string would lose an unpaired surrogate.
    // The table has to use the same form for the answers to compare equal.
    if (!hasLoneSurrogate(s)) return fromQString(s);
    Json units = Json::array();
    for (QChar c : s) units.push_back(int(c.unicode()));
    return Json{{"u16", units}};
}

Json encodeMatch(const EcmaMatch &m) {
    Json groups = Json::array();
    // groups and matched run in parallel by group number. The flag, not the text, decides on null,
    // so an empty capture stays "".
    for (int i = 0; i < m.groups.size(); ++i) groups.push_back(m.matched.at(i) ? encode(m.groups.at(i)) : Json());
    Json out{{"index", m.index}, {"groups", groups}};
    // The key is left out when the pattern names no group, so such a match equals only a table
    // entry without it.
    if (!m.names.isEmpty()) {
        // node lists the names in group order
        QList<QPair<int, QString>> byNumber;
        // Number and name are swapped so that sorting goes by number: b as group 1 and a as group
        // 2 give (1, b), (2, a), and b is written first.
        for (auto it = m.names.begin(); it != m.names.end(); ++it) byNumber.append({it.value(), it.key()});
        std::sort(byNumber.begin(), byNumber.end());
        Json names = Json::object();
        for (const auto &[n, name] : byNumber)
            names[fromQString(name)] = m.matched.at(n) ? encode(m.groups.at(n)) : Json();
        out["names"] = names;
    }
    return out;
}

const Json &oracle() {
    // Parsed once and kept for the whole run, so references into its rows stay valid in the tests.
    static const Json table = [] {
        QFile f(QStringLiteral(ORACLE_PATH));
        if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read the regex oracle");
        std::optional<Json> j = parseJson(f.readAll().toStdString());
        if (!j) qFatal("the regex oracle is not JSON");
        return *j;
    }();
    return table;
}

// The adapter's answer in the table's shape.
Json adapterAnswer(const Json &row) {
    const QString pattern = decode(row.at("pattern"));
    const QString flags = decode(row.at("flags"));
    const QString subject = decode(row.at("subject"));
    const std::string op = row.at("op").get<std::string>();
    QString error;
    std::optional<EcmaRegex> re = EcmaRegex::tryCompile(pattern, flags, &error);
    if (!re) return Json{{"error", true}};
    try {
        // A replace row yields only "result", the shape nodeAnswer() builds for it.
        if (op == "replace") return Json{{"result", encode(re->replace(subject, decode(row.at("replacement"))))}};
        Json matches = Json::array();
        if (op == "exec") {
            // No match leaves the array empty, just as matchAll() does when it finds nothing.
            if (std::optional<EcmaMatch> m = re->exec(subject)) matches.push_back(encodeMatch(*m));
        } else {
            // Every op other than "exec" and "replace" ends up here.
            for (const EcmaMatch &m : re->matchAll(subject)) matches.push_back(encodeMatch(m));
        }
        return Json{{"matches", matches}};
    } catch (const EcmaRegexError &e) {
        // nodeAnswer() never produces this key, so a runaway row always differs from node's
        // answer, and the message shows up in the log.
        return Json{{"runaway", e.message().toStdString()}};
    }
}

// Takes just the answer out of a row, leaving its inputs behind, so that it can be compared whole
// with adapterAnswer(). A compile error takes precedence over the other fields.
Json nodeAnswer(const Json &row) {
    if (row.contains("error")) return Json{{"error", true}};
    if (row.contains("result")) return Json{{"result", row.at("result")}};
    return Json{{"matches", row.at("matches")}};
}

} // namespace

class TestEcmaRegexOracle : public QObject {
    Q_OBJECT

private slots:
    void tableIsComplete() {
        QVERIFY(oracle().at("rows").size() >= 300);
        QVERIFY(QString::fromStdString(oracle().at("node").get<std::string>()).startsWith(QLatin1String("v20.")));
    }

    void againstNode_data() {
        // The column holds just the index; againstNode() fetches the row from the table again.
        QTest::addColumn<int>("row");
        const Json &rows = oracle().at("rows");
        for (size_t i = 0; i < rows.size(); ++i) {
            const Json &r = rows[i];
            // The leading index keeps names distinct when pattern, flags and op repeat. The three
            // texts go into one arg() call, which fills them in a single pass, so a "%3" inside a
            // pattern is left as it is.
            const QString name = QStringLiteral("%1 /%2/%3 %4")
                                     .arg(i)
                                     .arg(decode(r.at("pattern")), decode(r.at("flags")), decode(r.at("op")));
            QTest::newRow(qPrintable(name)) << int(i);
        }
    }

    void againstNode() {
        QFETCH(int, row);
        const Json &r = oracle().at("rows")[size_t(row)];
        const Json expected = nodeAnswer(r);
        const Json actual = adapterAnswer(r);
        // A marked row passes whether or not the answers differ; a difference is only logged.
        if (r.contains("known")) {
            if (actual != expected)
                qInfo("known difference (%s): node %s, adapter %s", r.at("known").get<std::string>().c_str(),
                      expected.dump().c_str(), actual.dump().c_str());
            return;
        }
        if (actual != expected) {
            // Compiles once more, for the report alone: it shows the translated pattern, or the
            // error text if there is none.
            const QString pcre = [&] {
                QString e;
                auto re = EcmaRegex::tryCompile(decode(r.at("pattern")), decode(r.at("flags")), &e);
                return re ? re->pcrePattern() : e;
            }();
            qWarning("subject %s\nnode    %s\nadapter %s\npcre    %s", dumpJson(r.at("subject")).toUtf8().constData(),
                     expected.dump().c_str(), actual.dump().c_str(), pcre.toUtf8().constData());
        }
        // Comes after the report because a failing QVERIFY leaves the function at once and prints
        // only the expression.
        QVERIFY(actual == expected);
    }
};

KOVRA_TEST_MAIN(TestEcmaRegexOracle)
#include "tst_ecma_regex_oracle.moc"
