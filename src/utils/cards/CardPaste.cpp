/*
 * Turns pasted text into card fields: parse the JSON, check the shape, then read field by field
 * from data with the getters and bounds that CardReader applies on import. The result starts as
 * Failed, so a failing return need only set its error, and Ok is set last. A CardFormatError
 * raised on the way is caught here and becomes the error text.
 */
#include "utils/cards/CardPaste.h"

#include "core/Json.h"
#include "core/OutsideName.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/CardReader.h"

namespace CardPaste {

Result read(const QString &text) {
    Result result;
    QString error;
    const std::optional<Json> card = CardJson::parse(text.trimmed().toUtf8(), &error);
    if (!card) {
        result.error = error;
        return result;
    }
    if (!card->is_object()) {
        result.error = CardReader::notAnObject();
        return result;
    }
    const auto data = card->find("data");
    // A null data counts as missing, not as malformed: {"data": null} gives MissingData, {"data":
    // 5} gives Failed.
    if (data == card->end() || data->is_null()) {
        result.status = Status::MissingData;
        return result;
    }
    if (!data->is_object()) {
        result.error = CardReader::fieldNotObject(QStringLiteral("data"));
        return result;
    }
    try {
        Fields &f = result.fields;
        f.name = cleanOutsideName(CardReader::textField(*data, "name"));
        f.description = CardReader::textField(*data, "description");
        f.personality = CardReader::textField(*data, "personality");
        f.scenario = CardReader::textField(*data, "scenario");
        f.firstMes = CardReader::textField(*data, "first_mes");
        f.mesExample = CardReader::textField(*data, "mes_example");
        f.systemPrompt = CardReader::textField(*data, "system_prompt");
        f.postHistoryInstructions = CardReader::textField(*data, "post_history_instructions");
        const auto greetings = data->find("alternate_greetings");
        if (greetings != data->end() && greetings->is_array()) {
            QStringList list;
            for (const Json &g : *greetings) {
                if (!g.is_string())
                    throw CardFormatError(CardReader::fieldNotText(QStringLiteral("alternate_greetings")));
                list << toQString(g.get_ref<const std::string &>());
            }
            // The list is joined only to be measured against the bounds; the result keeps the
            // separate items.
            CardReader::checkGreetings(list.join(QLatin1String(CardReader::kGreetingSeparator)));
            f.greetingList = list;
        } else if (greetings != data->end() && greetings->is_string()) {
            f.greetingLines = toQString(greetings->get_ref<const std::string &>());
            CardReader::checkGreetings(*f.greetingLines);
        }
    } catch (const CardFormatError &e) {
        // Fields read before the throw stay in the result, so a caller must check the status
        // before using them.
        result.error = e.message();
        return result;
    }
    result.status = Status::Ok;
    return result;
}

} // namespace CardPaste
