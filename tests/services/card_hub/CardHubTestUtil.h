/*
 * Builds the JSON that the card hub's tests serve and store. Cards are wrapped into a catalogue
 * body for the fake server to answer with, and the server's addresses are written to the
 * preferences, where the catalogue under test looks for its hubs.
 */
#pragma once
// Hub cards, catalogues and the hub list for the card hub's tests.
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "platform/Preferences.h"

#include <QStringList>
#include <vector>

namespace CardHubTest {

// A card that loads as it stands; tests for broken cards remove or overwrite one key.
inline Json card(const QString &id, const QString &name, const QString &gender = QStringLiteral("Female"),
                 const QString &intro = QStringLiteral("intro")) {
    Json c = Json::object();
    c["id"] = fromQString(id);
    c["name"] = fromQString(name);
    c["fileName"] = fromQString(id + ".png");
    c["filePath"] = fromQString(id + ".png");
    c["coverPath"] = "";
    c["fileType"] = "image/png";
    c["uploadTime"] = "2024-03-05T09:07:00Z";
    c["gender"] = fromQString(gender);
    c["intro"] = fromQString(intro);
    c["description"] = "description";
    c["personality"] = "personality";
    return c;
}

inline QByteArray catalogue(const std::vector<Json> &cards, const Json &extra = Json::object()) {
    // Extra keys, such as a build, stand beside the cards; a "cards" key among them is replaced.
    Json doc = extra.is_object() ? extra : Json::object();
    doc["cards"] = Json::array();
    for (const Json &c : cards) doc["cards"].push_back(c);
    return QByteArray::fromStdString(doc.dump());
}

// Stores `home_api_urls` with one hub per path of the server, in that order.
inline void useHubs(const TestKit::FakeHttpServer &server, const QStringList &paths) {
    Json list = Json::array();
    int order = 0;
    for (const QString &p : paths) {
        Json e = Json::object();
        e["id"] = std::to_string(order);
        e["url"] = fromQString(server.url(p).toString());
        // Raised only after the id has used it, so id and order agree.
        e["order"] = order++;
        list.push_back(e);
    }
    Preferences::instance().setString(QStringLiteral("home_api_urls"), dumpJson(list));
}

} // namespace CardHubTest
