#pragma once
// One card of a card hub's catalogue (`cards.json`), as read once from its entry and never
// changed afterwards, with the addresses derived from it and the map handed to the detail
// page. Card texts come from outside: they are shown as plain text only.
#include "core/Json.h"

#include <QString>
#include <optional>
#include <stdexcept>

// A card entry or hub document that breaks the catalogue's rules. what() is the UTF-8 message.
class CardHubError : public std::runtime_error {
public:
    explicit CardHubError(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

struct CharacterCard {
    QString id;
    QString name;
    QString filePath;
    QString coverPath;
    QString gender;
    QString intro;
    QString description;
    QString personality;
    // The base address of the hub that served the card, exactly as configured.
    QString url;
    // The resource lists (arrays of objects, in file order); none when the key was absent or null.
    std::optional<Json> stories;
    std::optional<Json> eventBooks;
    std::optional<Json> knowledgeBases;
    std::optional<Json> promptInjections;
    // The name in lower case, for the search.
    QString nameLower;
    // The gender in lower case ("male", "female", "other" or anything else).
    QString genderLower;

    // Reads one card object of a hub whose base is `hubUrl`. Throws CardHubError when a text
    // field (id, name, fileName, filePath, coverPath, fileType, uploadTime, gender, intro,
    // description, personality) is missing or not text, when `uploadTime` is no ISO-8601 date
    // or date-time, or when a resource list is neither absent, null nor a list of objects.
    static CharacterCard fromJson(const Json &card, const QString &hubUrl);

    // `filePath` when it begins with "http" (case-sensitive), else url + "/" + filePath.
    QString imageUrl() const;
    // "" without a cover; else `coverPath` when it begins with "http", else url + "/" + coverPath.
    QString coverUrl() const;
    // The grid's and detail page's picture: the cover when there is one, else the card picture.
    QString pictureUrl() const;
    // True when the card carries at least one story.
    bool hasStories() const;

    // Resource paths made absolute against a hub base: an element without a text `path`, or
    // whose `path` begins with "http", is kept; any other gets base + path when the base ends
    // with "/", else base + "/" + path. The given list is not changed.
    static Json patchResourceList(const Json &list, const QString &base);

    // The detail page's argument: name, gender, intro, description, personality, coverUrl,
    // imageUrl, filePath (as served) and the four resource lists patched against the card's
    // hub (absent when the card has none).
    Json handOverMap() const;
};
