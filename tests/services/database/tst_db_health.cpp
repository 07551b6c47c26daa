// The start's check of the database file and keeping a damaged one aside: what counts as
// damage, that the check leaves a file exactly as it was (no -wal or -shm of its own left
// beside it, nothing written), and that keeping aside renames and never deletes.

#include "DbTestUtil.h"
#include "FileBytes.h"
#include "TestKit.h"
#include "services/database/DbHealth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

using TestKit::bytesOf;
using TestKit::writeBytes;

// A WAL database of about 1 MB, closed, so that the file alone holds it.
void makeDatabase(const QString &path) {
    SqlConnectionPtr db = SqlConnection::open(path);
    db->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    db->execute("CREATE INDEX t_body ON t (body)");
    db->transaction([&] {
        for (int i = 0; i < 2000; ++i)
            db->execute("INSERT INTO t (body) VALUES (?)",
                        {QString(400, QLatin1Char('a' + i % 26)) + QString::number(i)});
    });
    db->close();
}

} // namespace

class TestDbHealth : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;

    QString file() const { return m_dir->filePath(QStringLiteral("kovra_chat.db")); }
    QStringList entries() const {
        return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // Each shape at both depths: what the readable check finds, and the whole one.
    void findings_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("readableDamaged");
        QTest::addColumn<bool>("wholeDamaged");
        QTest::newRow("whole") << "whole" << false << false;
        QTest::newRow("whole, with a WAL of committed rows") << "wal" << false << false;
        QTest::newRow("missing") << "missing" << false << false;
        QTest::newRow("empty") << "empty" << false << false;
        QTest::newRow("random bytes") << "random" << true << true;
        QTest::newRow("cut to 100,000 bytes") << "cut" << true << true;
        QTest::newRow("cut at a page") << "page" << true << true;
        QTest::newRow("a page near the end overwritten") << "overwritten" << false << true;
    }
    void findings() {
        QFETCH(QString, shape);
        QFETCH(bool, readableDamaged);
        QFETCH(bool, wholeDamaged);
        const QString path = file();
        if (shape != "missing" && shape != "empty" && shape != "random") makeDatabase(path);
        QByteArray bytes = bytesOf(path);
        if (shape == "empty") bytes.clear();
        if (shape == "random") {
            bytes.resize(300000);
            for (char &c : bytes) c = char(std::rand() & 0xff);
        }
        if (shape == "cut") bytes = bytes.left(100000);
        if (shape == "page") bytes = bytes.left(4096 * 24);
        if (shape == "overwritten") bytes.replace(bytes.size() - 4096 * 2, 4096, QByteArray(4096, '\x5a'));
        if (shape != "missing" && shape != "whole" && shape != "wal") QVERIFY(writeBytes(path, bytes));
        if (shape == "wal") {
            // A row committed into the WAL that no checkpoint moved into the file: the two as
            // they were while the connection was open (its close would checkpoint them).
            SqlConnectionPtr db = SqlConnection::openPrivate(path);
            db->execute("PRAGMA journal_mode=WAL");
            db->execute("INSERT INTO t (body) VALUES ('in the wal')");
            const QByteArray main = bytesOf(path);
            const QByteArray log = bytesOf(path + "-wal");
            QVERIFY(!log.isEmpty());
            db->closeBeside();
            QVERIFY(writeBytes(path, main));
            QVERIFY(writeBytes(path + "-wal", log));
            QFile::remove(path + "-shm");
        }
        const QStringList before = entries();
        const QByteArray main = bytesOf(path);
        const QByteArray wal = bytesOf(path + "-wal");

        for (const auto depth : {DbHealth::Depth::Readable, DbHealth::Depth::Whole}) {
            const bool damaged = depth == DbHealth::Depth::Whole ? wholeDamaged : readableDamaged;
            const DbHealth::Finding finding = DbHealth::check(path, depth);
            QCOMPARE(finding.damaged, damaged);
            if (damaged) QVERIFY(!finding.detail.isEmpty());
            // Left exactly as it was: no side file of the check's own, nothing written.
            QCOMPARE(entries(), before);
            QVERIFY(bytesOf(path) == main);
            QVERIFY(bytesOf(path + "-wal") == wal);
        }
    }

    // The file and its side files go beside themselves under the time, nothing deleted; a
    // name that any of the three would take gets a number.
    void keepAsideRenames() {
        const QString path = file();
        QVERIFY(writeBytes(path, "damaged"));
        QVERIFY(writeBytes(path + "-wal", "wal"));
        QVERIFY(writeBytes(path + "-shm", "shm"));
        const QDateTime when(QDate(2024, 3, 5), QTime(9, 7, 0));
        const QString kept = DbHealth::keepAside(path, when);
        QCOMPARE(kept, path + ".damaged-20240305-090700");
        QVERIFY(bytesOf(kept) == "damaged");
        QVERIFY(bytesOf(kept + "-wal") == "wal");
        QVERIFY(bytesOf(kept + "-shm") == "shm");
        QVERIFY(!QFileInfo::exists(path) && !QFileInfo::exists(path + "-wal") && !QFileInfo::exists(path + "-shm"));

        QVERIFY(writeBytes(path, "second"));
        const QString again = DbHealth::keepAside(path, when);
        QCOMPARE(again, path + ".damaged-20240305-090700-2");
        QVERIFY(bytesOf(again) == "second");
        QVERIFY(bytesOf(kept) == "damaged");
        QCOMPARE(entries().size(), 4);

        // Only the -wal's new name is held (by a folder): all three take the next number.
        QVERIFY(writeBytes(path, "third"));
        QVERIFY(writeBytes(path + "-wal", "third wal"));
        const QDateTime later(QDate(2024, 3, 5), QTime(9, 8, 0));
        QVERIFY(QDir().mkpath(path + ".damaged-20240305-090800-wal/inside"));
        const QString third = DbHealth::keepAside(path, later);
        QCOMPARE(third, path + ".damaged-20240305-090800-2");
        QVERIFY(bytesOf(third + "-wal") == "third wal");
    }
};

KOVRA_TEST_MAIN(TestDbHealth)
#include "tst_db_health.moc"
