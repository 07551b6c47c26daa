#pragma once
// Card shapes and the mapping between a card and the fields of a role record.
//
// Read: V2 (`spec` "chara_card_v2") and V3 (`spec` "chara_card_v3") keep the character
// under `data`; V1 is a flat object with both `name` and `description`. Anything else reads
// as a card with every field empty. Written: always V2 with the ten keys in fixed order.
#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

// A card that cannot be read as one: not an object, or a field of the wrong type. The text
// is localised.
class CardFormatError : public std::runtime_error {
public:
    explicit CardFormatError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

namespace CardReader {

enum class Shape { V2, V3, V1, None };

// The bounds of a card's text on import: a card beyond them is refused (CardFormatError), so
// that the role editor opens what it imports at once. A text field holds at most
// kMaxFieldChars UTF-16 units; the alternate greetings together as many, and at most
// kMaxGreetings of them as the role editor splits them (one each between "|||", else one
// each non-blank line).
inline constexpr qsizetype kMaxFieldChars = 1000000;
inline constexpr qsizetype kMaxGreetings = 200;

inline constexpr const char *kGreetingSeparator = "|||";

Shape shapeOf(const Json &card);
// The object holding the character's fields: `data` for V2 and V3 (none when it is not an
// object), the card itself for V1, none otherwise.
const Json *fieldsOf(const Json &card);

// The role keys read from a card, in this order: name (cleanOutsideName), desp, first_message, personality,
// scenario, mes_example, system_prompt, post_history_instructions, alternate_greetings
// (joined with "|||"; a value that is not a list is taken in its text form), creator_notes.
// Absent and null fields give "". Throws CardFormatError "Card field <key> is not text"
// for another type, "Card is not a JSON object" for a card that is no object, and the
// bounds' errors (fieldTooLong, tooManyGreetings).
Json roleFields(const Json &card);

// The name a stored role is matched against before an import: `data.name` for V2, the
// top-level `name` otherwise (text form of a non-text value, through cleanOutsideName); ""
// without one.
QString duplicateCheckName(const Json &card);

// "Card field <key> is not text" / "角色卡字段 <key> 不是文本".
QString fieldNotText(const QString &key);
// "Card is not a JSON object" / "角色卡不是 JSON 对象".
QString notAnObject();
// "Card field <key> is not a list" / "角色卡字段 <key> 不是列表".
QString fieldNotList(const QString &key);
// "Card field <key> is not an object" / "角色卡字段 <key> 不是对象".
QString fieldNotObject(const QString &key);

// "Card field <key> is too long (more than 1,000,000 characters)" / "角色卡字段 <key> 过长（超过
// 1,000,000 个字符）".
QString fieldTooLong(const QString &key);
// "Card has too many alternate greetings (more than 200)" / "角色卡的备选问候语过多（超过 200 条）".
QString tooManyGreetings();

// The text of a field for `roleFields`: "" for absent or null, else the string; throws
// fieldNotText(key) for another type and fieldTooLong(key) past kMaxFieldChars.
QString textField(const Json &fields, const char *key);
// Throws fieldTooLong / tooManyGreetings when the greetings, joined with "|||" as `roleFields`
// gives them, pass the bounds.
void checkGreetings(const QString &joined);

} // namespace CardReader

namespace CardWriter {

struct Fields {
    QString name, description, personality, scenario, firstMes, mesExample, creatorNotes, systemPrompt,
        postHistoryInstructions;
    QStringList greetings; // as the editor holds them; blank ones are left out, the rest trimmed
};

// {"spec":"chara_card_v2","spec_version":"2.0","data":{...}} with the data keys name,
// description, personality, scenario, first_mes, mes_example, creator_notes, system_prompt,
// post_history_instructions, alternate_greetings, in that order.
Json writeCard(const Fields &fields);

} // namespace CardWriter
