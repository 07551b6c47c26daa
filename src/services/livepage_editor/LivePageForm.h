#pragma once
// The eight values of the LivePage editor's form and what the editor makes of them: the
// export file, the current configuration sent to the model, the reply tag, the preview data,
// the checks before a save or an export, and the form an answer of the model fills.

#include "core/Json.h"

#include <QString>
#include <optional>

struct LivePageFields {
    QString name;
    QString slug;
    QString icon;
    bool showIcon = true;
    QString htmlCode;
    QString dataDefine;
    QString dataDemo;
    QString note;

    bool operator==(const LivePageFields &) const = default;
};

namespace LivePageForm {

// The slug rule: one or more of a-z, 0-9, "_" and "-", nothing else.
bool isValidSlug(const QString &slug);

// The text parsed as JSON (outside JSON, bounded), or the text itself as a JSON string.
Json tryDecode(const QString &text);

// The export object (keys name, slug, icon, showIcon, htmlCode, dataDefine, dataDemo, note),
// texts trimmed; an empty definition or sample is null, else its trimmed text decoded.
Json exportObject(const LivePageFields &fields);
// "kovra_livepage_<slug>.json" (the slug trimmed).
QString exportFileName(const QString &slug);
// Whether the form can be exported: a name, a slug and HTML code, and a slug of the rule.
enum class ExportCheck { Ok, MissingFields, BadSlug };
ExportCheck exportCheck(const LivePageFields &fields);

// The record that the modifier template receives: the same keys, texts untrimmed, the
// definition and sample null when blank, else decoded.
Json currentConfig(const LivePageFields &fields);
// Whether generation rewrites the form (a name or HTML code) rather than writing anew.
bool isFilled(const LivePageFields &fields);

// The save's refusal, or none (the form's checks in their order).
std::optional<QString> saveProblem(const LivePageFields &fields);

// "<LivePage slug=\"<slug>\">\n<sample>\n</LivePage>" with both trimmed.
QString tagText(const LivePageFields &fields);

// The data a preview opens with: the sample when it is a JSON object, else the default
// {"preview": true, "message": "This is a preview"}; `warned` tells that a non-empty sample
// was not an object.
struct PreviewData {
    Json data;
    bool warned = false;
};
PreviewData previewData(const QString &sample);

// The form an answer of the model fills, or none when it holds no LivePage tag. Missing
// fields are empty; ShowIcon "false" (any case) turns the switch off, anything else on.
std::optional<LivePageFields> fromAnswer(const QString &answer);

} // namespace LivePageForm
