/*
 * Converts a flat JSON object of text fields to and from an export document, a query-style QR
 * payload, a stored duplicate and a preset. One ordered key list drives the export, the QR text
 * and the import, so a key added there reaches all three, while the duplicate, the presets and the
 * expanded check keep lists of their own. The importer takes JSON text in two shapes, the export
 * document with its "data" object or a flat object like the one a scan yields. No state is kept
 * beyond constant lists, and the functions that change fields write straight into the caller's
 * object.
 */
#include "pages/api_config/ApiConfigExchange.h"

#include "core/OutsideJson.h"
#include "core/Uuid.h"
#include "l10n/L.h"
#include "services/ai_factory/QueryParams.h"
#include "services/app/ApiKeyCheck.h"
#include "utils/api/QueryString.h"
#include "utils/files/FileNameUtils.h"

#include <QUrl>
#include <stdexcept>

namespace ApiConfigExchange {

// Built on the first call and kept for the program's life, so callers may hold the reference. The
// order sets the sequence of QR pieces and decides which fields importInto has already written
// when it meets a bad one.
const QStringList &exchangeKeys() {
    static const QStringList keys{"name",
                                  "apiBaseUrl",
                                  "apiKey",
                                  "chatModel",
                                  "apiSystemPrompt",
                                  "temperature",
                                  "apiSpec",
                                  "embeddingModel",
                                  "embeddingApiUrl",
                                  "embeddingApiKey",
                                  "summaryModel",
                                  "summaryApiSpec",
                                  "summaryApiUrl",
                                  "summaryApiKey",
                                  "speechModel",
                                  "speechModelParams",
                                  "speechApiUrl",
                                  "speechApiKey",
                                  "imageModel",
                                  "imageModelParams",
                                  "imageApiUrl",
                                  "imageApiKey",
                                  "asrModel",
                                  "asrModelParams",
                                  "asrApiUrl",
                                  "asrApiKey",
                                  "visionModel",
                                  "visionApiUrl",
                                  "visionApiKey",
                                  "visionApiSpec",
                                  "chatModelParams"};
    return keys;
}

// Hands out the very same list, so the editor's text fields and the exchange cannot drift apart.
const QStringList &textFieldKeys() { return exchangeKeys(); }

Json exportFile(const Json &fields, const QString &exportTime) {
    Json data = Json::object();
    // Each key is written even when its text is empty, so importing the file also clears the
    // fields that were empty at export.
    for (const QString &key : exchangeKeys())
        data[key.toStdString()] = fromQString(str(fields, key.toUtf8().constData()));
    Json doc = Json::object();
    doc["data"] = std::move(data);
    doc["type"] = "api_config";
    doc["version"] = "1.0";
    doc["exportTime"] = fromQString(exportTime);
    return doc;
}

// The sanitiser sees the finished name, suffix included: an empty name at 1700000000000 is passed
// on as "api_config_1700000000000.json".
QString exportFileName(const QString &name, qint64 epochMs) {
    const QString base = name.isEmpty() ? QStringLiteral("api_config") : name;
    return FileNameUtils::sanitizeFileName(QStringLiteral("%1_%2.json").arg(base).arg(epochMs));
}

QString qrPayload(const Json &fields) {
    QStringList pieces;
    for (const QString &key : exchangeKeys()) {
        const QString value = str(fields, key.toUtf8().constData());
        // Leaving empty fields out shortens the payload, but an import of the scanned result then
        // keeps the old text of those fields instead of clearing it.
        if (value.isEmpty()) continue;
        pieces << key + QLatin1Char('=') + QueryString::encodeComponent(value);
    }
    return pieces.join(QLatin1Char('&'));
}

Json parseScanned(const QString &payload) {
    Json out = Json::object();
    // Splitting comes before decoding, so an escaped separator stays inside its value:
    // "name=a%26b&chatModel=x=y" gives name "a&b" and chatModel "x=y". Names are not compared with
    // exchangeKeys; unknown ones are kept here and passed over by importInto.
    for (const QString &piece : payload.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const auto name = QueryParams::decodeComponent(eq < 0 ? piece : piece.left(eq));
        // A piece without "=" counts as a name with empty text, the same result as a piece that
        // ends in "=".
        const auto value = QueryParams::decodeComponent(eq < 0 ? QString() : piece.mid(eq + 1));
        if (!name || !value) throw std::runtime_error("Invalid URL encoding in the scanned code");
        out[fromQString(*name)] = fromQString(*value);
    }
    return out;
}

bool importInto(Json &fields, const QString &text) {
    const auto doc = parseOutsideJson(text, OutsideJson::kMaxTextBytes);
    if (!doc || !doc->is_object()) return false;
    const auto dataIt = doc->find("data");
    // An export file keeps its fields under "data"; when that key is missing or null, the root
    // object itself is read. "type" and "version" are not looked at.
    const Json &data = dataIt != doc->end() && !dataIt->is_null() ? *dataIt : *doc;
    if (!data.is_object()) return false;
    for (const QString &key : exchangeKeys()) {
        const std::string k = key.toStdString();
        const auto it = data.find(k);
        // A missing or null key leaves the field as it was, whereas an empty string overwrites it.
        if (it == data.end() || it->is_null()) continue;
        // Temperature may also arrive as a bare JSON value and is stored as its text, so 0.7
        // becomes "0.7". A non-string under another key ends the import.
        if (it->is_string()) fields[k] = *it;
        else if (k == "temperature") fields[k] = it->dump();
        else return false;
    }
    return true;
}

Json duplicateRecord(const Json &fields, bool enableTemperature, bool agentMode, const QString &name) {
    // These 29 keys are the exchange list without "name" and "temperature", which are written
    // separately below. A new exchange field must be added here too, or duplicates lose it.
    static const QStringList order{
        "apiSpec",           "apiKey",       "apiBaseUrl",     "chatModel",       "embeddingModel",   "embeddingApiUrl",
        "embeddingApiKey",   "summaryModel", "summaryApiSpec", "summaryApiUrl",   "summaryApiKey",    "speechModel",
        "speechModelParams", "speechApiUrl", "speechApiKey",   "imageModel",      "imageModelParams", "imageApiUrl",
        "imageApiKey",       "asrModel",     "asrModelParams", "asrApiUrl",       "asrApiKey",        "visionModel",
        "visionApiUrl",      "visionApiKey", "visionApiSpec",  "chatModelParams", "apiSystemPrompt"};
    Json out = Json::object();
    out["id"] = fromQString(uuidV4());
    out["name"] = fromQString(name);
    for (const QString &key : order)
        out[key.toStdString()] = fromQString(str(fields, key.toUtf8().constData()).trimmed());
    // Both flags and isActive are stored as the texts "true" and "false", not as JSON booleans.
    out["enableTemperature"] = enableTemperature ? "true" : "false";
    out["temperature"] = fromQString(str(fields, "temperature").trimmed());
    out["agentMode"] = agentMode ? "true" : "false";
    out["isActive"] = "false";
    return out;
}

QString duplicateName(const QString &name) { return name + L("副本", " (Copy)"); }

const QStringList &presetKeys() {
    static const QStringList keys{
        "apiSpec",           "apiBaseUrl",   "chatModel",   "embeddingModel",   "embeddingApiUrl", "speechModel",
        "speechModelParams", "speechApiUrl", "imageModel",  "imageModelParams", "imageApiUrl",     "asrModel",
        "asrModelParams",    "asrApiUrl",    "visionModel", "visionApiUrl",     "visionApiKey",    "visionApiSpec"};
    return keys;
}

// Lays a preset over the fields: keys it lacks keep their text, present strings replace it even
// when empty. An object or number is stored as its JSON text, so {"speed":1} becomes the string
// {"speed":1}.
void applyPreset(Json &fields, const Json &preset) {
    for (const QString &key : presetKeys()) {
        const std::string k = key.toStdString();
        const auto it = preset.find(k);
        if (it == preset.end()) continue;
        fields[k] = it->is_string() ? *it : Json(it->dump());
    }
}

bool advancedExpanded(const Json &record) {
    if (!record.is_object()) return false;
    static const char *keys[] = {"embeddingModel", "embeddingApiUrl", "speechModel",      "speechModelParams",
                                 "speechApiUrl",   "imageModel",      "imageModelParams", "imageApiUrl",
                                 "visionModel",    "visionApiUrl",    "visionApiKey"};
    // One non-empty string is enough. The text is not trimmed, so a single space counts, and
    // values of other types are ignored.
    for (const char *key : keys) {
        const auto it = record.find(key);
        if (it != record.end() && it->is_string() && !it->get<std::string>().empty()) return true;
    }
    return false;
}

bool keyOptional(const QString &baseUrl) {
    const QUrl url(baseUrl.trimmed());
    return url.isValid() && !url.host().isEmpty() && ApiKeyCheck::isLocalHost(url.host());
}

} // namespace ApiConfigExchange
