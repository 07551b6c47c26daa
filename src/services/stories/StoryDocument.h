#pragma once
// The story document (a story entry's `content`): its check before the reader shows it and
// the readers of its keys. A story entry is a map of texts {id, title, author, description,
// content} that the story list holds and hands, as the same object, to every page of the
// story; whoever changes the document writes its new text into `content` at once.
//
// Absent `meta`, `roles` and `talks` read as empty and are written only by a writer that
// sets them; a null value counts as absent.

#include "core/Json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The entry that the list, the reader and the settings page share.
using StoryEntry = std::shared_ptr<Json>;

class StoryDocument {
public:
    StoryDocument() = delete;

    struct Checked {
        std::optional<Json> document; // set when the document can be shown
        QString error;                // why it cannot, otherwise
    };
    // Parses outside text (bounded size and depth) and checks what the reader relies on:
    // an object whose `meta` is an object, whose `roles` and `talks` are lists of objects and
    // whose `last_read_index` is an integer (each may be absent or null).
    static Checked check(const QString &content);
    // The same over UTF-8 text (an entry's `content` as it is held).
    static Checked check(QByteArrayView utf8);
    // The entry's `content` (an absent or non-text one fails the parse). A content that is
    // still the text of the document kept by keepForReopening gives a copy of that document
    // (checked the same way) instead of a second parse.
    static Checked checkEntry(const Json &entry);
    // A closing reader keeps its document for the story's next opening, when the entry's
    // `content` is exactly the document's text; one document is kept, the last one.
    static void keepForReopening(const Json &entry, Json document);
    static void forgetKeptForTests();
    // The entry's `content` parsed as an object (bounded size and depth) without the reader's
    // checks; none without a `content` key. Throws when it is not a text or not an object.
    static std::optional<Json> contentOf(const Json &entry);

    // The keys as read, empty when absent; `doc` must have passed check().
    static const Json &meta(const Json &doc);
    static const Json &roles(const Json &doc);
    static const Json &talks(const Json &doc);
    // The talk list to write into, created empty when absent.
    static Json &talksForWrite(Json &doc);

    // The reader's title: `meta.name`, else `meta.title` (non-empty texts), else
    // "Unnamed Story" / "未命名故事".
    static QString title(const Json &doc);
    // `meta.name` as text, else "Unnamed Story" / "未命名故事" (the reasoning log's form).
    static QString nameForLog(const Json &doc);

    // A value as text: a text as it is, a number or a boolean in its JSON form, null as "";
    // lists and maps as compact JSON.
    static QString textOf(const Json &value);
    // textOf of the key, "" when the record is no object or lacks it.
    static QString textAt(const Json &record, const char *key);
    // Whether the key holds a value other than null.
    static bool has(const Json &record, const char *key);

    // A talk's key within the open reader: its `id` as text, or without one its `role_id` as
    // text, "_" and a hash of its text (stable within the process).
    static QString talkKey(const Json &talk);
    // The index of the first talk with that key, or -1.
    static int indexOfKey(const Json &doc, const QString &key);
    static bool isAside(const Json &talk);

    // The first role whose `id` equals the value as stored, or null.
    static const Json *roleById(const Json &doc, const Json &roleId);
    static const Json *roleIn(const Json &roles, const Json &roleId);
    // The first role whose `id` as text equals the text, or null.
    static const Json *roleByIdText(const Json &doc, const QString &id);
    // The role's `name` as text, or "Unknown role" / "未知角色" when there is no such role.
    static QString roleName(const Json &doc, const Json &roleId);
    static QString unknownRole();
    // Whether the role is the main role (`ismain` the boolean true).
    static bool isMain(const Json &role);
};
