/*
 * Keeps named strings as one JSON object in a single file. Nothing is cached: each operation loads
 * the whole file, and a change is made on that copy and saved as a whole. The coroutines await
 * nothing, so load, change and save run without a suspension between them.
 */
#include "platform/FileSecureStore.h"

#include "core/Json.h"

#include <QFile>
#include <QSaveFile>

namespace {

const QString kUnreadable = QStringLiteral("the secure-store file cannot be read");

QString storeFile(const QString &folder) { return folder + QStringLiteral("/secure-store.json"); }

// The file's entries; std::nullopt when the file exists but cannot be read as an object
// (it is then left alone, so a write never replaces the other secrets with one).
std::optional<Json> loadFile(const QString &folder) {
    QFile file(storeFile(folder));
    // A missing file is an empty store, not an error, so the first write can create it.
    if (!file.exists()) return Json::object();
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto parsed = parseJson(file.readAll().toStdString());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

// QSaveFile collects the text in a temporary file and commit() puts it in place of the old one, so
// a failure before that leaves the earlier entries intact.
SecureStoreResult saveFile(const QString &folder, const Json &values) {
    QSaveFile file(storeFile(folder));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return {false, {}, file.errorString()};
    // Set before the text is written, so the secrets do not sit in the temporary file under wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::string text = values.dump();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return {false, {}, file.errorString()};
    }
    if (!file.commit()) return {false, {}, file.errorString()};
    QFile::setPermissions(storeFile(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {true, {}, {}};
}

} // namespace

FileSecureStore::FileSecureStore(QString folder) : m_folder(std::move(folder)) {}

QCoro::Task<SecureStoreResult> FileSecureStore::read(QString name) {
    const auto values = loadFile(m_folder);
    if (!values) co_return SecureStoreResult{false, {}, kUnreadable};
    SecureStoreResult r{true, {}, {}};
    const auto it = values->find(name.toStdString());
    // A name that is absent or holds no string still gives success, just without a value; only an
    // unreadable file is a failure.
    if (it != values->end() && it->is_string()) r.value = toQString(it->get<std::string>());
    co_return r;
}

QCoro::Task<SecureStoreResult> FileSecureStore::write(QString name, QString value) {
    auto values = loadFile(m_folder);
    if (!values) co_return SecureStoreResult{false, {}, kUnreadable};
    (*values)[name.toStdString()] = value.toStdString();
    co_return saveFile(m_folder, *values);
}

QCoro::Task<SecureStoreResult> FileSecureStore::erase(QString name) {
    auto loaded = loadFile(m_folder);
    if (!loaded) co_return SecureStoreResult{false, {}, kUnreadable};
    Json &values = *loaded;
    // Erasing an unknown name succeeds without rewriting the file.
    if (values.erase(name.toStdString()) == 0) co_return SecureStoreResult{true, {}, {}};
    // Erasing "a" from {"a":"x"} leaves no entries, so the file is removed; loadFile() reads its
    // absence as an empty store.
    if (values.empty()) {
        QFile::remove(storeFile(m_folder));
        co_return SecureStoreResult{true, {}, {}};
    }
    co_return saveFile(m_folder, values);
}

// An unreadable file gives the same empty list as an empty store. Names whose value is not a
// string are listed too.
QStringList FileSecureStore::entryNames(const QString &folder) {
    QStringList names;
    const auto values = loadFile(folder);
    if (!values) return names;
    for (auto it = values->begin(); it != values->end(); ++it) names << toQString(it.key());
    return names;
}
