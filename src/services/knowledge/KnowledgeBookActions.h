#pragma once
// The library's writing flows over the storage facade: creating a book from typed text,
// saving an edit (rename, regroup, new text) with everything that names the book, and
// taking books out of the roles before they are deleted. Each call builds its own facade,
// so a flow outlives the page that started it. Failures of writes reach the caller; what
// was done before a failure stays done, but a book is never lost: a new name is written
// before the old one goes.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class KnowledgeBookActions {
public:
    // Writes the text, UTF-8, as fileName into a fresh folder under the private temporary
    // root and adds that file as a book with the group; the folder is removed on every path.
    static QCoro::Task<> addFromText(QString fileName, QString content, std::optional<QString> group);
    // Adds a picked file as a book with the group; the added book's name. A ".json" file that
    // holds a world book (WorldBook::standaloneText: a SillyTavern world info file or a card's
    // `character_book`) becomes its entries' text, named after the file with ".txt"; any other
    // file is copied as it is. The file is read and parsed off the event loop.
    static QCoro::Task<QString> addFromFile(QString path, std::optional<QString> group);

    // The text changed when newText differs from oldText: both as the form shows them (its
    // reading of the file, not the file's bytes), so an untouched text is never written.
    struct Edit {
        QString oldName;
        QString oldText;
        QString oldGroup;
        bool vectorized = false;
        QString newName; // already through KnowledgeBookLibrary::bookFileName
        QString newText;
        QString newGroup;
        bool targetExists = false; // another book already has newName (the user chose to overwrite)
    };
    enum class Outcome { Unchanged, Saved, Revectorize };
    struct EditResult {
        Outcome outcome = Outcome::Unchanged;
        QString bookName;                     // the book as it is named now
        std::optional<QStringList> selection; // the selection when the flow changed it
        bool eventBooksSaved = false;
    };
    // Takes the first case that applies: nothing changed; only the group; the name (the
    // book's file and its vectors move as they are, byte for byte); the text (the vectors are
    // dropped first; the new text is written as UTF-8, as given); name and text.
    // A selected book stays selected under its new name. A book that a rename overwrites
    // loses its side file unless the moved book's vectors replace it.
    static QCoro::Task<EditResult> saveEdit(Edit edit);

    // Rewrites the roles (saved once when any changed); true when any changed.
    static QCoro::Task<bool> renameInRoles(QString oldName, QString newName);
    // Saves each event book that named oldName; true when one was saved. A failed save is
    // logged and skipped.
    static QCoro::Task<bool> renameInEventBooks(QString oldName, QString newName);
    static QCoro::Task<std::vector<Json>> rolesUsingBooks(QStringList names);
    static QCoro::Task<> removeFromRoles(QStringList names);
};
