// Cropping: the cut fitted into the size box (also enlarged), the encoding by the source
// name, undecodable cuts written as they came, a closed dialog writing nothing, the titles,
// the cut written for its owner alone and removed with its answer, the leftovers of an
// earlier run removed at start, and the crop editor's cut in source pixels.
#include "Fakes.h"
#include "FileSizeLimit.h"
#include "LanguageSwitch.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/DataRoot.h"
#include "services/app/StartupSequence.h"
#include "widgets/crop/CropDialog.h"
#include "widgets/crop/CropHelper.h"
#include "widgets/crop/CropView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {
// Encodes a picture of one colour in memory, so that results can differ only in size and encoding.
// The tests use it both as the content of a source file and as the cut the replaced dialog hands
// back.
QByteArray pictureBytes(int w, int h, const char *format = "PNG") {
    QImage image(w, h, QImage::Format_RGB32);
    // A QImage made from a size has undefined pixels until it is filled, and the JPEG comparison
    // in encodingBySourceName() needs the same pixels on each run.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
// The file closes as f goes out of scope, so the bytes are on disk before a caller passes the
// returned path on.
QString writeSource(const QString &name, const QByteArray &bytes) {
    const QString path = DataRoot::documentsRoot() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}
// Looks by name prefix and for files only. A folder that does not exist gives an empty list, which
// matters because init() removes the temporary folder.
QStringList crops() { return QDir(DataRoot::temporaryRoot()).entryList({"crop_*"}, QDir::Files); }
} // namespace

// Tests the helper without opening a dialog: the interaction set in initTestCase() records each
// request in m_requests and returns m_answer as the user's cut. A test sets m_answer, runs a crop
// to its end with TestKit::wait and then checks the answer, the requests and the files left in the
// temporary folder. The last two tests leave the helper out and drive CropView and CropDialog
// directly.
class TestCropHelper : public QObject {
    Q_OBJECT
    QList<CropHelper::Request> m_requests;
    // The bytes of the cut; no value stands for a dialog closed without one. init() does not reset
    // it, so a test that crops has to set or reset it first.
    std::optional<QByteArray> m_answer;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // Installed once for all tests. The lambda reads m_answer when it is called, so a value
        // set later in a test still counts.
        CropHelper::setInteractionForTests([this](const CropHelper::Request &r) {
            m_requests << r;
            return m_answer;
        });
    }
    // Runs before each test and each data row, so m_requests.size() counts the requests of one
    // row. The language goes back to English each time because chineseTitles() leaves Chinese on
    // and other tests compare English titles and messages.
    void init() {
        TestKit::freshHome();
        QDir(DataRoot::temporaryRoot()).removeRecursively();
        m_requests.clear();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
    }

    // Each result is the cut scaled, up or down, until its first side meets the box, with its
    // proportions kept. The avatar rows fit 512 by 512, the background rows 3840 by 2160.
    void fitted_data() {
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<QSize>("cut");
        QTest::addColumn<QSize>("result");
        QTest::newRow("small avatar") << true << QSize(300, 300) << QSize(512, 512);
        QTest::newRow("large avatar") << true << QSize(2000, 2000) << QSize(512, 512);
        // Both sides meet the box together: 1280 * 3 = 3840 and 720 * 3 = 2160.
        QTest::newRow("window background") << false << QSize(1280, 720) << QSize(3840, 2160);
        // The height is the limit: 2160 / 1000 = 2.16 is less than 3840 / 1000 = 3.84, so both
        // sides become 2160.
        QTest::newRow("square background") << false << QSize(1000, 1000) << QSize(2160, 2160);
        // The width is the limit at 512 / 3, so the height is 2 * 512 / 3 = 341.33, rounded to
        // 341.
        QTest::newRow("odd halves") << true << QSize(3, 2) << QSize(512, 341);
    }
    // The cut comes from m_answer, so the 50 by 50 source has no part in the resulting size. The
    // size given to cropBackground() shows up as the ratio of the request.
    void fitted() {
        QFETCH(bool, avatar);
        QFETCH(QSize, cut);
        QFETCH(QSize, result);
        m_answer = pictureBytes(cut.width(), cut.height());
        const QString src = writeSource(QStringLiteral("pic.jpg"), pictureBytes(50, 50, "JPG"));
        const auto out = TestKit::wait(avatar ? CropHelper::cropAvatar(nullptr, src)
                                              : CropHelper::cropBackground(nullptr, src, QSize(1280, 720)));
        QVERIFY(out.has_value());
        QCOMPARE(QImage(*out).size(), result);
        QCOMPARE(m_requests.size(), 1);
        QCOMPARE(m_requests[0].circle, avatar);
        // QCOMPARE compares doubles with a relative tolerance, so the ratio need not match to the
        // last bit.
        QCOMPARE(m_requests[0].ratio, avatar ? 1.0 : 1280.0 / 720.0);
        QCOMPARE(m_requests[0].title, avatar ? QStringLiteral("Crop Avatar") : QStringLiteral("Crop background image"));
    }

    // A name ending in png, in any case, keeps PNG; the other names here give JPEG with the suffix
    // .jpg, even for x.jpeg. The source bytes are PNG in all rows, so only the name can make the
    // difference.
    void encodingBySourceName_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("capital PNG") << "x.PNG"
                                     << ".png" << QByteArray("png");
        QTest::newRow("jpeg") << "x.jpeg"
                              << ".jpg" << QByteArray("jpeg");
        QTest::newRow("webp") << "x.webp"
                              << ".jpg" << QByteArray("jpeg");
    }
    void encodingBySourceName() {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, format);
        // The file name carries the clock in milliseconds: 1700000000123000 microseconds / 1000
        // gives crop_1700000000123.
        TestKit::clock().setMicros(1700000000123000LL);
        m_answer = pictureBytes(64, 64);
        const QString src = writeSource(source, pictureBytes(8, 8));
        const auto out = TestKit::wait(CropHelper::cropAvatar(nullptr, src));
        QVERIFY(out.has_value());
        QCOMPARE(QFileInfo(*out).fileName(), QStringLiteral("crop_1700000000123") + suffix);
        QCOMPARE(QFileInfo(*out).absolutePath(), QFileInfo(DataRoot::temporaryRoot()).absoluteFilePath());
        // The reader has to recognise the bytes themselves, so the right suffix on the wrong
        // encoding would not pass.
        QImageReader reader(*out);
        QCOMPARE(reader.format(), format);
        if (format == "jpeg") {
            // The same picture encoded at quality 100 gives the same bytes.
            QImage expected(512, 512, QImage::Format_RGB888);
            // One colour stays the same when enlarged, so the reference is filled at the final 512
            // by 512 instead of being scaled up from 64 by 64.
            expected.fill(Qt::darkCyan);
            QByteArray reference;
            QBuffer buffer(&reference);
            buffer.open(QIODevice::WriteOnly);
            expected.save(&buffer, "JPG", 100);
            QFile written(*out);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), reference);
        }
    }

    // Bytes that do not decode still count as a cut and give an answer, unlike the missing value
    // in closedDialogWritesNothing(). They skip the scaling and the encoding.
    void undecodableCutWrittenAsIs() {
        m_answer = QByteArray("not a picture");
        const QString src = writeSource(QStringLiteral("a.png"), pictureBytes(8, 8));
        const auto out = TestKit::wait(CropHelper::cropAvatar(nullptr, src));
        QVERIFY(out.has_value());
        QFile f(*out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("not a picture"));
    }

    // A write that stops short (full disk) is reported and leaves no cut file behind; the cut
    // is smaller than a write buffer, so a buffered write would not see the failure.
    void failedWriteIsReportedAndLeavesNothing() {
        // The failure is told by a toast, which needs a host window to appear in.
        WidgetTestHost host(QSize(400, 300), WidgetTestHost::Navigator::Without);
        m_answer = QByteArray(4000, 'x'); // not a picture: written as it came
        const QByteArray source = pictureBytes(8, 8);
        const QString src = writeSource(QStringLiteral("a.png"), source);
        std::optional<QString> out;
        {
            // The 4000 bytes of the cut pass the limit of 1024, so the write stops partway. The
            // source is written before this block, outside the limit.
            const TestKit::FileSizeLimit limit(1024);
            out = TestKit::wait(CropHelper::cropAvatar(nullptr, src));
        }
        const QString toast = WidgetTestHost::toast();
        QVERIFY(!out.has_value());
        // Only the start is compared, since the rest of the file name depends on the clock.
        QVERIFY2(toast.startsWith("Failed to select image: Cannot write " + DataRoot::temporaryRoot() + "/crop_"),
                 qPrintable(toast));
        // Looks wider than crops(): hidden files and other names count too, so a half-written file
        // under a working name would also be found.
        QCOMPARE(QDir(DataRoot::temporaryRoot()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QFile f(src);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), source);
    }

    // The cut holds the user's picture: it is written for its owner alone.
    void cutIsPrivate() {
        m_answer = pictureBytes(16, 16);
        const QString src = writeSource(QStringLiteral("a.png"), pictureBytes(8, 8));
        const auto out = TestKit::wait(CropHelper::cropAvatar(nullptr, src));
        QVERIFY(out.has_value());
        // Qt reports the access of the current user next to that of the owner. The user bits are
        // masked out, which leaves owner read and write with nothing for group or others.
        QCOMPARE(QFile::permissions(*out) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // The cut stays while its answer is held (the caller copies it) and goes with it, for both
    // kinds of crop; nothing of it stays in the temporary folder.
    void cutGoesWithItsAnswer_data() {
        QTest::addColumn<bool>("avatar");
        QTest::newRow("avatar") << true;
        QTest::newRow("background") << false;
    }
    // Holds the answer, checks the file, then drops the answer and checks that the file went with
    // it.
    void cutGoesWithItsAnswer() {
        QFETCH(bool, avatar);
        m_answer = pictureBytes(16, 16);
        const QString src = writeSource(QStringLiteral("a.jpg"), pictureBytes(8, 8, "JPG"));
        auto out = TestKit::wait(avatar ? CropHelper::cropAvatar(nullptr, src)
                                        : CropHelper::cropBackground(nullptr, src, QSize(800, 600)));
        QVERIFY(out.has_value());
        // A plain copy of the path, needed after the answer is gone. It does not keep the file
        // alive.
        const QString path = *out;
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(crops(), QStringList{QFileInfo(path).fileName()});
        // Dropping the answer is the step that removes the file; no other call cleans up.
        out.reset();
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(crops(), QStringList());
    }

    // At start the crop's own files of an earlier run go, from the temporary root and from the
    // folder earlier versions shared; every other file there stays, a link's target too.
    void leftoversGoAtStart() {
        const QString root = DataRoot::temporaryRoot();
        const QString shared = DataRoot::sharedTemporaryRoot();
        // With an empty root the paths below would start at the root of the file system.
        QVERIFY(!shared.isEmpty());
        const QString outside = writeSource(QStringLiteral("kept.png"), pictureBytes(8, 8));
        // The names that go: crop_, digits only, then .png or .jpg, the two suffixes the helper
        // writes.
        const QStringList own{root + "/crop_1700000000123.png", root + "/crop_5.jpg", shared + "/crop_9.png"};
        // Near misses that must stay: letters in place of the digits, a further suffix after .png,
        // text before crop_, the suffix .jpeg, and a foreign name in the shared folder.
        const QStringList others{root + "/crop_notes.txt", root + "/crop_1.png.part", root + "/mycrop_1.png",
                                 root + "/crop_x.png",     root + "/crop_2.jpeg",     shared + "/other.png"};
        for (const QString &path : own + others) {
            QFile f(path);
            QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
            f.write("x");
        }
        // A folder and a link whose names match the pattern in full. They must stay because they
        // are not plain files, so the name alone does not decide.
        QVERIFY(QDir().mkpath(root + "/crop_7.png"));
        QVERIFY(QFile::link(outside, root + "/crop_8.png"));
        // Other features may have queued warm-ups already, so the test counts from here and takes
        // the last entry as its own.
        const size_t before = StartupHooks::idleWarmups().size();
        CropHelper::registerFeature();
        QCOMPARE(StartupHooks::idleWarmups().size(), before + 1);
        // Registering only queues the removal; it is run by hand here and then taken off, so that
        // the list is left as it was found.
        StartupHooks::idleWarmups().back()();
        StartupHooks::idleWarmups().pop_back();
        for (const QString &path : own) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : others) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QVERIFY(QFileInfo(root + "/crop_7.png").isDir());
        QVERIFY(QFileInfo(root + "/crop_8.png").isSymLink());
        QVERIFY(QFileInfo(outside).isFile());
        // init() clears the temporary root but not the shared folder, so the file left there is
        // removed by hand.
        QFile::remove(shared + "/other.png");
    }

    // The source is readable, so the missing answer comes from the closed dialog alone.
    void closedDialogWritesNothing() {
        m_answer.reset();
        const QString src = writeSource(QStringLiteral("a.png"), pictureBytes(8, 8));
        QVERIFY(!TestKit::wait(CropHelper::cropAvatar(nullptr, src)).has_value());
        QVERIFY(crops().isEmpty());
    }

    // A cut is ready in m_answer, so only the missing source can stop the crop. The empty
    // m_requests shows that the source is read before the user is asked.
    void unreadableSourceAnswersNothing() {
        m_answer = pictureBytes(8, 8);
        QVERIFY(!TestKit::wait(CropHelper::cropAvatar(nullptr, DataRoot::documentsRoot() + "/missing.png")).has_value());
        QVERIFY(m_requests.isEmpty());
        QVERIFY(crops().isEmpty());
    }

    // The replaced interaction records a request before it answers, so the titles can be checked
    // although both dialogs count as closed.
    void chineseTitles() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        m_answer.reset();
        const QString src = writeSource(QStringLiteral("a.png"), pictureBytes(8, 8));
        TestKit::wait(CropHelper::cropAvatar(nullptr, src));
        TestKit::wait(CropHelper::cropBackground(nullptr, src, QSize(800, 600)));
        QCOMPARE(m_requests.size(), 2);
        QCOMPARE(m_requests[0].title, QStringLiteral("裁剪头像"));
        QCOMPARE(m_requests[1].title, QStringLiteral("裁剪背景图片"));
    }

    void viewCutsInSourcePixels() {
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::red);
        CropView view(image, 1.0, true);
        view.resize(400, 400);
        // The largest square in a 1000 by 500 picture has sides of 500 and is centred, so its left
        // is (1000 - 500) / 2 = 250. The view's own 400 by 400 does not enter the result.
        QCOMPARE(view.cutRect(), QRect(250, 0, 500, 500));
        view.setZoom(2.0);
        // At twice the zoom the frame covers half as much of the picture each way: 500 / 2 = 250.
        QCOMPARE(view.cutRect().size(), QSize(250, 250));
        view.panBy(QPointF(10000, 10000)); // pulled to the picture's top left corner
        QCOMPARE(view.cutRect().topLeft(), QPoint(0, 0));
        // A zoom above the limit is cut down to the maximum, not ignored; otherwise it would still
        // be 2.0.
        view.setZoom(100);
        QCOMPARE(view.zoom(), CropView::kMaxZoom);
        // The picture is 2:1 and so wider than 16:9: the full height is used and the width follows
        // from it.
        CropView wide(image, 16.0 / 9.0, false);
        wide.resize(800, 600);
        const QRect r = wide.cutRect();
        QCOMPARE(r.height(), 500);
        QCOMPARE(r.width(), 889); // 888.9 rounded
    }

    // Ctrl+S accepts the dialog. keyClick delivers the key at once, so the result can be read on
    // the next line. The cut is in source pixels: the largest square in 300 by 200 is 200 by 200.
    void dialogSavesTheCut() {
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::blue);
        CropDialog dialog(image, QStringLiteral("Crop Avatar"), 1.0, true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(dialog.result(), QDialog::Accepted);
        QCOMPARE(dialog.cut().size(), QSize(200, 200));
    }
};

KOVRA_TEST_MAIN(TestCropHelper)
#include "tst_crop_helper.moc"
