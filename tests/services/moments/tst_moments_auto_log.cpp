// The scheduler's log: its line form, the cap of 500 lines, loading the file, the newest 100,
// and the cases where nothing may be written or the previous file must stay.

#include "MomentsTestUtil.h"

#include "Fakes.h"
#include "ReadOnlyFolder.h"
#include "services/moments/MomentsAutoLog.h"
#include "services/storage/StorageFiles.h"
#include "utils/files/PathUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace MomentsTest;

namespace {

// Asked anew at each use, because every test gets another home folder and a stored path would go
// stale.
QString file() { return MomentsAutoLog::logFilePath(); }

// Parses what is on disk, so a comparison with it does not depend on the lines the log holds in
// memory.
Json fileLines() { return J(StorageFiles::readAll(file()).constData()); }

void writeFile(const QByteArray &text) {
    // A test may write the file before anything has been logged, when its folder need not exist
    // yet.
    StorageFiles::ensureFolder(QFileInfo(file()).absolutePath());
    StorageFiles::writeAtomically(file(), text);
}

// Both ends are included, so 402 to 501 gives 100 lines. The fixed time matches the clock set in
// init().
QStringList numbered(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << QStringLiteral("2025-03-07 09:15:02  line %1").arg(i);
    return out;
}

} // namespace

// The log is shared by the whole process. Each test therefore starts with an empty home and a
// forgotten log, and a file written before the first access is what gets loaded.
class TestMomentsAutoLog : public QObject {
    Q_OBJECT
private slots:
    void init() {
        TestKit::freshHome();
        PathUtils::init();
        // Drops the lines an earlier test left in memory; they would otherwise mix with those of
        // the new home.
        MomentsAutoLog::resetForTests();
        // The 640 ms must not show: lines carry 09:15:02, cut and not rounded up to 03.
        TestKit::clock().setLocal(QDateTime(QDate(2025, 3, 7), QTime(9, 15, 2, 640)));
    }
    void cleanupTestCase() { PathUtils::resetForTests(); }

    void lineForm() {
        MomentsAutoLog::log(QStringLiteral("MomentAutoScheduler - 检查完成"));
        QCOMPARE(MomentsAutoLog::latest(), QStringList{"2025-03-07 09:15:02  MomentAutoScheduler - 检查完成"});
        // Compared byte for byte: a compact JSON array whose entries have two blanks between time
        // and message.
        QCOMPARE(StorageFiles::readAll(file()), QByteArray(R"(["2025-03-07 09:15:02  MomentAutoScheduler - 检查完成"])"));
    }

    void capOf500() {
        for (int i = 1; i <= 501; ++i) MomentsAutoLog::log(QStringLiteral("line %1").arg(i));
        const Json lines = fileLines();
        QCOMPARE(lines.size(), size_t(500));
        JCOMPARE(lines.front(), Json("2025-03-07 09:15:02  line 2"));
        JCOMPARE(lines.back(), Json("2025-03-07 09:15:02  line 501"));
        QCOMPARE(MomentsAutoLog::latest(), numbered(402, 501));
    }

    void loadingKeepsTheNewest500() {
        Json lines = Json::array();
        for (const QString &l : numbered(1, 800)) lines.push_back(fromQString(l));
        writeFile(dumpJson(lines).toUtf8());
        QCOMPARE(MomentsAutoLog::latest(), numbered(701, 800));
        MomentsAutoLog::log(QStringLiteral("line 801"));
        const Json stored = fileLines();
        QCOMPARE(stored.size(), size_t(500));
        JCOMPARE(stored.front(), Json("2025-03-07 09:15:02  line 302"));
    }

    void otherValuesAsText() {
        writeFile(R"([1,"x",true,null,{"a":2}])");
        // Strings are taken without quotes, and other values appear as their compact JSON text.
        QCOMPARE(MomentsAutoLog::latest(), (QStringList{"1", "x", "true", "null", "{\"a\":2}"}));
    }

    void unreadableFileCountsAsEmpty_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("[\"a\",");
        QTest::newRow("an object") << QByteArray(R"({"lines":["a"]})");
        QTest::newRow("too deep") << QByteArray(600, '[');
    }
    void unreadableFileCountsAsEmpty() {
        QFETCH(QByteArray, text);
        writeFile(text);
        QVERIFY(MomentsAutoLog::latest().isEmpty());
        // The next message replaces the unusable file with a list of one line, so nothing of the
        // old text is carried over.
        MomentsAutoLog::log(QStringLiteral("fresh"));
        JCOMPARE(fileLines(), Json::array({"2025-03-07 09:15:02  fresh"}));
    }

    void latest_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("first");
        QTest::newRow("40") << 40 << 1;
        // The newest 100 of 500 begin at 500 - 100 + 1 = 401.
        QTest::newRow("500") << 500 << 401;
        QTest::newRow("none") << 0 << 1;
    }
    void latest() {
        QFETCH(int, lines);
        QFETCH(int, first);
        for (int i = 1; i <= lines; ++i) MomentsAutoLog::log(QStringLiteral("line %1").arg(i));
        QCOMPARE(MomentsAutoLog::latest(), lines == 0 ? QStringList() : numbered(first, lines));
    }

    void emptyMessageTouchesNothing() {
        MomentsAutoLog::log(QString());
        QVERIFY(!QFile::exists(file()));
        MomentsAutoLog::log(QStringLiteral("a"));
        // Time and bytes are taken after a real write, so that even a rewrite with the same
        // content would be noticed.
        const QDateTime written = QFileInfo(file()).lastModified();
        const QByteArray before = StorageFiles::readAll(file());
        // Not a condition wait: a write after it would change the file's time; none may come.
        QTest::qWait(20);
        MomentsAutoLog::log(QString());
        QCOMPARE(StorageFiles::readAll(file()), before);
        QCOMPARE(QFileInfo(file()).lastModified(), written);
        QCOMPARE(MomentsAutoLog::latest().size(), 1);
    }

    void withoutTheDocumentsFolder() {
        writeFile(R"(["2025-03-06 10:00:00  earlier"])");
        // The file has to be written before this call, since file() needs the folder that is
        // forgotten here.
        PathUtils::resetForTests();
        MomentsAutoLog::log(QStringLiteral("in memory"));
        QCOMPARE(MomentsAutoLog::latest(), QStringList{"2025-03-07 09:15:02  in memory"});
        // Clears memory alone, as the folder is unknown. The message "in memory" is gone for good,
        // while the earlier line in the file survives and shows up again below.
        MomentsAutoLog::clear();
        MomentsAutoLog::log(QStringLiteral("kept"));
        // Once the folder is known the file's lines come first; nothing was lost.
        PathUtils::init();
        MomentsAutoLog::log(QStringLiteral("later"));
        JCOMPARE(fileLines(), Json::array({"2025-03-06 10:00:00  earlier", "2025-03-07 09:15:02  kept",
                                           "2025-03-07 09:15:02  later"}));
    }

    void aFailingWriteKeepsThePreviousFile() {
        MomentsAutoLog::log(QStringLiteral("first"));
        const QByteArray before = StorageFiles::readAll(file());
        {
            // The block limits how long the folder is read-only. Neither the failed log() nor the
            // failed clear() may throw, and clear() still empties the lines in memory.
            TestKit::ReadOnlyFolder readOnly(QFileInfo(file()).absolutePath());
            MomentsAutoLog::log(QStringLiteral("second"));
            MomentsAutoLog::clear();
        }
        QCOMPARE(StorageFiles::readAll(file()), before);
        QVERIFY(MomentsAutoLog::latest().isEmpty());
    }

    void clearWritesAnEmptyList() {
        MomentsAutoLog::log(QStringLiteral("a"));
        MomentsAutoLog::clear();
        // Clearing leaves a file with an empty list instead of removing it.
        QCOMPARE(StorageFiles::readAll(file()), QByteArray("[]"));
        QVERIFY(MomentsAutoLog::latest().isEmpty());
    }

    void secretsNeverReachTheLog() {
        const QString key = TestKit::markerSecret(5);
        MomentsAutoLog::log(QStringLiteral("failed with ") + key);
        // Taking the first entry requires that the message is still logged with the key taken out,
        // not dropped as a whole. The file is checked separately from memory.
        QVERIFY(!MomentsAutoLog::latest().first().contains(key));
        QVERIFY(!StorageFiles::readAll(file()).contains(key.toUtf8()));
    }
};

KOVRA_TEST_MAIN(TestMomentsAutoLog)
#include "tst_moments_auto_log.moc"
