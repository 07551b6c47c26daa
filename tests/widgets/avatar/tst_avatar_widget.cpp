// Avatars: every kind of reference, the icon for whatever cannot be shown, inline pictures
// decoded once per text, network pictures with a ring while loading; stacked avatars' boxes,
// order and story documents.

#include "TestKit.h"
#include "http/FakeHttpServer.h"
#include "utils/files/PathUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/avatar/StackedAvatars.h"
#include "widgets/images/ImageCache.h"

#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <cstdlib>
#include <memory>

namespace {
// Builds small one-colour PNGs in memory and feeds them to avatar widgets as data URLs, files and
// HTTP replies, so that a colour read back tells which picture is shown. Most checks read the
// widget's state straight after construction or setAvatar; the network test waits for loading to
// end. The painting test renders the widget and compares pixels. Stacked avatars are built from a
// role list or a story text and checked for box, count and order.
QByteArray png(const QColor &color, int side = 16) {
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}
QString dataUrl(const QColor &color) {
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png(color).toBase64());
}
// Reads the picture the widget holds, not what it paints, so neither the round clip nor a shadow
// plays a part.
QColor centre(const AvatarWidget &w) {
    const QImage p = w.picture();
    return p.pixelColor(p.width() / 2, p.height() / 2);
}
} // namespace

class TestAvatarWidget : public QObject {
    Q_OBJECT

    QString m_home;

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // files or decoded pictures left by another.
    void init() {
        m_home = TestKit::freshHome();
        PathUtils::init();
        ImageCache::clear();
    }

    void references_data() {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("icon");
        QTest::addColumn<int>("source");
        QTest::newRow("empty") << QString() << true << int(AvatarWidget::Source::Icon);
        QTest::newRow("rel file") << QStringLiteral("rel://a/b.png") << false << int(AvatarWidget::Source::File);
        // Source and icon are separate answers: a missing file still counts as File, and only the
        // icon shows that nothing could be loaded.
        QTest::newRow("rel missing") << QStringLiteral("rel://a/missing.png") << true << int(AvatarWidget::Source::File);
        QTest::newRow("data url") << dataUrl(Qt::red) << false << int(AvatarWidget::Source::Inline);
        QTest::newRow("data url, empty payload")
            << QStringLiteral("data:image/png;base64,") << true << int(AvatarWidget::Source::Inline);
        // The start of the text decides the kind, so a data image that cannot be decoded stays
        // Inline and is not tried as an address.
        QTest::newRow("data image without base64,")
            << QStringLiteral("data:image/png,abcd") << true << int(AvatarWidget::Source::Inline);
        QTest::newRow("bad base64") << QStringLiteral("data:image/png;base64,@@@@") << true
                                    << int(AvatarWidget::Source::Inline);
        QTest::newRow("raw base64 is an address")
            << QString::fromLatin1(png(Qt::red).toBase64()) << true << int(AvatarWidget::Source::Network);
        // Falls to Network like any text of no other kind, yet shows the icon at once, since the
        // test also expects that nothing is loading.
        QTest::newRow("other scheme") << QStringLiteral("ftp://h/a.png") << true << int(AvatarWidget::Source::Network);
    }
    void references() {
        QFETCH(QString, avatar);
        QFETCH(bool, icon);
        QFETCH(int, source);
        // QImage::save does not create directories, so the folder has to exist first.
        QDir().mkpath(m_home + QStringLiteral("/a"));
        QImage(8, 8, QImage::Format_ARGB32).save(m_home + QStringLiteral("/a/b.png"));
        AvatarWidget w(avatar, 40);
        QCOMPARE(int(w.source()), source);
        QCOMPARE(w.showsIcon(), icon);
        // Holds for the icon rows too: a reference that cannot be shown still leaves something to
        // paint.
        QVERIFY(!w.picture().isNull());
        QVERIFY(!w.isLoading());
    }

    // The painted avatar: the picture inside its circle (placed within the shadow's margins),
    // nothing outside it, and a new picture painted after a new reference.
    void paintsPictureInCircle_data() {
        QTest::addColumn<bool>("shadow");
        QTest::newRow("plain") << false;
        QTest::newRow("shadow") << true;
    }
    void paintsPictureInCircle() {
        QFETCH(bool, shadow);
        AvatarWidget w(dataUrl(Qt::red), 40, false, shadow);
        const QMargins m = AvatarWidget::shadowMargins(shadow);
        // Half of the 40-pixel side, moved by the margins, is the circle's centre in widget
        // coordinates.
        const QPoint centrePx(m.left() + 20, m.top() + 20);
        auto shot = [&w] {
            QImage img(w.size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            // DrawChildren alone leaves out the window background, which would otherwise fill the
            // transparent corners that the checks below rely on.
            w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
            return img;
        };
        QImage img = shot();
        QCOMPARE(img.pixelColor(centrePx), QColor(Qt::red));
        // The circle's own corner stays clear of the picture.
        QVERIFY(img.pixelColor(m.left() + 1, m.top() + 1).red() < 128);
        // Its edge is the circle's: the reference is the picture drawn through a round clip.
        QImage reference(w.size(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            // The inner block ends the painter before the reference is read.
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addEllipse(QRectF(m.left(), m.top(), 40, 40));
            p.setClipPath(clip);
            p.fillRect(reference.rect(), Qt::red);
        }
        // Under a shadow only the circle's inside compares (its edge falls on the shadow).
        for (int y = m.top(); y < m.top() + 40; ++y)
            for (int x = m.left(); x < m.left() + 40; ++x) {
                const QRgb a = img.pixel(x, y), b = reference.pixel(x, y);
                const QByteArray at = QByteArray::number(x) + ',' + QByteArray::number(y);
                // Skips edge pixels and those outside the circle, where the reference is not
                // opaque. Pixel (0, 0) of the box, for example, has alpha 0 there and is compared
                // only in the plain row.
                if (shadow && qAlpha(b) < 255) continue;
                // A difference of 2 out of 255 allows for rounding in antialiasing; the message
                // gives the pixel as "x,y".
                QVERIFY2(std::abs(qAlpha(a) - qAlpha(b)) <= 2 && std::abs(qRed(a) - qRed(b)) <= 2, at.constData());
            }
        // No event loop runs before the next shot, so the new picture must be ready when setAvatar
        // returns.
        w.setAvatar(dataUrl(Qt::blue));
        QCOMPARE(shot().pixelColor(centrePx), QColor(Qt::blue));
    }

    void inlineDecodedOncePerText() {
        const QString red = dataUrl(Qt::red);
        // Only differences from this value are compared, so decodes made earlier do not matter.
        const int before = ImageCache::decodeCount();
        AvatarWidget w(red, 50);
        QCOMPARE(ImageCache::decodeCount(), before + 1);
        const QImage *cached = w.cachedInlineImage();
        QVERIFY(cached);
        for (int i = 0; i < 3; ++i) w.setAvatar(red);
        QCOMPARE(ImageCache::decodeCount(), before + 1);
        // The same address, not just equal pixels, shows that setting the same text again kept the
        // cached image.
        QCOMPARE(w.cachedInlineImage(), cached);
        QCOMPARE(centre(w), QColor(Qt::red));
        // A list of many avatars with the same picture decodes nothing more.
        AvatarWidget other(red, 50);
        // The second widget has the same text, so the count stays at before + 1; the blue text
        // below is new and brings it to before + 2.
        QCOMPARE(ImageCache::decodeCount(), before + 1);
        w.setAvatar(dataUrl(Qt::blue));
        QCOMPARE(ImageCache::decodeCount(), before + 2);
        QCOMPARE(centre(w), QColor(Qt::blue));
    }

    void networkPicture() {
        // Declared before the widgets, so it is destroyed after them and outlives their requests.
        TestKit::FakeHttpServer server;
        QVERIFY(server.start());
        server.on("GET", QStringLiteral("/a.png"),
                  TestKit::Response::text(png(Qt::green), 200, "image/png").delayed(150));
        server.on("GET", QStringLiteral("/gone.png"), TestKit::Response::withStatus(404));
        AvatarWidget w(server.url(QStringLiteral("/a.png")).toString(), 40);
        // No events have been processed since construction, so the reply cannot have arrived yet.
        QVERIFY(w.isLoading());
        QVERIFY(TestKit::waitFor([&] { return !w.isLoading(); }));
        QVERIFY(!w.showsIcon());
        QCOMPARE(centre(w), QColor(Qt::green));
        AvatarWidget gone(server.url(QStringLiteral("/gone.png")).toString(), 40);
        QVERIFY(gone.isLoading());
        // A 404 must end the loading state as well, or the ring would turn for good; the icon then
        // takes over.
        QVERIFY(TestKit::waitFor([&] { return !gone.isLoading(); }));
        QVERIFY(gone.showsIcon());
    }

    void stacked_data() {
        QTest::addColumn<int>("roles");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QSizeF>("box");
        // Five roles are cut to the limit of 3. The width is 36 for one avatar plus two steps of
        // 32 * (1 - 0.65) = 11.2, which gives 58.4. With no avatars the box falls back to the
        // plain size of 32.
        QTest::newRow("five") << 5 << 3 << QSizeF(58.4, 36);
        QTest::newRow("one") << 1 << 1 << QSizeF(36, 36);
        QTest::newRow("none") << 0 << 0 << QSizeF(32, 32);
    }
    void stacked() {
        QFETCH(int, roles);
        QFETCH(int, pictures);
        QFETCH(QSizeF, box);
        Json list = Json::array();
        for (int i = 0; i < roles; ++i) list.push_back({{"avatar", fromQString(dataUrl(Qt::red))}});
        StackedAvatars s(list, std::nullopt, 32, 0.65, 3);
        QCOMPARE(s.avatars().size(), pictures);
        // The width comes from fractions such as 0.65 that binary floating point cannot hold
        // exactly, hence the tolerance.
        QVERIFY(std::abs(s.boxSize().width() - box.width()) < 1e-9);
        QCOMPARE(s.boxSize().height(), box.height());
    }

    void storyMainRoleLeftmostOnTop() {
        // Three roles give two avatars: the one with an empty base64 is dropped, and the blue one,
        // listed last but marked ismain, moves to the front.
        const QString story = QStringLiteral(R"({"roles":[{"avatar":"%1"},{"base64":""},{"base64":"%2","ismain":true}]})")
                                  .arg(dataUrl(Qt::red), dataUrl(Qt::blue));
        StackedAvatars s(std::nullopt, story, 32, 0.5, 3);
        QCOMPARE(s.avatars().size(), 2);
        QCOMPARE(centre(*s.avatars()[0]), QColor(Qt::blue));
        // Leftmost and above the second.
        QWidget *first = s.avatars()[0]->parentWidget();
        // Position and stacking belong to the parent widget around each avatar, so those are
        // compared.
        QWidget *second = s.avatars()[1]->parentWidget();
        QVERIFY(first->x() < second->x());
        // Qt paints siblings in the order of children(), so the later index lies on top.
        QVERIFY(s.children().indexOf(first) > s.children().indexOf(second));
        // Text that does not parse must not throw; it gives the same empty 32 by 32 box as a list
        // without roles.
        StackedAvatars bad(std::nullopt, QStringLiteral("{not json"), 32, 0.5, 3);
        QCOMPARE(bad.avatars().size(), 0);
        QCOMPARE(bad.boxSize(), QSizeF(32, 32));
    }
};

KOVRA_TEST_MAIN(TestAvatarWidget)
#include "tst_avatar_widget.moc"
