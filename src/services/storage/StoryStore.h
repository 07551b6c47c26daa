#pragma once
// Stories: the story's own document text, one file per story in <documents>/stories/<id>.json.
//
// Listing parses each file once per version of it (size, modification time, identity): a file
// that did not change since the last listing gives the very entry object of that listing, so a
// list that is loaded again costs a look at the folder and nothing more. Entries are shared
// with the screens, which write a changed document into an entry's `content` and then store
// it; the write makes a new version of the file, read afresh by the next listing. Many
// changed files are parsed on the thread pool.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class StoryStore {
public:
    // One readable story file.
    struct Listed {
        // {id, title, author, description, content}
        std::shared_ptr<Json> entry;
        // The pictures of up to kListedPictures roles that have one (`avatar`, else `base64`),
        // the main roles first, as the document held them when the file was read.
        QStringList pictures;
    };
    static constexpr int kListedPictures = 3;

    // Stores the story's `content` text ("{}" without one) under its id, or under a fresh
    // epoch-millisecond id; returns the id. Failures are logged and thrown.
    QCoro::Task<QString> addStoryConfig(Json story);
    // Every readable story file in the folder's name order (files that cannot be read or
    // parsed, or whose `meta` is not an object, are logged and left out); never fails.
    QCoro::Task<std::vector<Listed>> listStories();
    // {id, title, author, description, content} per readable story file (copies).
    QCoro::Task<std::vector<Json>> getStoryConfigs();
    QCoro::Task<> deleteStoryConfig(Json story);

    // The pictures of a document's roles as listStories gives them.
    static QStringList picturesOf(const Json &document);
    // The path of a story's file; throws SafePathError for an id that is not one safe name.
    static QString pathOf(const QString &id);
    // Files parsed by listings since start (tests and benchmarks count them).
    static int parseCount();
};
