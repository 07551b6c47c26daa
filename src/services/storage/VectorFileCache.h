#pragma once
// Parsed vector side files, kept by path and checked against the file's size, modification
// time and identity, so that recall (which reads the selected books' side files for every
// message) parses a file once until it changes. The store's own writes put the new records
// in; a replacement from outside is noticed at the next lookup. A few files at most are
// kept, the least recently used dropped first; a large book's records that nobody else holds
// are freed on the thread pool when their entry goes.
#include "core/Json.h"

#include <QString>
#include <list>
#include <memory>
#include <optional>

class VectorFileCache {
public:
    // What identifies one version of a file.
    struct Stamp {
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 fileId = 0; // inode where the platform has one
        bool operator==(const Stamp &) const = default;
    };
    static std::optional<Stamp> stampOf(const QString &path);

    static VectorFileCache &instance();

    // The records parsed from this version of the file, or null.
    std::shared_ptr<const Json> lookup(const QString &path, const Stamp &stamp);
    // Takes the entry out (for an append that may change it in place), or null.
    std::shared_ptr<Json> take(const QString &path, const Stamp &stamp);
    void store(const QString &path, const Stamp &stamp, std::shared_ptr<Json> chunks);
    void forget(const QString &path);
    void clear();

    static constexpr size_t kMaxEntries = 8;

private:
    struct Entry {
        QString path;
        Stamp stamp;
        std::shared_ptr<Json> chunks;
    };
    std::list<Entry> m_entries; // most recently used first
};
