/*
 * Derives a knowledge book's name from a chat title and makes sure that book exists and is
 * selected. create() can be repeated for the same title, since it adds only what is absent.
 */
#include "services/chat_settings/ChatMemoryBooks.h"

#include "services/storage/StorageService.h"
#include "utils/regex/EcmaRegex.h"

QString ChatMemoryBooks::bookName(const QString &title) {
    QString base = title.trimmed();
    if (base.isEmpty()) base = QStringLiteral("Chat");
    // ECMAScript semantics: \w is the ASCII word class.
    static const EcmaRegex removed = EcmaRegex::compile(QStringLiteral("[^\\w\\u4e00-\\u9fff\\- ]"), QStringLiteral("g"));
    static const EcmaRegex space = EcmaRegex::compile(QStringLiteral(" "), QStringLiteral("g"));
    // Spaces survive the first pass and become underscores in the second: "My chat: 你好!" gives "My
    // chat 你好", then "My_chat_你好KB.txt".
    QString name = removed.replace(base, QString());
    name = space.replace(name, QStringLiteral("_"));
    return name + QStringLiteral("KB.txt");
}

QCoro::Task<QStringList> ChatMemoryBooks::list(std::shared_ptr<StorageService> storage) {
    co_return co_await storage->knowledgeBooks().getKnowledgeBooks();
}

QCoro::Task<QString> ChatMemoryBooks::create(std::shared_ptr<StorageService> storage, QString title) {
    const QString name = bookName(title);
    const QStringList books = co_await storage->knowledgeBooks().getKnowledgeBooks();
    // Creating a listed book again would reset its group; its file stays as it is.
    if (!books.contains(name)) co_await storage->knowledgeBooks().createEmptyKnowledgeBook(name);
    QStringList selected = co_await storage->knowledgeBooks().getSelectedKnowledgeBooks();
    // The selection is saved only when the name is new to it; earlier choices keep their order.
    if (!selected.contains(name)) {
        selected << name;
        co_await storage->knowledgeBooks().saveSelectedKnowledgeBooks(selected);
    }
    co_return name;
}
