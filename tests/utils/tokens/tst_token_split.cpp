// The hand-written pre-split of cl100k_base against the pattern it implements.

#include "TestKit.h"
#include "utils/tokens/TokenSplit.h"

#include <random>

namespace {

// Code points that each branch of the pattern treats on its own: the contraction letters, the
// kinds of white space (ECMAScript's, and two that PCRE2 would count), numbers of three
// categories, letters of several scripts and of recent Unicode, marks and format characters,
// emoji, lone surrogates and the replacement character.
const std::vector<char32_t> kAlphabet = {
    'a',    'Z',    's',    'S',     't',     'T',    'r',     'R',     'e',      'E',     'v',     'V',    'l',
    'L',    'm',    'M',    'd',     'D',     'x',    '\'',    ' ',     '\t',     '\n',    '\r',    0x0B,   0x0C,
    0xA0,   0x3000, 0x2028, 0x2029,  0xFEFF,  0x0085, 0x180E,  0x200B,  '0',      '7',     0x0663,  0x216B, 0xBD,
    0xFF11, 0x4F60, 0x597D, 0xE9,    0x0301,  0x200D, 0xAC00,  0x0416,  0x05D0,   0x0915,  0x093F,  '!',    '.',
    '"',    '{',    '-',    '_',     0x3002,  0xFF0C, 0x1F600, 0x1F468, 0x1E4D0,  0x11F04, 0x10D4A, 0xD800, 0xDC00,
    0xFFFD, 0x0,    0xAD,   0x1F1EF, 0x1F3FD, 0x2603, 0x017F,  0x212A,  0x10FFFF, 0xE000};

QString fromPoints(const std::vector<char32_t> &points) {
    QString s;
    for (const char32_t c : points) {
        if (c >= 0xD800 && c <= 0xDFFF) s += QChar(char16_t(c)); // a lone surrogate on purpose
        else s += QString::fromUcs4(&c, 1);
    }
    return s;
}

} // namespace

class TestTokenSplit : public QObject {
    Q_OBJECT

private slots:
    void knownPieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("words") << "Hello world" << QStringList{"Hello", " world"};
        QTest::newRow("contraction") << "I'm here" << QStringList{"I", "'m", " here"};
        QTest::newRow("contraction in capitals") << "WE'LL" << QStringList{"WE", "'LL"};
        QTest::newRow("contraction before letters") << "'tis" << QStringList{"'t", "is"};
        QTest::newRow("apostrophe before letters") << "'hello" << QStringList{"'hello"};
        QTest::newRow("numbers in threes") << "1234567" << QStringList{"123", "456", "7"};
        QTest::newRow("punctuation with its newlines") << "x!!!\n\ny" << QStringList{"x", "!!!\n\n", "y"};
        QTest::newRow("space before punctuation") << "a .b" << QStringList{"a", " .", "b"};
        QTest::newRow("white space up to its last newline") << "a  \n\n  b" << QStringList{"a", "  \n\n", " ", " b"};
        QTest::newRow("spaces before a word") << "a   b" << QStringList{"a", "  ", " b"};
        QTest::newRow("one tab before a digit") << "a\t1" << QStringList{"a", "\t", "1"};
        QTest::newRow("spaces at the end") << "a   " << QStringList{"a", "   "};
        QTest::newRow("Chinese with its comma") << "你好，世界" << QStringList{"你好", "，世界"};
        QTest::newRow("ideographic space before a letter") << "a\u3000b" << QStringList{"a", "\u3000b"};
        QTest::newRow("emoji") << "ok😀😀!" << QStringList{"ok", "😀😀!"};
        QTest::newRow("combining mark") << "e\u0301x" << QStringList{"e", "\u0301x"};
        // QStringLiteral: a char text would lose its leading U+FEFF on the way to a QString.
        QTest::newRow("byte order mark before a word")
            << QStringLiteral("a\uFEFFb") << QStringList{QStringLiteral("a"), QStringLiteral("\uFEFFb")};
        QTest::newRow("byte order mark first") << QStringLiteral("\uFEFFhi") << QStringList{QStringLiteral("\uFEFFhi")};
        QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(char16_t(0xD800)) + QStringLiteral("b")
                                        << QStringList{"a", QStringLiteral("\uFFFDb")};
    }
    void knownPieces() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(TokenSplit::piecesByPattern(text), pieces);
        QCOMPARE(TokenSplit::pieces(text), pieces);
    }

    // Random texts over the alphabet, short and long, and runs of one kind of code point.
    void agreesWithThePattern_data() {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("length");
        for (int seed = 1; seed <= 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("short %1").arg(seed))) << seed << 12;
        for (int seed = 41; seed <= 60; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("long %1").arg(seed))) << seed << 2000;
    }
    void agreesWithThePattern() {
        QFETCH(int, seed);
        QFETCH(int, length);
        std::mt19937 random{quint32(seed)};
        for (int round = 0; round < (length < 100 ? 300 : 3); ++round) {
            std::vector<char32_t> points;
            const int n = int(random() % quint32(length + 1));
            // Few code points at a time, so that runs of one kind (spaces, letters) come up too.
            const size_t span = 1 + random() % kAlphabet.size();
            const size_t from = random() % kAlphabet.size();
            for (int i = 0; i < n; ++i) points.push_back(kAlphabet[(from + random() % span) % kAlphabet.size()]);
            const QString text = fromPoints(points);
            QCOMPARE(TokenSplit::pieces(text), TokenSplit::piecesByPattern(text));
        }
    }

    void utf8OfReplacesLoneSurrogates() {
        const QString text = QStringLiteral("a") + QChar(char16_t(0xDC00)) + QChar(char16_t(0xD83D)) +
                             QStringLiteral("😀") + QChar(char16_t(0xD800));
        QCOMPARE(TokenSplit::utf8Of(text), QByteArray("a\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"));
        QCOMPARE(TokenSplit::utf8Of(QStringLiteral("héllo, 世界")), QStringLiteral("héllo, 世界").toUtf8());
    }
};

KOVRA_TEST_MAIN(TestTokenSplit)
#include "tst_token_split.moc"
