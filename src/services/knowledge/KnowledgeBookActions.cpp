/*
 * Runs the writing flows for knowledge books as coroutines that await one storage step after
 * another. New text and renamed books first become a file in a private temporary folder, which the
 * storage then adds like a picked file. Renaming also carries the vectors, the selection, the
 * roles and the event books over to the new name; the editing of role and event-book JSON is left
 * to KnowledgeBookLibrary, and this code loads and saves around it. The order of the steps in
 * saveEdit matters, since an exception ends the flow and nothing is rolled back.
 */
#include "services/knowledge/KnowledgeBookActions.h"

#include "core/OutsideJson.h"
#include "core/SafePath.h"
#include "platform/DataRoot.h"
#include "platform/Preferences.h"
#include "services/knowledge/KnowledgeBookLibrary.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/cards/WorldBook.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace {

// A private folder for one temporary copy, removed when it goes out of scope.
std::unique_ptr<QTemporaryDir> makeTemporaryFolder() {
    const QString root = DataRoot::temporaryRoot();
    if (!DataRoot::ensurePrivateFolder(root)) throw std::runtime_error("Cannot create the temporary folder");
    // QTemporaryDir replaces the X's with random characters, so two flows that write the same file
    // name at once do not meet.
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/book-XXXXXX"));
    if (!folder->isValid()) throw std::runtime_error(folder->errorString().toStdString());
    return folder;
}

QString writeTemporaryBook(const QTemporaryDir &folder, const QString &fileName, const QString &content) {
    const QString path = folder.filePath(fileName);
    // The file must lie directly in the folder. Names such as "../a.txt" or "sub/a.txt" resolve to
    // another parent and are refused before anything is written.
    if (QFileInfo(path).absolutePath() != QFileInfo(folder.path()).absoluteFilePath())
        throw std::runtime_error("Unsafe book name");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false without putting a file at the path.
    file.write(content.toUtf8());
    if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
    return path;
}

// A copy of a stored book's file, byte for byte, under newName in the folder: a rename keeps
// the book's encoding and line ends, which the text as read and shown may not.
QString copyTemporaryBook(const QTemporaryDir &folder, const QString &oldName, const QString &newName) {
    const QString path = folder.filePath(newName);
    if (QFileInfo(path).absolutePath() != QFileInfo(folder.path()).absoluteFilePath())
        throw std::runtime_error("Unsafe book name");
    StorageFiles::copyAtomically(safeChildPath(KnowledgeBookStore::getVectorBookDirectory(), oldName), path);
    return path;
}

// Makes the name present in the selection; the selection when it was changed.
QCoro::Task<std::optional<QStringList>> ensureSelected(StorageService &storage, QString name) {
    // The toggle is reached only when the name is absent, because toggling a selected name would
    // take it out. The storage reference stays valid across the suspensions as the caller awaits
    // this coroutine with the facade in its own frame.
    const QStringList current = co_await storage.knowledgeBooks().getSelectedKnowledgeBooks();
    if (current.contains(name)) co_return current;
    co_return co_await storage.knowledgeBooks().toggleKnowledgeBookSelection(name);
}

} // namespace

QCoro::Task<> KnowledgeBookActions::addFromText(QString fileName, QString content, std::optional<QString> group) {
    // Has to live until the add below has been awaited, since its destructor deletes the file that
    // is being added.
    const auto folder = makeTemporaryFolder();
    const QString path = writeTemporaryBook(*folder, fileName, content);
    StorageService storage(Preferences::instance());
    co_await storage.knowledgeBooks().addKnowledgeBook(path, group);
}

QCoro::Task<QString> KnowledgeBookActions::addFromFile(QString path, std::optional<QString> group) {
    const QFileInfo info(path);
    // An empty or oversized JSON file skips the parsing and is added as it is, like any other
    // file.
    if (info.suffix().compare(QLatin1String("json"), Qt::CaseInsensitive) == 0 && info.size() > 0 &&
        info.size() <= OutsideJson::kMaxTextBytes) {
        // Read and parsed on a worker: a large JSON file would hold the window meanwhile.
        const std::optional<Json> parsed = co_await QtConcurrent::run([path]() -> std::optional<Json> {
            try {
                return parseOutsideJson(StorageFiles::readAll(path), OutsideJson::kMaxTextBytes);
            } catch (const std::exception &) {
                return std::nullopt; // the plain copy below reports what is wrong with the file
            }
        });
        // Two cases fall through to the plain copy: JSON that could not be read or parsed, and
        // valid JSON that is no world book.
        if (parsed) {
            if (const std::optional<QString> text = WorldBook::standaloneText(*parsed)) {
                // Only the last suffix is replaced: "my.world.json" becomes "my.world.txt".
                const QString name = info.completeBaseName() + QStringLiteral(".txt");
                co_await addFromText(name, *text, group);
                co_return name;
            }
        }
    }
    StorageService storage(Preferences::instance());
    co_await storage.knowledgeBooks().addKnowledgeBook(path, group);
    co_return info.fileName();
}

// For example, a selected, vectorised a.txt renamed to b.txt with its text untouched is copied and
// added as b.txt, its vectors are renamed, a.txt is deleted, b.txt is selected, and then roles and
// event books are rewritten. The outcome is Saved.
QCoro::Task<KnowledgeBookActions::EditResult> KnowledgeBookActions::saveEdit(Edit e) {
    EditResult result;
    result.bookName = e.oldName;
    const bool textChanged = e.newText != e.oldText;
    const bool nameChanged = e.newName != e.oldName;
    const bool groupChanged = e.newGroup != e.oldGroup;
    StorageService storage(Preferences::instance());

    if (!textChanged && !nameChanged && !groupChanged) co_return result;
    if (!nameChanged && !textChanged) {
        co_await storage.knowledgeBooks().updateKnowledgeBookMeta(e.oldName, e.newGroup);
        result.outcome = Outcome::Saved;
        co_return result;
    }
    if (!nameChanged) {
        // The vectors go first: the text of a vectorised book never changes under them.
        if (e.vectorized) co_await storage.knowledgeBooks().deleteVectorizedContent(e.oldName);
        co_await storage.knowledgeBooks().updateKnowledgeBookContent(e.oldName, e.newText);
        if (groupChanged) co_await storage.knowledgeBooks().updateKnowledgeBookMeta(e.oldName, e.newGroup);
        // The vectors were dropped above, so Revectorize tells the caller that the book now stands
        // without them.
        result.outcome = e.vectorized ? Outcome::Revectorize : Outcome::Saved;
        co_return result;
    }

    // A rename: the new book is written before the old one is deleted.
    const bool wasSelected = (co_await storage.knowledgeBooks().getSelectedKnowledgeBooks()).contains(e.oldName);
    {
        const auto folder = makeTemporaryFolder();
        const QString path = textChanged ? writeTemporaryBook(*folder, e.newName, e.newText)
                                         : copyTemporaryBook(*folder, e.oldName, e.newName);
        co_await storage.knowledgeBooks().addKnowledgeBook(path, e.newGroup);
    }
    // Vectors fit only the text they were made from, so they follow the new name just when the
    // text is unchanged. In the other branch, an unvectorised a.txt renamed over a vectorised
    // b.txt would otherwise inherit vectors of b.txt's former text.
    if (!textChanged && e.vectorized) {
        co_await storage.knowledgeBooks().renameVectorizedFile(e.oldName, e.newName);
    } else if (e.targetExists && co_await storage.knowledgeBooks().isVectorized(e.newName)) {
        // The overwritten book's vectors belong to its old text.
        co_await storage.knowledgeBooks().deleteVectorizedContent(e.newName);
    }
    co_await storage.knowledgeBooks().deleteKnowledgeBook(e.oldName, !textChanged);
    // Whether the book was selected was read before the old one was deleted. For an unselected
    // book result.selection stays empty, which tells the caller that the flow left the selection
    // alone.
    if (wasSelected) result.selection = co_await ensureSelected(storage, e.newName);
    co_await renameInRoles(e.oldName, e.newName);
    result.eventBooksSaved = co_await renameInEventBooks(e.oldName, e.newName);
    result.bookName = e.newName;
    // A rename with unchanged text kept its vectors and therefore ends as Saved even for a
    // vectorised book.
    result.outcome = textChanged && e.vectorized ? Outcome::Revectorize : Outcome::Saved;
    co_return result;
}

QCoro::Task<bool> KnowledgeBookActions::renameInRoles(QString oldName, QString newName) {
    StorageService storage(Preferences::instance());
    Json roles = co_await storage.lists().getRoleConfigs();
    if (!KnowledgeBookLibrary::renameInRoles(roles, oldName, newName)) co_return false;
    co_await storage.lists().saveRoleConfigs(std::move(roles));
    co_return true;
}

QCoro::Task<bool> KnowledgeBookActions::renameInEventBooks(QString oldName, QString newName) {
    StorageService storage(Preferences::instance());
    std::vector<Json> books = co_await storage.eventBooks().getEventBooks();
    bool saved = false;
    for (Json &book : books) {
        // Books that do not name the old file are not written. Only a false result from the save
        // is passed over; an exception ends the loop, with the books before it already saved.
        if (!KnowledgeBookLibrary::renameInEventBook(book, oldName, newName)) continue;
        if (co_await storage.eventBooks().updateEventBook(book)) saved = true;
        else qDebug().noquote() << "KnowledgeBookActions - event book not saved:" << str(book, "id");
    }
    co_return saved;
}

// The roles returned are copies, so changing them does not change what is stored.
QCoro::Task<std::vector<Json>> KnowledgeBookActions::rolesUsingBooks(QStringList names) {
    StorageService storage(Preferences::instance());
    const Json roles = co_await storage.lists().getRoleConfigs();
    co_return KnowledgeBookLibrary::rolesUsingBooks(roles, names);
}

QCoro::Task<> KnowledgeBookActions::removeFromRoles(QStringList names) {
    StorageService storage(Preferences::instance());
    Json roles = co_await storage.lists().getRoleConfigs();
    // The local list is edited in place first, and it is moved into the save only if a name was
    // really taken out.
    if (KnowledgeBookLibrary::removeFromRoles(roles, names)) co_await storage.lists().saveRoleConfigs(std::move(roles));
}
