/*
 * Maps cards to role fields and back. Reading first settles the card's shape, which decides the
 * object the fields come from, then takes the text fields through one checked getter; a wrong type
 * or a text past the bounds ends the read with CardFormatError, so no partly filled record is
 * returned. Writing goes the other way and produces the V2 shape that the reading half recognises.
 */
#include "utils/cards/CardReader.h"

#include "core/OutsideName.h"
#include "l10n/L.h"

#include <QLocale>

CardFormatError::CardFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace CardReader {

namespace {

bool hasSpec(const Json &card, const char *spec) {
    const auto it = card.find("spec");
    return it != card.end() && it->is_string() && it->get_ref<const std::string &>() == spec;
}

// A string is taken as it is, without quotes; another value becomes compact JSON, so the number 5
// gives "5". The replace handler substitutes broken UTF-8, where the default one would throw.
QString textForm(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    return toQString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Items that are not text are kept in their text form instead of being refused: ["Hi", 5] gives
// "Hi|||5".
QString greetingsText(const Json &fields) {
    const auto it = fields.find("alternate_greetings");
    if (it == fields.end() || it->is_null()) return {};
    if (!it->is_array()) return textForm(*it);
    QStringList parts;
    for (const Json &item : *it) parts << textForm(item);
    return parts.join(QLatin1String(kGreetingSeparator));
}

} // namespace

QString fieldNotText(const QString &key) {
    return L("角色卡字段 ", "Card field ") + key + L(" 不是文本", " is not text");
}

QString fieldNotList(const QString &key) {
    return L("角色卡字段 ", "Card field ") + key + L(" 不是列表", " is not a list");
}

QString fieldNotObject(const QString &key) {
    return L("角色卡字段 ", "Card field ") + key + L(" 不是对象", " is not an object");
}

QString notAnObject() { return L("角色卡不是 JSON 对象", "Card is not a JSON object"); }

QString fieldTooLong(const QString &key) {
    // The locale is fixed so that the number reads 1,000,000 in both languages.
    const QString limit = QLocale(QLocale::English).toString(kMaxFieldChars);
    return L("角色卡字段 ", "Card field ") + key +
           L(" 过长（超过 %1 个字符）", " is too long (more than %1 characters)").arg(limit);
}

QString tooManyGreetings() {
    return L("角色卡的备选问候语过多（超过 %1 条）", "Card has too many alternate greetings (more than %1)")
        .arg(kMaxGreetings);
}

void checkGreetings(const QString &joined) {
    // The length, separators included, is checked first, which also limits the work of the split
    // below.
    if (joined.size() > kMaxFieldChars) throw CardFormatError(fieldTooLong(QStringLiteral("alternate_greetings")));
    // Counted as the role editor splits them; the count stops past the bound.
    const bool byMarker = joined.contains(QLatin1String(kGreetingSeparator));
    // A single marker anywhere turns off splitting by line: "a|||b\nc" counts as two greetings,
    // while "a\nb\n\nc" counts as three because blank parts are skipped.
    const QString separator = byMarker ? QString::fromLatin1(kGreetingSeparator) : QStringLiteral("\n");
    qsizetype count = 0;
    for (const QStringView part : QStringView(joined).split(separator)) {
        if (!part.trimmed().isEmpty() && ++count > kMaxGreetings) throw CardFormatError(tooManyGreetings());
    }
}

Shape shapeOf(const Json &card) {
    if (!card.is_object()) return Shape::None;
    // The spec is tested before the flat form, so a V2 card that also has name and description at
    // the top level is still read from data. For V1 the two keys need only exist, even as null.
    if (hasSpec(card, "chara_card_v2")) return Shape::V2;
    if (hasSpec(card, "chara_card_v3")) return Shape::V3;
    if (card.contains("name") && card.contains("description")) return Shape::V1;
    return Shape::None;
}

// The pointer leads into the given card, so it is valid only while that card lives unchanged.
const Json *fieldsOf(const Json &card) {
    switch (shapeOf(card)) {
    case Shape::V2:
    case Shape::V3: {
        const auto it = card.find("data");
        return it != card.end() && it->is_object() ? &*it : nullptr;
    }
    case Shape::V1: return &card;
    case Shape::None: break;
    }
    return nullptr;
}

QString textField(const Json &fields, const char *key) {
    const auto it = fields.find(key);
    if (it == fields.end() || it->is_null()) return {};
    if (!it->is_string()) throw CardFormatError(fieldNotText(QString::fromLatin1(key)));
    // UTF-8 takes at least one byte a unit: a short text is not converted to be measured.
    const std::string &text = it->get_ref<const std::string &>();
    // Only a text with more bytes than the bound needs measuring: 600,000 Chinese characters of
    // three bytes each make 1,800,000 bytes but 600,000 units, and pass.
    if (qsizetype(text.size()) > kMaxFieldChars) {
        QString converted = toQString(text);
        if (converted.size() > kMaxFieldChars) throw CardFormatError(fieldTooLong(QString::fromLatin1(key)));
        return converted;
    }
    return toQString(text);
}

Json roleFields(const Json &card) {
    if (!card.is_object()) throw CardFormatError(notAnObject());
    // When no fields object is found, reading goes on against this empty one, so an object of
    // unknown shape gives empty fields and no error.
    static const Json kEmpty = Json::object();
    const Json *found = fieldsOf(card);
    const Json &f = found ? *found : kEmpty;
    Json out = Json::object();
    const auto put = [&out](const char *key, const QString &value) { out[key] = fromQString(value); };
    put("name", cleanOutsideName(textField(f, "name")));
    put("desp", textField(f, "description"));
    put("first_message", textField(f, "first_mes"));
    put("personality", textField(f, "personality"));
    put("scenario", textField(f, "scenario"));
    put("mes_example", textField(f, "mes_example"));
    put("system_prompt", textField(f, "system_prompt"));
    put("post_history_instructions", textField(f, "post_history_instructions"));
    const QString greetings = greetingsText(f);
    checkGreetings(greetings);
    put("alternate_greetings", greetings);
    put("creator_notes", textField(f, "creator_notes"));
    return out;
}

// Unlike roleFields, this does not throw for a name of another type: 42 is matched as "42". The
// name is cleaned as on import, so that it can equal the name roleFields gives.
QString duplicateCheckName(const Json &card) {
    if (!card.is_object()) return {};
    const Json *holder = &card;
    if (hasSpec(card, "chara_card_v2")) {
        const auto data = card.find("data");
        if (data == card.end() || !data->is_object()) return {};
        holder = &*data;
    }
    const auto it = holder->find("name");
    if (it == holder->end() || it->is_null()) return {};
    return cleanOutsideName(textForm(*it));
}

} // namespace CardReader

namespace CardWriter {

Json writeCard(const Fields &fields) {
    Json greetings = Json::array();
    for (const QString &g : fields.greetings) {
        // The list ["  Hi ", " "] is written as ["Hi"]; when nothing is left, the key still holds
        // an empty list.
        const QString trimmed = g.trimmed();
        if (!trimmed.isEmpty()) greetings.push_back(fromQString(trimmed));
    }
    Json data = Json::object();
    data["name"] = fromQString(fields.name);
    data["description"] = fromQString(fields.description);
    data["personality"] = fromQString(fields.personality);
    data["scenario"] = fromQString(fields.scenario);
    data["first_mes"] = fromQString(fields.firstMes);
    data["mes_example"] = fromQString(fields.mesExample);
    data["creator_notes"] = fromQString(fields.creatorNotes);
    data["system_prompt"] = fromQString(fields.systemPrompt);
    data["post_history_instructions"] = fromQString(fields.postHistoryInstructions);
    data["alternate_greetings"] = std::move(greetings);
    Json card = Json::object();
    card["spec"] = "chara_card_v2";
    card["spec_version"] = "2.0";
    card["data"] = std::move(data);
    return card;
}

} // namespace CardWriter
