#pragma once
// The knowledge book that a chat's extracted long-term memories are appended to: its file
// name from the chat title, its creation (also selected for knowledge recall) and the list
// the Memory tab picks from.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

class StorageService;

class ChatMemoryBooks {
public:
    // The trimmed title ("Chat" when blank) without the characters outside ASCII word
    // characters, U+4E00..U+9FFF, "-" and the space; spaces become "_"; then "KB.txt".
    static QString bookName(const QString &title);
    // The knowledge-book file names, in the folder's order. Failures reach the caller.
    static QCoro::Task<QStringList> list(std::shared_ptr<StorageService> storage);
    // Creates the empty book of the title's name unless it is listed already (an existing
    // book keeps its text and group), appends it to the selected books when absent, and
    // answers its name. Failures reach the caller; steps done stay done.
    static QCoro::Task<QString> create(std::shared_ptr<StorageService> storage, QString title);
};
