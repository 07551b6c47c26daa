#pragma once
// The rules of the knowledge book library over plain records: book file names made from
// typed titles, the group chips and the group filter, and the places outside the library
// that name a book (role records' `enabled_knowledge_books`, events' `knowledgeBook`).

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <vector>

class KnowledgeBookLibrary {
public:
    // ".txt" appended unless the title ends with ".txt" or ".md" (case-sensitive), then made
    // one safe name; a name left without a stem (".txt") becomes "unnamed_file.txt".
    static QString bookFileName(const QString &title);

    // The records without side files (".vector.json"), in their order.
    static std::vector<Json> listedBooks(const std::vector<Json> &records);
    // The "All" label first, then each non-empty group in list order, once each.
    static QStringList groupSet(const std::vector<Json> &books, const QString &allLabel);
    // Every book under the "All" label, else those whose group is exactly the chosen one.
    static std::vector<Json> filterBooks(const std::vector<Json> &books, const QString &group, const QString &allLabel);
    // The group of the record named fileName, "" when there is none.
    static QString groupOf(const std::vector<Json> &books, const QString &fileName);
    static bool containsBook(const std::vector<Json> &books, const QString &fileName);

    // A role's `enabled_knowledge_books`: split on ",", trimmed, empty parts dropped.
    static QStringList roleBooks(const Json &role);
    // The role's name, else its id, else "Unknown".
    static QString roleName(const Json &role);
    // The roles (of a list) that name at least one of the books, each once, in list order.
    static std::vector<Json> rolesUsingBooks(const Json &roles, const QStringList &names);
    // Rewrites every role that names oldName; true when any changed. Other roles keep
    // their text byte for byte.
    static bool renameInRoles(Json &roles, const QString &oldName, const QString &newName);
    // Drops the names from every role; true when any changed.
    static bool removeFromRoles(Json &roles, const QStringList &names);
    // Sets `knowledgeBook` to newName on each event that names oldName; true when any changed.
    static bool renameInEventBook(Json &book, const QString &oldName, const QString &newName);
};
