/*
 * Looks up the program's data files through Assets::path() and checks that they are there with
 * real content, and that an unknown name gives an empty path.
 */
#include "TestKit.h"
#include "platform/Assets.h"

#include <QFile>

class TestAssets : public QObject {
    Q_OBJECT
private slots:
    void dataFilesAreFound_data() {
        QTest::addColumn<QString>("relative");
        QTest::newRow("token table") << "tiktoken/cl100k_base.tiktoken";
        QTest::newRow("segmenter dictionary") << "jieba/jieba.dict.utf8";
        QTest::newRow("voice-activity model") << "vad/silero_vad_v5.onnx";
    }
    void dataFilesAreFound() {
        QFETCH(QString, relative);
        const QString path = Assets::path(relative);
        QVERIFY2(!path.isEmpty(), qPrintable(relative));
        // Rules out an empty or stub file; size() is 0 when the file does not exist.
        QVERIFY(QFile(path).size() > 1000);
    }
    // The build turns the compressed npm table into one "token rank" line per token.
    void tokenTableIsPlain() {
        QFile file(Assets::path(QStringLiteral("tiktoken/cl100k_base.tiktoken")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readLine(), QByteArray("IQ== 0\n"));
        // Starts at 1 because the first line was read above. Ranks run from 0 to 100255, which
        // makes 100256 lines.
        int lines = 1;
        QByteArray last;
        while (!file.atEnd()) {
            last = file.readLine();
            ++lines;
        }
        QCOMPARE(lines, 100256);
        QVERIFY(last.endsWith(" 100255\n"));
    }
    void missingFileGivesEmpty() { QCOMPARE(Assets::path(QStringLiteral("no/such.file")), QString()); }
};

KOVRA_TEST_MAIN(TestAssets)
#include "tst_assets.moc"
