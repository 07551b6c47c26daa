/*
 * Finds LivePage tags by regular expression and turns them into JSON values or cuts them out of
 * the text. Extraction and splitting share tagPattern for the slug and body, and objectOf to
 * decide whether a body is usable data. Testing and removal look only at the shape of the tag, so
 * they also count tags whose body does not decode. Exceptions end in a fallback value and do not
 * reach the caller.
 */
#include "LivePageExtractor.h"

#include "TextChars.h"
#include "core/OutsideJson.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

namespace {
// The lazy body stops at the first closing tag, so two tags in a row stay two matches. [\s\S] lets
// a body span lines, which a dot would not.
const EcmaRegex &tagPattern() {
    static const EcmaRegex re = EcmaRegex::compile(
        QStringLiteral("<LivePage\\s+slug=\"([^\"]+)\"\\s*>([\\s\\S]*?)</LivePage>"), QStringLiteral("gi"));
    return re;
}
const EcmaRegex &presencePattern() {
    static const EcmaRegex re = EcmaRegex::compile(
        QStringLiteral("<LivePage\\s+slug=\"[^\"]+\"\\s*>[\\s\\S]*?</LivePage>"), QStringLiteral("gi"));
    return re;
}
// A fence of three backticks around exactly one tag (and white space).
const EcmaRegex &fencePattern() {
    // Group 1 is the whole tag, so putting it in place of the match drops only the backticks, the
    // language word and the white space around it.
    static const EcmaRegex re = EcmaRegex::compile(
        QStringLiteral("```\\w*\\s*(<LivePage\\s+slug=\"[^\"]+\"\\s*>[\\s\\S]*?</LivePage>)\\s*```"),
        QStringLiteral("gi"));
    return re;
}
bool isBlank(const QString &text) { return trimText(text).isEmpty(); }

// The body decoded as a JSON object; nullopt with the parser's message otherwise.
std::optional<Json> objectOf(const QString &body, QString *error) {
    const std::optional<Json> parsed = parseOutsideJson(body, OutsideJson::kMaxTextBytes, error);
    if (!parsed) return std::nullopt;
    // Valid JSON such as [1] or 5 gets this far without a parser message, so the reason is set
    // here.
    if (!parsed->is_object()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return parsed;
}
} // namespace

Json LivePageExtractor::extractFromContent(const QString &text) {
    Json out = Json::array();
    if (text.isEmpty()) return out;
    try {
        for (const EcmaMatch &m : tagPattern().matchAll(text)) {
            const QString slug = m.captured(1);
            const QString body = trimText(m.captured(2));
            // An empty body is passed over without a log line, unlike one that fails to decode.
            if (body.isEmpty()) continue;
            QString error;
            const auto data = objectOf(body, &error);
            if (!data) {
                qDebug().noquote() << "[LivePage] Failed to parse JSON for slug=" + slug << error;
                continue;
            }
            Json tag = Json::object();
            tag["slug"] = fromQString(slug);
            tag["data"] = *data;
            tag["startIndex"] = qint64(m.index);
            // The end is exclusive: text.mid(startIndex, endIndex - startIndex) is the whole tag.
            // Both count from the start of the text as passed in.
            tag["endIndex"] = qint64(m.end());
            out.push_back(std::move(tag));
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "[LivePage] Extracting tags failed:" << e.what();
    }
    return out;
}

Json LivePageExtractor::extractFromMessages(const Json &messages) {
    Json out = Json::object();
    // back() on an empty array is undefined, so that case must leave before it.
    if (!messages.is_array() || messages.empty()) return out;
    const Json &last = messages.back();
    QString content;
    if (last.is_object()) {
        const auto it = last.find("content");
        if (it != last.end() && !it->is_null())
            content = it->is_string() ? toQString(it->get_ref<const std::string &>()) : dumpJson(*it);
    }
    for (const Json &tag : extractFromContent(content)) out[tag["slug"].get<std::string>()] = tag["data"];
    return out;
}

// Needs a complete tag with its closing part; an opening tag still waiting for its end gives
// false. True does not promise data, since the body is not decoded here, and a regex failure
// counts as no tag.
bool LivePageExtractor::hasLivePageTag(const QString &text) {
    if (text.isEmpty()) return false;
    try {
        return presencePattern().test(text);
    } catch (const std::exception &) {
        return false;
    }
}

QString LivePageExtractor::removeLivePageTags(const QString &text) {
    if (text.isEmpty()) return text;
    try {
        return trimText(presencePattern().replace(text, QString()));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[LivePage] Removing tags failed:" << e.what();
        return text;
    }
}

// Works in two passes: the first rebuilds the text without fences around single tags, the second
// cuts the rebuilt text at the tags. Without the first, the backticks would show up as text parts
// around each live page.
Json LivePageExtractor::splitContentWithLivePages(const QString &text) {
    Json parts = Json::array();
    if (text.isEmpty()) return parts;
    auto textPart = [](const QString &content) {
        Json part = Json::object();
        part["type"] = "text";
        part["content"] = fromQString(content);
        return part;
    };
    // Starts as the input and is replaced only once rebuilding is complete, so a failure midway
    // leaves the full text for the fallback at the end.
    QString unwrapped = text;
    try {
        // Unwrap fences that hold nothing but one tag.
        QString rebuilt;
        qsizetype last = 0;
        for (const EcmaMatch &m : fencePattern().matchAll(text)) {
            rebuilt += text.mid(last, m.index - last);
            rebuilt += m.captured(1);
            last = m.end();
        }
        rebuilt += text.mid(last);
        unwrapped = rebuilt;

        qsizetype previous = 0;
        for (const EcmaMatch &m : tagPattern().matchAll(unwrapped)) {
            const QString before = unwrapped.mid(previous, m.index - previous);
            // White space between two tags makes no part, so they come out as neighbours. Text
            // that does count is kept untrimmed.
            if (!isBlank(before)) parts.push_back(textPart(before));
            const QString body = trimText(m.captured(2));
            if (!body.isEmpty()) {
                QString error;
                if (const auto data = objectOf(body, &error)) {
                    Json part = Json::object();
                    part["type"] = "livepage";
                    part["content"] = fromQString(m.captured(0));
                    part["slug"] = fromQString(m.captured(1));
                    part["data"] = *data;
                    parts.push_back(std::move(part));
                } else {
                    qDebug().noquote() << "[LivePage] Failed to parse JSON, treating as text: " + error;
                    // A body that does not decode stays visible as the tag's source text instead
                    // of vanishing.
                    parts.push_back(textPart(m.captured(0)));
                }
            }
            // Moves on for an empty body too, so such a tag yields no part and is not repeated in
            // the next stretch of text.
            previous = m.end();
        }
        const QString rest = unwrapped.mid(previous);
        if (!isBlank(rest)) parts.push_back(textPart(rest));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[LivePage] Splitting failed:" << e.what();
        // Parts gathered before the failure are discarded; kept, they would stop the fallback
        // below and lose the rest of the text.
        parts = Json::array();
    }
    // Reached after a failure, and also when the text is nothing but a tag with an empty body,
    // which then comes back whole as text.
    if (parts.empty() && !isBlank(unwrapped)) parts.push_back(textPart(unwrapped));
    return parts;
}
