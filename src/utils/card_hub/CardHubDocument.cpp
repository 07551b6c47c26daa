/*
 * Reads one hub's reply into shared, immutable cards. The checks run from the outside in: blank
 * body, declared type, parse, object, then the card list. Version trouble becomes a note in the
 * result, while a broken document or card throws and yields no cards from this reply.
 */
#include "utils/card_hub/CardHubDocument.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"

namespace CardHubDocument {

bool isJsonContentType(QByteArrayView contentType) {
    QByteArray type = contentType.toByteArray();
    // Parameters go first, so "Application/JSON; charset=utf-8" is compared as "application/json".
    if (const qsizetype semicolon = type.indexOf(';'); semicolon >= 0) type.truncate(semicolon);
    type = type.trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

namespace {

// Both `version` and `build` present: a text version and an integer build (or a text holding one).
void checkVersion(const Json &document, Result &out) {
    const auto version = document.find("version");
    const auto build = document.find("build");
    // If either key is absent there is nothing to check, and neither a build nor a note is set.
    if (version == document.end() || build == document.end()) return;
    if (!version->is_string()) {
        out.versionNote = QStringLiteral("catalogue version is not text");
        return;
    }
    if (build->is_number_integer()) {
        out.build = build->get<qint64>();
    } else if (build->is_string()) {
        bool ok = false;
        // " 42 " is read as 42; "4.2" fails the conversion and leaves build unset with a note.
        const qint64 number = toQString(build->get_ref<const std::string &>()).trimmed().toLongLong(&ok);
        if (ok) out.build = number;
        else out.versionNote = QStringLiteral("catalogue build is not a number");
    } else {
        out.versionNote = QStringLiteral("catalogue build is neither integer nor text");
    }
}

} // namespace

Result read(QByteArrayView body, bool declaredJson, bool firstHub, const QString &hubUrl, qint64 maxBytes) {
    Result out;
    // This stands before the type check, so a blank reply is an empty result and no failure,
    // whatever type was declared.
    if (body.trimmed().isEmpty()) return out;
    if (!declaredJson) throw CardHubError(L("回复不是 JSON", "The reply is not JSON"));
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(body, maxBytes, &error);
    if (!parsed) throw CardHubError(L("cards.json 无法解析: ", "cards.json does not parse: ") + error);
    if (!parsed->is_object()) throw CardHubError(L("cards.json 不是对象", "cards.json is not an object"));
    if (firstHub) checkVersion(*parsed, out);
    const auto cards = parsed->find("cards");
    if (cards == parsed->end() || cards->is_null()) return out;
    if (!cards->is_array()) throw CardHubError(L("cards 不是列表", "cards is not a list"));
    out.cards.reserve(cards->size());
    for (const Json &card : *cards)
        out.cards.push_back(std::make_shared<const CharacterCard>(CharacterCard::fromJson(card, hubUrl)));
    // Also true for an empty list, which sets "no cards" apart from a reply without `cards`.
    out.hasCards = true;
    return out;
}

} // namespace CardHubDocument
