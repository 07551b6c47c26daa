#pragma once
// Book files whose bytes the text as the editor shows it does not give back: CRLF and lone CR
// (the text box reads every line end as "\n"), a byte order mark (dropped when decoded) and
// Latin-1 (not UTF-8: é, è and û decode as U+FFFD). An edit that leaves the text alone keeps
// such a file byte for byte, and its vectors with it.
#include <QByteArray>
#include <QString>
#include <vector>

namespace BookFileShapes {

struct Shape {
    const char *name;
    QByteArray bytes;
    QString shown; // the text as the edit form's text box holds it
    bool utf8;
    bool vectorized;
};

// A side file, compared byte for byte.
inline const QByteArray kSegments = R"([{"content":"line one","embeddings":[1.0,2.0]}])";

inline std::vector<Shape> shapes() {
    const QByteArray latin1("caf\xE9, \xE8re, s\xFBr\nfin\n");
    const QString latin1Shown = QStringLiteral("caf\uFFFD, \uFFFDre, s\uFFFDr\nfin\n");
    return {
        {"CRLF", "line one\r\nline two\r\n", QStringLiteral("line one\nline two\n"), true, false},
        {"lone CR", "line one\rline two\r", QStringLiteral("line one\nline two\n"), true, false},
        {"byte order mark", "\xEF\xBB\xBFline one\n", QStringLiteral("line one\n"), true, false},
        {"Latin-1", latin1, latin1Shown, false, false},
        {"vectorised CRLF", "line one\r\nline two\r\n", QStringLiteral("line one\nline two\n"), true, true},
        {"vectorised Latin-1", latin1, latin1Shown, false, true},
    };
}

} // namespace BookFileShapes
