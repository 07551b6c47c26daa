/*
 * Holds the rules for book names, groups and references as plain functions over JSON records, with
 * no storage access. The renaming and removing functions edit the caller's JSON in place and
 * return whether anything changed, so the caller can skip a needless save. Roles name their books
 * in one comma-separated string, which roleBooks splits and setRoleBooks joins again; event books
 * name one book per event.
 */
#include "services/knowledge/KnowledgeBookLibrary.h"

#include "utils/files/FileNameUtils.h"

namespace {
const QLatin1String kSideSuffix(".vector.json");

void setRoleBooks(Json &role, const QStringList &parts) {
    role["enabled_knowledge_books"] = fromQString(parts.join(u','));
}
} // namespace

// "Notes" becomes "Notes.txt" and "a.md" keeps its ending. The comparison is case-sensitive, so
// "A.TXT" gets ".txt" added as well.
QString KnowledgeBookLibrary::bookFileName(const QString &title) {
    QString name = title;
    if (!name.endsWith(QLatin1String(".txt")) && !name.endsWith(QLatin1String(".md"))) name += QLatin1String(".txt");
    // Settled before sanitising, because the check afterwards must know which ending the name
    // should still have.
    const QLatin1String extension(name.endsWith(QLatin1String(".md")) ? ".md" : ".txt");
    name = FileNameUtils::sanitizeFileName(name);
    // A title of dropped characters only leaves the extension, which the sanitiser strips of
    // its leading dot.
    if (!name.endsWith(extension)) name = QLatin1String("unnamed_file") + extension;
    return name;
}

// Vector side files can turn up among the records; they are dropped here so that they do not
// appear as books.
std::vector<Json> KnowledgeBookLibrary::listedBooks(const std::vector<Json> &records) {
    std::vector<Json> out;
    for (const Json &r : records)
        if (!str(r, "fileName").endsWith(kSideSuffix)) out.push_back(r);
    return out;
}

// The label for all books comes first, then each group once in the order of its first appearance.
// Books without a group add no entry.
QStringList KnowledgeBookLibrary::groupSet(const std::vector<Json> &books, const QString &allLabel) {
    QStringList out{allLabel};
    for (const Json &b : books) {
        const QString group = str(b, "group");
        if (!group.isEmpty() && !out.contains(group)) out << group;
    }
    return out;
}

std::vector<Json> KnowledgeBookLibrary::filterBooks(const std::vector<Json> &books, const QString &group,
                                                    const QString &allLabel) {
    // The label wins over a real group of the same name: choosing it gives every book.
    if (group == allLabel) return books;
    std::vector<Json> out;
    for (const Json &b : books)
        if (str(b, "group") == group) out.push_back(b);
    return out;
}

QString KnowledgeBookLibrary::groupOf(const std::vector<Json> &books, const QString &fileName) {
    for (const Json &b : books)
        if (str(b, "fileName") == fileName) return str(b, "group");
    // Empty both for an unknown book and for one without a group; containsBook tells the two
    // apart.
    return {};
}

bool KnowledgeBookLibrary::containsBook(const std::vector<Json> &books, const QString &fileName) {
    for (const Json &b : books)
        if (str(b, "fileName") == fileName) return true;
    return false;
}

// Spaces around names and empty parts are dropped: "a.txt, b.txt," gives a.txt and b.txt. Order
// and duplicates are kept.
QStringList KnowledgeBookLibrary::roleBooks(const Json &role) {
    QStringList out;
    for (const QString &part : str(role, "enabled_knowledge_books").split(u',')) {
        const QString t = part.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QString KnowledgeBookLibrary::roleName(const Json &role) {
    const QString name = str(role, "name");
    if (!name.isEmpty()) return name;
    const QString id = str(role, "id");
    return id.isEmpty() ? QStringLiteral("Unknown") : id;
}

std::vector<Json> KnowledgeBookLibrary::rolesUsingBooks(const Json &roles, const QStringList &names) {
    std::vector<Json> out;
    if (!roles.is_array()) return out;
    for (const Json &role : roles) {
        if (!role.is_object()) continue;
        for (const QString &part : roleBooks(role))
            if (names.contains(part)) {
                out.push_back(role);
                // Stops at the first match, so a role that uses several of the names is listed
                // once.
                break;
            }
    }
    return out;
}

bool KnowledgeBookLibrary::renameInRoles(Json &roles, const QString &oldName, const QString &newName) {
    bool any = false;
    if (!roles.is_array()) return false;
    for (Json &role : roles) {
        if (!role.is_object()) continue;
        QStringList parts = roleBooks(role);
        bool changed = false;
        for (QString &p : parts)
            if (p == oldName) {
                p = newName;
                changed = true;
            }
        // Untouched roles keep their string exactly as stored. A changed one is rewritten without
        // spaces: "a.txt , c.txt" with a.txt renamed to b.txt becomes "b.txt,c.txt".
        if (!changed) continue;
        setRoleBooks(role, parts);
        any = true;
    }
    return any;
}

bool KnowledgeBookLibrary::removeFromRoles(Json &roles, const QStringList &names) {
    bool any = false;
    if (!roles.is_array()) return false;
    for (Json &role : roles) {
        if (!role.is_object()) continue;
        const QStringList parts = roleBooks(role);
        QStringList kept;
        for (const QString &p : parts)
            if (!names.contains(p)) kept << p;
        // Names are only ever left out, so equal sizes mean that nothing was removed. If all go,
        // the role gets an empty string, which roleBooks reads as no books.
        if (kept.size() == parts.size()) continue;
        setRoleBooks(role, kept);
        any = true;
    }
    return any;
}

bool KnowledgeBookLibrary::renameInEventBook(Json &book, const QString &oldName, const QString &newName) {
    if (!book.is_object()) return false;
    auto events = book.find("events");
    // A book without an events array counts as unchanged, so the caller does not save it.
    if (events == book.end() || !events->is_array()) return false;
    bool changed = false;
    for (Json &event : *events) {
        if (!event.is_object()) continue;
        if (str(event, "knowledgeBook") == oldName) {
            event["knowledgeBook"] = fromQString(newName);
            changed = true;
        }
    }
    return changed;
}
