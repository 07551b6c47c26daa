#pragma once
// Knowledge books: the text files of <documents>/vectorBook, their vector side files
// (<book>.vector.json), the metadata under `knowledge_books_meta` and the selection under
// `selected_knowledge_books`. Book names are file names inside the folder; one that is not
// a single safe name, or (for writes) one ending in ".vector.json", is refused with
// SafePathError. File-system failures of writes reach the caller; every file is written
// atomically. Every read-modify-write is synchronous from read to write.
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Preferences;

// The chunk records of a vector side file: a JSON array of {content, embeddings}, shared
// with the parsed-file cache (never null, never changed once handed out).
using VectorChunks = std::shared_ptr<const Json>;

class KnowledgeBookStore {
public:
    explicit KnowledgeBookStore(Preferences &preferences);

    static QString getVectorBookDirectory();
    QCoro::Task<QStringList> getKnowledgeBooks();
    // {fileName, group, createdAt, updatedAt} per book, in listing order.
    QCoro::Task<std::vector<Json>> getKnowledgeBooksWithMeta();
    QCoro::Task<> createEmptyKnowledgeBook(QString name);
    // Copies the file at sourcePath into the folder under its own file name.
    QCoro::Task<> addKnowledgeBook(QString sourcePath, std::optional<QString> group = std::nullopt);
    QCoro::Task<QString> readKnowledgeBookContent(QString name);
    // A book's text for a reader that holds at most maxBytes of it. The size is checked first:
    // a larger book is not read at all (`whole` false, `text` empty), and a book that grows
    // meanwhile is read no further than maxBytes + 1. The file is read and decoded off the
    // event loop; `progress` (0 to 100) is called on the event loop while it reads. A missing
    // book reads as an empty whole text.
    struct BoundedText {
        QString text;
        qint64 bytes = 0; // the file's size
        bool whole = true;
        // False when the bytes read are not valid UTF-8 (another encoding, a cut file): `text`
        // then holds U+FFFD in place of what could not be decoded, and writing it back would
        // change the book. A byte order mark is valid (it is dropped from `text`).
        bool utf8 = true;
    };
    QCoro::Task<BoundedText> readKnowledgeBookText(QString name, qint64 maxBytes,
                                                   std::function<void(int percent)> progress = {});
    QCoro::Task<> updateKnowledgeBookContent(QString name, QString content);
    // Appends the texts, each its own segment ("\n===[Kovra]===\n" between them).
    QCoro::Task<> appendKnowledgeBookContent(QString name, QStringList texts);
    QCoro::Task<qint64> getFileSize(QString name);
    QCoro::Task<> deleteKnowledgeBook(QString name, bool keepVectorFile = false);
    QCoro::Task<> deleteKnowledgeBooks(QStringList names);
    QCoro::Task<> updateKnowledgeBookMeta(QString name, std::optional<QString> group = std::nullopt);
    // The stored metadata map; {} when absent or unreadable.
    QCoro::Task<Json> getKnowledgeBooksMeta();
    QCoro::Task<> saveKnowledgeBooksMeta(Json meta);
    QCoro::Task<> deleteKnowledgeBookMeta(QString name);

    // --- vector side files ---
    QCoro::Task<bool> isVectorized(QString name);
    // Replaces the side file; the records are dumped and written on the thread pool (a large
    // book's take seconds). The other side-file calls of that book wait for the write first.
    QCoro::Task<> saveVectorizedContent(QString name, Json chunks);
    // Fails as readVectorizedContent does when the existing side file is unreadable, and
    // then writes nothing.
    QCoro::Task<> appendVectorizedContent(QString name, Json chunks);
    // Parsed once per (path, size, modification time); a large file is parsed off the UI
    // thread. Fails "Failed to read vectorized content: <cause>".
    QCoro::Task<VectorChunks> readVectorizedContent(QString name);
    QCoro::Task<> deleteVectorizedContent(QString name);
    QCoro::Task<> renameVectorizedFile(QString oldName, QString newName);

    // --- selection (books that no longer exist drop out at the next read) ---
    QCoro::Task<QStringList> getSelectedKnowledgeBooks();
    QCoro::Task<> saveSelectedKnowledgeBooks(QStringList names);
    QCoro::Task<QStringList> toggleKnowledgeBookSelection(QString name);

private:
    Preferences &m_prefs;
};
