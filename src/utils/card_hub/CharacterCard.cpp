/*
 * Checks one card from a hub's JSON, keeps the fields in use and derives addresses from them.
 * fromJson is the gate: it throws CardHubError at the first broken rule, so a card it returns has
 * its texts and well-formed resource lists. The address methods resolve paths against the hub
 * address stored in the card, and handOverMap puts the results into one JSON object for the
 * receiver.
 */
#include "utils/card_hub/CharacterCard.h"

#include "core/OutsideName.h"
#include "l10n/L.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

// The message is held twice: as UTF-8 for what() and as the QString it came from.
CardHubError::CardHubError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

namespace {

// All of these must be present as text, though empty text passes. fileName and fileType are
// checked and not kept; uploadTime is checked as a date and not kept either.
constexpr const char *kTextFields[] = {"id",         "name",   "fileName", "filePath",    "coverPath",  "fileType",
                                       "uploadTime", "gender", "intro",    "description", "personality"};
// fromJson picks these by index, so a change of order here would put lists into the wrong fields.
constexpr const char *kResourceKeys[] = {"stories", "eventBooks", "knowledgeBases", "promptInjections"};

QString textField(const Json &card, const char *key) {
    const auto it = card.find(key);
    if (it == card.end() || !it->is_string())
        throw CardHubError(L("角色卡字段缺失或不是文本: ", "Card field missing or not text: ") + QLatin1String(key));
    return toQString(it->get_ref<const std::string &>());
}

// A date or date-time as ISO-8601 writes it: "2024-03-05", "2024-03-05T09:07", with seconds,
// a fraction, "Z" or an offset, "T" or a blank between date and time, and the basic forms
// without separators.
bool isIsoDateTime(const QString &text) {
    // The groups are year, month, day, hour, minute and second. As the separators are optional,
    // "20240305" matches too: the year first tries six digits and backs off to four so that month
    // and day find theirs.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,]\d+)?)?)?\s?(?:Z|z|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return false;
    // The pattern checks digits only; "2024-02-30" matches it and is rejected here, as no such day
    // exists.
    if (!QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid()) return false;
    // Without an hour the text is a plain date, and there is no time left to check.
    if (m.capturedLength(4) == 0) return true;
    const int hour = m.captured(4).toInt();
    const int minute = m.capturedLength(5) ? m.captured(5).toInt() : 0;
    const int second = m.capturedLength(6) ? m.captured(6).toInt() : 0;
    // 24:00 and a leap second roll over, as the usual parsers do.
    return hour <= 24 && minute <= 59 && second <= 60;
}

// Absent and null both give nullopt, while an empty list is kept as a list. handOverMap preserves
// the difference: it leaves out the key for the first and writes [] for the second.
std::optional<Json> resourceList(const Json &card, const char *key) {
    const auto it = card.find(key);
    if (it == card.end() || it->is_null()) return std::nullopt;
    if (!it->is_array())
        throw CardHubError(L("资源列表不是列表: ", "Resource list is not a list: ") + QLatin1String(key));
    for (const Json &element : *it)
        if (!element.is_object())
            throw CardHubError(L("资源不是对象: ", "Resource is not an object: ") + QLatin1String(key));
    return *it;
}

QString joined(const QString &base, const QString &path) {
    return path.startsWith(QLatin1String("http")) ? path : base + QLatin1Char('/') + path;
}

} // namespace

CharacterCard CharacterCard::fromJson(const Json &card, const QString &hubUrl) {
    if (!card.is_object()) throw CardHubError(L("角色卡不是对象", "Card is not an object"));
    // Every text field is checked before any is read, so the first broken one is named.
    for (const char *key : kTextFields) {
        const auto it = card.find(key);
        if (it == card.end() || !it->is_string())
            throw CardHubError(L("角色卡字段缺失或不是文本: ", "Card field missing or not text: ") + QLatin1String(key));
    }
    CharacterCard out;
    out.id = textField(card, "id");
    // The name is the one text that passes through cleanOutsideName; nameLower below is made from
    // the cleaned form, so the two agree.
    out.name = cleanOutsideName(textField(card, "name"));
    out.filePath = textField(card, "filePath");
    out.coverPath = textField(card, "coverPath");
    out.gender = textField(card, "gender");
    out.intro = textField(card, "intro");
    out.description = textField(card, "description");
    out.personality = textField(card, "personality");
    if (const QString uploaded = textField(card, "uploadTime"); !isIsoDateTime(uploaded))
        throw CardHubError(L("上传时间不是日期: ", "Upload time is not a date: ") + uploaded.left(64));
    out.stories = resourceList(card, kResourceKeys[0]);
    out.eventBooks = resourceList(card, kResourceKeys[1]);
    out.knowledgeBases = resourceList(card, kResourceKeys[2]);
    out.promptInjections = resourceList(card, kResourceKeys[3]);
    out.url = hubUrl;
    out.nameLower = out.name.toLower();
    out.genderLower = out.gender.toLower();
    return out;
}

QString CharacterCard::imageUrl() const { return joined(url, filePath); }

// An empty coverPath must not reach joined, which would return the hub address with a "/" as if it
// were a picture. pictureUrl falls back to the main image in that case.
QString CharacterCard::coverUrl() const { return coverPath.isEmpty() ? QString() : joined(url, coverPath); }

QString CharacterCard::pictureUrl() const { return coverPath.isEmpty() ? imageUrl() : coverUrl(); }

bool CharacterCard::hasStories() const { return stories && !stories->empty(); }

// Makes relative `path` values absolute in a copy and leaves the card's own list as it was. With
// base "hub" or "hub/", the path "a/b.json" becomes "hub/a/b.json". Elements without a text path,
// or whose path begins with "http", are copied unchanged.
Json CharacterCard::patchResourceList(const Json &list, const QString &base) {
    if (!list.is_array()) return list;
    Json out = Json::array();
    for (const Json &element : list) {
        const auto path = element.is_object() ? element.find("path") : element.end();
        // The object test comes first, so `path` is not compared or dereferenced for an element
        // that is no object.
        if (!element.is_object() || path == element.end() || !path->is_string() ||
            path->get_ref<const std::string &>().starts_with("http")) {
            out.push_back(element);
            continue;
        }
        Json copy = element;
        const QString relative = toQString(path->get_ref<const std::string &>());
        copy["path"] = fromQString(base.endsWith(QLatin1Char('/')) ? base + relative
                                                                   : base + QLatin1Char('/') + relative);
        out.push_back(std::move(copy));
    }
    return out;
}

Json CharacterCard::handOverMap() const {
    Json map = Json::object();
    map["name"] = fromQString(name);
    map["gender"] = fromQString(gender);
    map["intro"] = fromQString(intro);
    map["description"] = fromQString(description);
    map["personality"] = fromQString(personality);
    map["coverUrl"] = fromQString(coverUrl());
    map["imageUrl"] = fromQString(imageUrl());
    // filePath goes over as the hub wrote it, next to imageUrl, which holds the same path
    // resolved.
    map["filePath"] = fromQString(filePath);
    const std::pair<const char *, const std::optional<Json> *> lists[] = {{"stories", &stories},
                                                                          {"eventBooks", &eventBooks},
                                                                          {"knowledgeBases", &knowledgeBases},
                                                                          {"promptInjections", &promptInjections}};
    for (const auto &[key, list] : lists)
        if (*list) map[key] = patchResourceList(**list, url);
    return map;
}
