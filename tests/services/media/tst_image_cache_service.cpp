// The image cache: content names, the copy left alone on a hit, the size limit with the
// oldest copies going first, expiry in whole days, statistics and clearing, sub-folders
// never touched, and failures as null with nothing half-written.

#include "Fakes.h"
#include "FileSizeLimit.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/media/ImageCacheService.h"
#include "utils/files/PathUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

using TestKit::wait;

namespace {

// The LL suffix keeps products in 64 bits: 31 days are 2,678,400,000 ms, more than a 32-bit int
// can hold.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Works out the content hash apart from the service, so the expected names do not rest on the code
// under test. A file that cannot be opened gives an empty string.
QString sha256(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// Creates missing parent folders and names the PNG format outright, so the bytes do not depend on
// the extension in the path. The result is empty when saving fails.
QString writePicture(const QString &path, const QColor &colour, int side = 16) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "PNG")) return {};
    return path;
}

// Does not create folders and stays silent on failure, so a test writing into the cache folder has
// to make that folder first.
void writeBytes(const QString &path, qint64 size) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(int(size), 'x'));
}

// Dates a file a number of milliseconds before the fake clock's now.
void age(const QString &path, qint64 ms) {
    // Qt sets file times only on an open file, and ReadWrite opens it without cutting its contents
    // as WriteOnly would. A negative number of milliseconds dates the file in the future.
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return;
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(Clock::nowMillis() - ms), QFileDevice::FileModificationTime);
}

// Hidden files are listed so that a temporary file left under a dotted name would be noticed.
// Sub-folders are left out, and the order is by name.
QStringList names(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

} // namespace

// The service is called through static functions, and what the tests look at is the cache folder
// and the preferences. Both start anew for each test, because init() sets up a fresh home.
class TestImageCacheService : public QObject {
    Q_OBJECT

    QString m_home;
    // init() only works out this path and does not create the folder; folderReplacedByFile()
    // depends on that to put a plain file there.
    QString m_folder;
    // Holds the source pictures outside the cache folder. Assigning a new one in init() deletes
    // the folder of the previous test.
    std::unique_ptr<QTemporaryDir> m_src;

private slots:
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        m_folder = m_home + QStringLiteral("/image_cache");
        m_src = std::make_unique<QTemporaryDir>();
        // Newly written files carry the real time, while age() counts from the fake clock.
        // Starting the fake clock at the real time keeps a fresh file at an age of about zero.
        TestKit::clock().setMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    }

    void sameBytesShareOneFile() {
        // The upper-case extension also checks lower-casing: the cached name below ends in ".png".
        const QString a = writePicture(m_src->path() + QStringLiteral("/dir1/a.PNG"), Qt::red);
        QDir().mkpath(m_src->path() + QStringLiteral("/dir2"));
        const QString b = m_src->path() + QStringLiteral("/dir2/b.png");
        QVERIFY(QFile::copy(a, b));
        const std::optional<QString> first = wait(ImageCacheService::cacheImage(a));
        QVERIFY(first);
        QCOMPARE(*first, m_folder + QLatin1Char('/') + sha256(a) + QStringLiteral(".png"));
        // A rewritten copy would carry the present time, so dating it back makes any second write
        // visible. Five days stay well below the default expiry of 30.
        age(*first, 5 * kDayMs);
        const QDateTime before = QFileInfo(*first).lastModified();
        const std::optional<QString> second = wait(ImageCacheService::cacheImage(b));
        QCOMPARE(second, first);
        QCOMPARE(QFileInfo(*first).lastModified(), before); // nothing copied
        QCOMPARE(names(m_folder).size(), 1);
    }

    // The bytes are equal, so the two names share their hash and differ in the extension alone.
    // ".jpeg" is kept as it is and not shortened to ".jpg".
    void differentExtensionsGiveTwoFiles() {
        const QString a = writePicture(m_src->path() + QStringLiteral("/a.png"), Qt::blue);
        const QString jpeg = m_src->path() + QStringLiteral("/a.jpeg");
        QVERIFY(QFile::copy(a, jpeg));
        const auto one = wait(ImageCacheService::cacheImage(a));
        const auto two = wait(ImageCacheService::cacheImage(jpeg));
        QVERIFY(one && two && *one != *two);
        QVERIFY(two->endsWith(QLatin1String(".jpeg")));
        QCOMPARE(names(m_folder).size(), 2);
    }

    void extensions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("none") << "photo"
                              << ".jpg";
        // A dot at the very start does not begin an extension, so the fallback ".jpg" is used as
        // for a name without a dot.
        QTest::newRow("only dot first") << ".hidden"
                                        << ".jpg";
        QTest::newRow("last of two, lower case") << "x.tar.GZ"
                                                 << ".gz";
    }
    void extensions() {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        const QString path = m_src->path() + QLatin1Char('/') + name;
        // Ten plain bytes are not a picture and are cached all the same: the extension comes from
        // the name, not from the content.
        writeBytes(path, 10);
        const auto cached = wait(ImageCacheService::cacheImage(path));
        QVERIFY(cached);
        QCOMPARE(QFileInfo(*cached).fileName(), sha256(path) + extension);
        // A path with backslashes is only text to extensionOf(), so this holds on systems that use
        // another separator.
        QCOMPARE(ImageCacheService::extensionOf(QStringLiteral("C:\\pics\\cat.WebP")), QStringLiteral(".webp"));
    }

    void missingSourceGivesNull() {
        QVERIFY(!wait(ImageCacheService::cacheImage(m_src->path() + QStringLiteral("/nope.png"))));
        // The cache folder is made even when the source is missing; only the copy is absent.
        QVERIFY(QFileInfo(m_folder).isDir());
        QVERIFY(names(m_folder).isEmpty());
    }

    // A copy that cannot be written whole leaves nothing under the content name, and no
    // temporary file either.
    void cutCopyLeavesNothing() {
        const QString big = m_src->path() + QStringLiteral("/big.png");
        // The source is written whole before the limit applies. At 64 KiB against 16 KiB the copy
        // then breaks off part of the way.
        writeBytes(big, 64 * 1024);
        QDir().mkpath(m_folder);
        std::optional<QString> cached;
        {
            // The limit lasts for this block only, so the second attempt below runs without it.
            TestKit::FileSizeLimit limit(16 * 1024);
            cached = wait(ImageCacheService::cacheImage(big));
        }
        QVERIFY(!cached);
        QVERIFY(QFileInfo(m_folder).isDir());
        QCOMPARE(names(m_folder), QStringList());
        // And a later copy of the same picture succeeds whole.
        cached = wait(ImageCacheService::cacheImage(big));
        QVERIFY(cached);
        QCOMPARE(QFileInfo(*cached).size(), 64 * 1024);
        QCOMPARE(names(m_folder).size(), 1);
    }

    void sizeLimitEvictsOldestFirst() {
        QDir().mkpath(m_folder + QStringLiteral("/keep"));
        // This file alone exceeds the limit of 3000 bytes. If sub-folders were counted, more than
        // two of the old copies would have to go.
        writeBytes(m_folder + QStringLiteral("/keep/inner.bin"), 5000);
        for (int d = 1; d <= 5; ++d) {
            const QString path = m_folder + QStringLiteral("/old%1.bin").arg(d);
            writeBytes(path, 1000);
            // old1 becomes one day old and old5 five days, which fixes the order of removal. From
            // 5000 bytes, dropping old5 leaves 4000 and dropping old4 leaves 3000, which is within
            // the limit.
            age(path, d * kDayMs);
        }
        wait(ImageCacheService::setMaxCacheSize(3000));
        QCOMPARE(wait(ImageCacheService::getMaxCacheSize()), qint64(3000));
        const QString picture = m_src->path() + QStringLiteral("/new.png");
        writeBytes(picture, 1000);
        const auto cached = wait(ImageCacheService::cacheImage(picture));
        QVERIFY(cached);
        // The two oldest went; the new copy was not counted, so the folder is 4000 bytes now.
        QStringList expected{QStringLiteral("old1.bin"), QStringLiteral("old2.bin"), QStringLiteral("old3.bin"),
                             QFileInfo(*cached).fileName()};
        // The new copy is named by its hash, so its place among the old names is not known in
        // advance.
        expected.sort();
        QCOMPARE(names(m_folder), expected);
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/keep/inner.bin")));
    }

    void expiry() {
        QDir().mkpath(m_folder + QStringLiteral("/keep"));
        writeBytes(m_folder + QStringLiteral("/keep/inner.bin"), 10);
        age(m_folder + QStringLiteral("/keep/inner.bin"), 90 * kDayMs);
        writeBytes(m_folder + QStringLiteral("/young.bin"), 10);
        // 30 days and 23 hours count as 30 whole days, which is not more than the limit of 30, so
        // this copy stays.
        age(m_folder + QStringLiteral("/young.bin"), 30 * kDayMs + 23 * 60 * 60 * 1000);
        writeBytes(m_folder + QStringLiteral("/old.bin"), 10);
        // 31 whole days are the first age past the default limit.
        age(m_folder + QStringLiteral("/old.bin"), 31 * kDayMs);
        writeBytes(m_folder + QStringLiteral("/future.bin"), 10);
        // The minus sign dates this file 40 days ahead; a copy from the future must not count as
        // expired.
        age(m_folder + QStringLiteral("/future.bin"), -40 * kDayMs);

        // With a limit of ten years nothing may go, which shows that the setting is used. The same
        // files then serve for the default limit.
        wait(ImageCacheService::setCacheExpiryDays(3650));
        QCOMPARE(wait(ImageCacheService::getCacheStats())["expiredCount"].get<int>(), 0);
        QCOMPARE(wait(ImageCacheService::clearExpiredCache()), 0);
        QCOMPARE(names(m_folder).size(), 3);

        // Removing the stored value brings back the default of 30 days.
        Preferences::instance().remove(QStringLiteral("image_cache_expiry_days"));
        QCOMPARE(wait(ImageCacheService::getCacheExpiryDays()), 30);
        QCOMPARE(wait(ImageCacheService::getCacheStats())["expiredCount"].get<int>(), 1);
        QCOMPARE(wait(ImageCacheService::clearExpiredCache()), 1);
        QCOMPARE(names(m_folder), (QStringList{QStringLiteral("future.bin"), QStringLiteral("young.bin")}));
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/keep/inner.bin")));
    }

    void statistics_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty, no preferences")
            << qint64(0)
            << R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"200"})";
        // 1572864 bytes divided by 1048576 are 1.5, shown with two decimals.
        QTest::newRow("1.5 MB")
            << qint64(1572864)
            << R"({"fileCount":1,"totalSize":1572864,"totalSizeMB":"1.50","expiredCount":0,"maxCacheSizeMB":"200"})";
    }
    void statistics() {
        QFETCH(qint64, bytes);
        QFETCH(QString, expected);
        QDir().mkpath(m_folder + QStringLiteral("/sub"));
        // The 99 bytes in the sub-folder must appear in neither the file count nor the total.
        writeBytes(m_folder + QStringLiteral("/sub/x.bin"), 99);
        // Writing zero bytes would still create a file and raise fileCount to 1, so the empty case
        // writes none.
        if (bytes > 0) writeBytes(m_folder + QStringLiteral("/a.bin"), bytes);
        QCOMPARE(dumpJson(wait(ImageCacheService::getCacheStats())), expected);
    }

    // Settings of the wrong kind count as absent.
    void wrongKindPreferences() {
        Preferences::instance().setString(QStringLiteral("image_cache_max_size"), QStringLiteral("big"));
        Preferences::instance().setReal(QStringLiteral("image_cache_expiry_days"), 2.5);
        // Text in place of a number gives the default, 200 times 1048576 bytes; the 2.5 days
        // likewise give 30.
        QCOMPARE(wait(ImageCacheService::getMaxCacheSize()), qint64(209715200));
        QCOMPARE(wait(ImageCacheService::getCacheExpiryDays()), 30);
        // Setting a proper value replaces the text stored above, and 3 times 1048576 bytes are
        // reported as "3".
        wait(ImageCacheService::setMaxCacheSize(3 * 1048576));
        QCOMPARE(str(wait(ImageCacheService::getCacheStats()), "maxCacheSizeMB"), QStringLiteral("3"));
    }

    void folderReplacedByFile() {
        // A plain file now stands where the folder belongs. The calls below must answer with zeros
        // or null instead of throwing.
        writeBytes(m_folder, 10);
        QCOMPARE(dumpJson(wait(ImageCacheService::getCacheStats())),
                 QStringLiteral(
                     R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"200"})"));
        QCOMPARE(wait(ImageCacheService::clearAllCache()), 0);
        QCOMPARE(wait(ImageCacheService::clearExpiredCache()), 0);
        QVERIFY(!wait(ImageCacheService::cacheImage(writePicture(m_src->path() + QStringLiteral("/p.png"), Qt::green))));
    }

    void clearAllKeepsSubfolders() {
        QDir().mkpath(m_folder + QStringLiteral("/sub"));
        writeBytes(m_folder + QStringLiteral("/sub/x.bin"), 10);
        writeBytes(m_folder + QStringLiteral("/a.bin"), 10);
        writeBytes(m_folder + QStringLiteral("/.b"), 10);
        // The hidden file is counted and removed like the other one, which makes two.
        QCOMPARE(wait(ImageCacheService::clearAllCache()), 2);
        QVERIFY(names(m_folder).isEmpty());
        QVERIFY(QFile::exists(m_folder + QStringLiteral("/sub/x.bin")));
    }
};

KOVRA_TEST_MAIN(TestImageCacheService)
#include "tst_image_cache_service.moc"
