/*
 * Converts the LivePage form between its text fields and the shapes used elsewhere: JSON for
 * export and for the model, the reply tag, preview data, and back from a model's answer. The
 * functions share no state and leave the form they are given unchanged. The definition and sample
 * are free text in the form, so they are decoded leniently: what does not parse travels on as a
 * JSON string instead of causing an error.
 */
#include "services/livepage_editor/LivePageForm.h"

#include "core/OutsideJson.h"
#include "utils/filters/TextChars.h"
#include "utils/prompts/LivePagePrompts.h"

#include <QRegularExpression>

namespace LivePageForm {

namespace {

// The trim flag only shows when the text is not JSON: " abc " becomes "abc" with it and stays "
// abc " without it. Blank text is null either way.
Json blankOrDecoded(const QString &text, bool trim) {
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) return Json();
    return tryDecode(trim ? trimmed : text);
}

QString field(const Json &fields, const char *key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

} // namespace

bool isValidSlug(const QString &slug) {
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9_-]+$"));
    return rule.match(slug).hasMatch();
}

// Cannot fail: "42" becomes a number, "{a" stays a string, and so does text that parseOutsideJson
// refuses, for instance for its size.
Json tryDecode(const QString &text) {
    if (std::optional<Json> parsed = parseOutsideJson(text, OutsideJson::kMaxTextBytes)) return std::move(*parsed);
    return Json(fromQString(text));
}

Json exportObject(const LivePageFields &f) {
    Json out = Json::object();
    out["name"] = fromQString(trimText(f.name));
    out["slug"] = fromQString(trimText(f.slug));
    out["icon"] = fromQString(trimText(f.icon));
    out["showIcon"] = f.showIcon;
    out["htmlCode"] = fromQString(trimText(f.htmlCode));
    out["dataDefine"] = blankOrDecoded(f.dataDefine, true);
    out["dataDemo"] = blankOrDecoded(f.dataDemo, true);
    out["note"] = fromQString(trimText(f.note));
    return out;
}

QString exportFileName(const QString &slug) {
    return QStringLiteral("kovra_livepage_") + trimText(slug) + QStringLiteral(".json");
}

// Missing fields win over a bad slug: slug "A" without HTML code gives MissingFields here, while
// saveProblem complains about the slug first.
ExportCheck exportCheck(const LivePageFields &f) {
    if (trimText(f.name).isEmpty() || trimText(f.slug).isEmpty() || trimText(f.htmlCode).isEmpty())
        return ExportCheck::MissingFields;
    if (!isValidSlug(trimText(f.slug))) return ExportCheck::BadSlug;
    return ExportCheck::Ok;
}

Json currentConfig(const LivePageFields &f) {
    Json out = Json::object();
    out["name"] = fromQString(f.name);
    out["slug"] = fromQString(f.slug);
    out["icon"] = fromQString(f.icon);
    out["showIcon"] = f.showIcon;
    out["htmlCode"] = fromQString(f.htmlCode);
    out["dataDefine"] = blankOrDecoded(f.dataDefine, false);
    out["dataDemo"] = blankOrDecoded(f.dataDemo, false);
    out["note"] = fromQString(f.note);
    return out;
}

// A slug, an icon or a note alone does not count, so such a form still gets the generator prompt.
bool isFilled(const LivePageFields &f) { return !trimText(f.htmlCode).isEmpty() || !trimText(f.name).isEmpty(); }

std::optional<QString> saveProblem(const LivePageFields &f) {
    if (trimText(f.name).isEmpty()) return QStringLiteral("请输入名称");
    const QString slug = trimText(f.slug);
    if (slug.isEmpty()) return QStringLiteral("请输入 slug");
    if (!isValidSlug(slug)) return QStringLiteral("Slug 只能包含小写字母、数字、下划线、连字符");
    if (trimText(f.htmlCode).isEmpty()) return QStringLiteral("请输入 HTML 代码");
    return std::nullopt;
}

// The sample goes in as typed, without a check that it is JSON.
QString tagText(const LivePageFields &f) {
    return QStringLiteral("<LivePage slug=\"") + trimText(f.slug) + QStringLiteral("\">\n") + trimText(f.dataDemo) +
           QStringLiteral("\n</LivePage>");
}

PreviewData previewData(const QString &sample) {
    const Json fallback = Json{{"preview", true}, {"message", "This is a preview"}};
    const QString trimmed = trimText(sample);
    // A blank sample is normal and gives no warning; "[1]" parses but is no object, so it gets the
    // default with a warning.
    if (trimmed.isEmpty()) return {fallback, false};
    std::optional<Json> parsed = parseOutsideJson(trimmed, OutsideJson::kMaxTextBytes);
    if (!parsed || !parsed->is_object()) return {fallback, true};
    return {std::move(*parsed), false};
}

std::optional<LivePageFields> fromAnswer(const QString &answer) {
    const std::optional<Json> fields = LivePagePrompts::parseAnswer(answer);
    if (!fields) return std::nullopt;
    LivePageFields f;
    f.name = field(*fields, "Name");
    f.slug = field(*fields, "Slug");
    f.icon = field(*fields, "Icon");
    // A missing ShowIcon reads as "", which differs from "false", so the icon stays on as in a new
    // form.
    f.showIcon = field(*fields, "ShowIcon").toLower() != QLatin1String("false");
    f.htmlCode = field(*fields, "HtmlCode");
    f.dataDefine = field(*fields, "DataDefine");
    f.dataDemo = field(*fields, "DataDemo");
    f.note = field(*fields, "Note");
    return f;
}

} // namespace LivePageForm
