/*
 * Turns the resources and picture addresses that come with a card into records, texts, file names
 * and bytes. Prompt import has a set order: idsOf collects the stored ids, PromptIds starts from
 * them, and promptsFromDocument claims an id for each prompt it emits. The remaining functions
 * work on their arguments alone and report unusable input by throwing CardHubError or returning an
 * empty value.
 */
#include "utils/card_hub/CardHubResources.h"

#include "core/OutsideJson.h"
#include "l10n/L.h"
#include "utils/card_hub/CardHubDocument.h"
#include "utils/card_hub/CharacterCard.h"
#include "utils/files/FileNameUtils.h"

#include <QRegularExpression>
#include <QUrl>

namespace CardHubResources {

QString resourceAddress(const QString &path, const QString &base) {
    // The test is case-sensitive and looks at "http" alone. A "/" is added to any other path, so
    // `base` should come without one at its end.
    return path.startsWith(QLatin1String("http")) ? path : base + QLatin1Char('/') + path;
}

Json documentOf(QByteArrayView body) {
    QString error;
    std::optional<Json> parsed = parseOutsideJson(body, CardHubDocument::kMaxBytes, &error);
    if (!parsed) throw CardHubError(L("文件不是 JSON: ", "The file is not JSON: ") + error);
    if (!parsed->is_object()) throw CardHubError(L("文件不是 JSON 对象", "The file is not a JSON object"));
    return std::move(*parsed);
}

Json prepareEventBook(Json document, const QString &resourceName, qint64 nowMs) {
    if (!document.is_object()) throw CardHubError(L("事件书不是 JSON 对象", "The event book is not a JSON object"));
    const auto id = document.find("id");
    // The id ends up as text for the number kinds: 42 becomes "42". A text id stays as it is, and
    // so does a value of another kind.
    if (id == document.end() || id->is_null()) document["id"] = std::to_string(nowMs);
    else if (id->is_number_integer() || id->is_number_unsigned()) document["id"] = id->dump();
    else if (id->is_number_float()) document["id"] = fromQString(QString::number(id->get<double>(), 'g', 17));
    auto meta = document.find("meta");
    if (meta == document.end() || meta->is_null()) {
        Json fresh = Json::object();
        fresh["name"] = fromQString(resourceName);
        document["meta"] = std::move(fresh);
    } else if (meta->is_object() && !meta->contains("name")) {
        (*meta)["name"] = fromQString(resourceName);
    }
    return document;
}

PromptIds::PromptIds(QSet<QString> taken, std::function<qint64()> nowMs)
    : m_taken(std::move(taken)), m_nowMs(std::move(nowMs)) {}

// Claims made within the same millisecond still differ, because each result joins the set: with
// the clock at 1000 the first fresh id is "1000" and the second "1001". Without a clock function
// the count starts at 0.
QString PromptIds::claim(const QString &wanted) {
    QString id = wanted;
    if (id.isEmpty() || m_taken.contains(id)) {
        qint64 ms = m_nowMs ? m_nowMs() : 0;
        while (m_taken.contains(QString::number(ms))) ++ms;
        id = QString::number(ms);
    }
    m_taken.insert(id);
    return id;
}

namespace {

// Numbers become text, so a stored 42 and an imported "42" count as the same id. Other kinds give
// an empty text, which claim answers with a fresh id.
QString idText(const Json &value) {
    if (value.is_string()) return toQString(value.get_ref<const std::string &>());
    if (value.is_number()) return toQString(value.dump());
    return {};
}

// The value of a key, or the default when it is absent or null.
Json valueOr(const Json &document, const char *key, Json fallback) {
    const auto it = document.find(key);
    return it == document.end() || it->is_null() ? fallback : *it;
}

// Tests for presence, so an explicit null in a listed prompt stays null; valueOr, used for the
// single prompt, replaces null as well.
void fillAbsent(Json &prompt, const char *key, const Json &value) {
    if (!prompt.contains(key)) prompt[key] = value;
}

} // namespace

Json promptsFromDocument(const Json &document, const QString &resourceName, PromptIds &ids) {
    Json out = Json::array();
    if (!document.is_object()) return out;
    const auto list = document.find("prompts");
    // A `prompts` list decides the form even when it is empty: `content` is then not looked at. A
    // `prompts` of another type falls through to the single prompt.
    if (list != document.end() && list->is_array()) {
        for (const Json &element : *list) {
            if (!element.is_object()) throw CardHubError(L("提示词不是对象", "A prompt is not an object"));
            Json prompt = element;
            const auto id = prompt.find("id");
            // The right side of the assignment is evaluated first, so the old id is read before
            // prompt["id"] creates or overwrites the key.
            prompt["id"] = fromQString(ids.claim(id == prompt.end() ? QString() : idText(*id)));
            fillAbsent(prompt, "role", "system");
            fillAbsent(prompt, "position", "relative");
            fillAbsent(prompt, "depth", 1);
            fillAbsent(prompt, "enableStatus", "global");
            out.push_back(std::move(prompt));
        }
        return out;
    }
    if (!document.contains("content")) return out;
    Json prompt = Json::object();
    prompt["name"] = valueOr(document, "name", fromQString(resourceName));
    prompt["content"] = document["content"];
    prompt["role"] = valueOr(document, "role", "system");
    prompt["position"] = valueOr(document, "position", "relative");
    prompt["depth"] = valueOr(document, "depth", 1);
    prompt["enableStatus"] = valueOr(document, "enableStatus", "global");
    // A missing id arrives as null, which idText turns into empty text, so claim makes a new one.
    prompt["id"] = fromQString(ids.claim(idText(valueOr(document, "id", Json()))));
    out.push_back(std::move(prompt));
    return out;
}

QSet<QString> idsOf(const Json &prompts) {
    QSet<QString> out;
    if (!prompts.is_array()) return out;
    for (const Json &prompt : prompts)
        if (prompt.is_object())
            if (const auto id = prompt.find("id"); id != prompt.end()) out.insert(idText(*id));
    return out;
}

QString knowledgeBookFileName(const QString &resourceName) {
    QString name = FileNameUtils::sanitizeFileName(resourceName);
    if (name.isEmpty()) name = QStringLiteral("unnamed_file");
    // Cut at a character boundary (the sanitised name holds no surrogate pairs, but stay safe).
    while (name.toUtf8().size() > 100) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return name + QStringLiteral(".txt");
}

QString knowledgeBookText(QByteArrayView body, bool declaredJson) {
    // Bytes that are not valid UTF-8 become replacement characters here; this branch does not
    // throw.
    if (!declaredJson) return QString::fromUtf8(body);
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(body, CardHubDocument::kMaxBytes, &error);
    if (!parsed) throw CardHubError(L("知识库不是 JSON: ", "The knowledge book is not JSON: ") + error);
    return dumpJson(*parsed);
}

QString downloadAddress(const QString &filePath, const QString &imageUrl) {
    for (const char *prefix : {"http://", "https://", "data:"})
        if (filePath.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return filePath;
    return imageUrl.trimmed().isEmpty() ? QString() : imageUrl;
}

namespace {
// Looks only at the part before the comma, lowercased, so the payload cannot match. A picture type
// outside the table gets no extension.
QString dataExtension(const QString &address) {
    const QString head = address.left(address.indexOf(QLatin1Char(','))).toLower();
    for (const auto &[type, ext] : {std::pair{"image/png", ".png"}, std::pair{"image/jpeg", ".jpg"},
                                    std::pair{"image/gif", ".gif"}, std::pair{"image/webp", ".webp"}})
        if (head.startsWith(QStringLiteral("data:") + QLatin1String(type))) return QLatin1String(ext);
    return {};
}
} // namespace

QString downloadFileName(const QString &address, const QString &cardName) {
    QString name = cardName.isEmpty() ? QStringLiteral("character") : cardName;
    if (address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        return FileNameUtils::sanitizeFileName(name) + dataExtension(address);
    }
    QString path = address;
    // The query is cut before the last "/" is sought: "host/a/b.png?x=c/d.e" gives "b.png", not
    // "d.e".
    if (const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]"))); cut >= 0) path.truncate(cut);
    if (const qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash >= 0) {
        // Decoding comes after the split, so an escaped "/" does not move the segment's start; the
        // sanitiser then sees the decoded characters.
        const QString segment = QUrl::fromPercentEncoding(path.mid(slash + 1).toUtf8());
        if (segment.contains(QLatin1Char('.'))) name = segment;
    }
    return FileNameUtils::sanitizeFileName(name);
}

QByteArray decodeDataUrl(const QString &address, qint64 maxBytes) {
    const qsizetype comma = address.indexOf(QLatin1Char(','));
    if (!address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || comma < 0)
        throw CardHubError(L("数据地址格式错误", "Malformed data address"));
    // Only the header is lowercased, since upper and lower case are different digits in Base64.
    const QString head = address.left(comma).toLower();
    const QByteArray payload = address.mid(comma + 1).toLatin1();
    const bool base64 = head.endsWith(QLatin1String(";base64"));
    // Base64 grows 4:3; a longer text cannot decode within the cap.
    if ((base64 ? payload.size() / 4 * 3 : payload.size() / 3) > maxBytes)
        throw CardHubError(L("下载内容过大", "Download too large"));
    QByteArray bytes;
    if (base64) {
        // With this option a character outside the alphabet fails the decoding; by default Qt
        // would skip it and return altered bytes.
        const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) throw CardHubError(L("数据地址的 Base64 无效", "Invalid Base64 in the data address"));
        bytes = *decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload);
    }
    // The estimate above is a lower bound for percent-encoding: 300 characters decode to anything
    // from 100 to 300 bytes, so the real size is checked too.
    if (bytes.size() > maxBytes) throw CardHubError(L("下载内容过大", "Download too large"));
    return bytes;
}

} // namespace CardHubResources
