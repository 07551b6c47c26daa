/*
 * Holds one process-wide list of named factories and runs them, in list order, against a chat page
 * and its pipeline. Registration, removal, listing and attaching all reach the list through
 * entries(), so they share the same state. Exceptions stop at attach, which logs them and goes on
 * with the next entry.
 */
#include "pages/chat_page/ChatFeatureRegistry.h"

#include "core/Redact.h"

#include <QDebug>
#include <exception>

namespace {

void logFailure(const QString &name, const QString &message) {
    qWarning().noquote()
        << QStringLiteral("Chat page - feature \"%1\" failed to attach: %2").arg(name, redactSecrets(message));
}

} // namespace

// The list is built on the first call, so a registration that runs during static initialisation
// still finds it constructed.
QList<ChatFeatureRegistry::Entry> &ChatFeatureRegistry::entries() {
    static QList<Entry> list;
    return list;
}

void ChatFeatureRegistry::registerFeature(const QString &name, Factory factory) {
    for (Entry &entry : entries()) {
        if (entry.name == name) {
            // Replacing in place keeps the order: registering A, B and then A again leaves A, B.
            entry.factory = std::move(factory);
            return;
        }
    }
    entries().append({name, std::move(factory)});
}

void ChatFeatureRegistry::unregisterFeature(const QString &name) {
    entries().removeIf([&name](const Entry &entry) { return entry.name == name; });
}

QStringList ChatFeatureRegistry::names() {
    QStringList out;
    for (const Entry &entry : std::as_const(entries())) out << entry.name;
    return out;
}

void ChatFeatureRegistry::attach(ChatDetailPage &page, ChatPipeline &pipeline) {
    // A copy: a factory may register or unregister features while the list runs.
    const QList<Entry> list = entries();
    for (const Entry &entry : list) {
        // Calling an empty std::function would throw, so an entry without a factory is passed over
        // and not logged as a failure.
        if (!entry.factory) continue;
        try {
            entry.factory(page, pipeline);
        } catch (const std::exception &e) {
            logFailure(entry.name, QString::fromUtf8(e.what()));
        } catch (...) {
            logFailure(entry.name, QStringLiteral("unknown error"));
        }
    }
}
