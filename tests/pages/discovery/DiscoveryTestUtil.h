/*
 * Builds the cards, catalogues and pictures that discovery tests put behind a fake HTTP server. A
 * test makes cards, wraps them in a catalogue, serves that as a hub's cards.json and then names
 * the hub through useHubs. Pictures are drawn on the spot, so the tests need no image files.
 */
#pragma once
// Hub cards and catalogues for the Discovery tab's tests, and pictures served as PNG.
#include "../../services/card_hub/CardHubTestUtil.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace DiscoveryTest {

inline Json card(const QString &id, const QString &name, const QString &gender = QStringLiteral("Female"),
                 const QString &intro = QStringLiteral("A traveller from the north."), bool stories = false) {
    Json c = CardHubTest::card(id, name, gender, intro);
    // Without stories the card stays just as the base helper made it; a test that wants an empty
    // list has to set one itself.
    if (stories) {
        Json s = Json::object();
        s["name"] = "First story";
        s["path"] = "s1.json";
        c["stories"] = Json::array({s});
    }
    return c;
}

using CardHubTest::catalogue;
using CardHubTest::useHubs;

// A picture with a gradient and a mark, as PNG bytes.
inline QByteArray png(QColor colour, QSize size = QSize(300, 400)) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, colour);
    g.setColorAt(1, colour.darker(250));
    p.fillRect(image.rect(), g);
    p.setBrush(colour.lighter(160));
    // Both radii come from the width, so the mark is a circle: at 300 by 400 it is centred on
    // (150, 133) with a radius of 60.
    p.drawEllipse(QPoint(size.width() / 2, size.height() / 3), size.width() / 5, size.width() / 5);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline void servePictures(TestKit::FakeHttpServer &server, const QString &prefix) {
    const QColor colours[] = {QColor(200, 90, 60), QColor(60, 120, 200), QColor(80, 170, 100), QColor(170, 90, 190)};
    for (int i = 0; i < 4; ++i)
        server.on("GET", prefix + QStringLiteral("/c%1.png").arg(i),
                  TestKit::Response::text(png(colours[i]), 200, "image/png"));
    // Answers other paths below the prefix, such as /a/1.png, with plain grey. A catalogue at
    // /a/cards.json is served beside it, so the tests count on an exact route winning over this
    // one.
    server.onPrefix("GET", prefix + QStringLiteral("/"),
                    TestKit::Response::text(png(QColor(120, 120, 120)), 200, "image/png"));
}

} // namespace DiscoveryTest
