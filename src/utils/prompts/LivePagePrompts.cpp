/*
 * Collects the prefixed tag blocks of an answer into a JSON object of trimmed texts, or gives
 * nothing when there are none or the regex work throws.
 */
#include "LivePagePrompts.h"

#include "utils/filters/TextChars.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

namespace LivePagePrompts {

std::optional<Json> parseAnswer(const QString &answer) {
    try {
        static const EcmaRegex block = EcmaRegex::compile(QStringLiteral("<(KovraLivePage\\w+)>([\\s\\S]*?)</\\1>"),
                                                          QStringLiteral("g"));
        Json fields = Json::object();
        for (const EcmaMatch &m : block.matchAll(answer)) {
            // sizeof counts the terminating zero, hence the -1: 13 characters are cut, and a tag
            // ending in "Title" gives the field "Title". \w+ ensures that something remains.
            const QString field = m.captured(1).mid(int(sizeof("KovraLivePage")) - 1);
            // A repeated field keeps its last text, and an empty block is stored as "".
            fields[fromQString(field)] = fromQString(trimText(m.captured(2)));
        }
        if (fields.empty()) return std::nullopt;
        return fields;
    } catch (const std::exception &e) {
        qWarning().noquote() << "[LivePage] Reading the answer failed:" << e.what();
        return std::nullopt;
    }
}

} // namespace LivePagePrompts
