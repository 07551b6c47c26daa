#pragma once
// Reads a LivePage export file (the editor's export form, camelCase keys) into the values of
// a page to store. Nothing is stored here: the list page asks about a taken slug and saves.

#include <QByteArray>
#include <QString>
#include <optional>

namespace LivePageImport {

// The values a file gives; an optional text left out (or null) is none, "" stays "".
struct Values {
    QString name; // through cleanOutsideName

    QString slug;
    QString htmlCode;
    std::optional<QString> icon;
    bool showIcon = true;
    std::optional<QString> dataDefine;
    std::optional<QString> dataDemo;
    std::optional<QString> note;
};

enum class Problem {
    None,
    NotObject,     // "文件格式错误"
    MissingFields, // "缺少必要字段 (name, slug, htmlCode)"
    BadSlug,       // the slug rule's warning
    Failed,        // "Import failed: " + error (not JSON, a value of the wrong type)
};

struct Read {
    Problem problem = Problem::None;
    QString error; // with Failed: the decoder's or the type check's text
    Values values; // with None
};

// The file's bytes (strict UTF-8, at most the outside-JSON limit) into values or a problem.
Read read(const QByteArray &bytes);

} // namespace LivePageImport
