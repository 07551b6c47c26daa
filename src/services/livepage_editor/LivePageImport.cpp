/*
 * Checks the bytes of an export file step by step and turns them into page values, or into the
 * first problem found. The order is fixed: JSON, object, required keys, slug, then the types of
 * the other fields. The helpers throw TypeError for a value of the wrong type, and read turns that
 * into Problem::Failed, so such a file causes no exception for the caller. Values are handed over
 * only when every field has passed.
 */
#include "services/livepage_editor/LivePageImport.h"

#include "core/Json.h"
#include "core/NumberText.h"
#include "core/OutsideJson.h"
#include "core/OutsideName.h"
#include "services/livepage_editor/LivePageForm.h"

#include <stdexcept>

namespace LivePageImport {

namespace {

// A type of its own, so that read catches the failures of these checks and lets other exceptions
// through.
struct TypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The key has to exist, which read checks beforehand; a null value counts as a wrong type.
QString requiredText(const Json &file, const char *key) {
    const Json &value = file.at(key);
    if (!value.is_string()) throw TypeError(std::string("\"") + key + "\" is not a text");
    return toQString(value.get<std::string>());
}

std::optional<QString> optionalText(const Json &file, const char *key) {
    const auto it = file.find(key);
    if (it == file.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw TypeError(std::string("\"") + key + "\" is not a text");
    return toQString(it->get<std::string>());
}

// A definition or sample as stored: a text unchanged, an object or array as compact JSON, a
// number or boolean as its text; null or absent none.
std::optional<QString> jsonField(const Json &file, const char *key) {
    const auto it = file.find(key);
    if (it == file.end() || it->is_null()) return std::nullopt;
    const Json &v = *it;
    if (v.is_string()) return toQString(v.get<std::string>());
    if (v.is_object() || v.is_array()) return dumpJson(v);
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number_float()) return numberText(v.get<double>());
    // Read as unsigned because values above the signed range, such as 18446744073709551615, would
    // come out negative otherwise.
    if (v.is_number_unsigned()) return QString::number(v.get<quint64>());
    return numberText(v.get<qint64>());
}

} // namespace

Read read(const QByteArray &bytes) {
    Read out;
    QString error;
    const std::optional<Json> parsed = parseOutsideJson(bytes, OutsideJson::kMaxTextBytes, &error);
    if (!parsed) {
        out.problem = Problem::Failed;
        out.error = error;
        return out;
    }
    const Json &file = *parsed;
    if (!file.is_object()) {
        out.problem = Problem::NotObject;
        return out;
    }
    // Tests only that the keys are there: a null name passes here and fails later in requiredText.
    if (!file.contains("name") || !file.contains("slug") || !file.contains("htmlCode")) {
        out.problem = Problem::MissingFields;
        return out;
    }
    try {
        Values v;
        v.slug = requiredText(file, "slug");
        // The slug is taken as written, without trimming, so " page" is refused. It is checked
        // before the name and HTML code, so a bad slug is reported ahead of their type errors.
        if (!LivePageForm::isValidSlug(v.slug)) {
            out.problem = Problem::BadSlug;
            return out;
        }
        v.name = cleanOutsideName(requiredText(file, "name"));
        v.htmlCode = requiredText(file, "htmlCode");
        v.icon = optionalText(file, "icon");
        // Absent or null leaves the default, which shows the icon.
        if (const auto it = file.find("showIcon"); it != file.end() && !it->is_null()) {
            if (!it->is_boolean()) throw TypeError("\"showIcon\" is not a boolean");
            v.showIcon = it->get<bool>();
        }
        v.note = optionalText(file, "note");
        v.dataDefine = jsonField(file, "dataDefine");
        v.dataDemo = jsonField(file, "dataDemo");
        // Filled in last, so a failure halfway leaves the values at their defaults.
        out.values = std::move(v);
    } catch (const TypeError &e) {
        out.problem = Problem::Failed;
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace LivePageImport
