#pragma once
// Reads a ZIP archive from any random-access device: the central directory (ZIP64 included)
// and, entry by entry, the data, stored or deflated, plain or WinZip AES-256 (AE-1 and
// AE-2). Sizes come from the central directory, so archives with data descriptors read
// alike. Inflating stops at the declared size; the authentication code of an AES entry is
// always checked, the CRC-32 of plain and AE-1 entries too. ZipCrypto and other methods
// fail with a clear error. Every failure is a ZipError. Not thread-safe.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

struct ZipEntry {
    QString name;
    QByteArray rawName; // as stored (a NUL byte survives here)
    quint16 madeBy = 0; // host in the high byte (3: Unix)
    quint16 flags = 0;
    quint16 method = 0; // 99 for AES; the data's own method is in actualMethod
    quint16 actualMethod = 0;
    int aesVersion = 0;  // 1 or 2 when AES-encrypted, else 0
    int aesStrength = 0; // 3 for AES-256
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 localOffset = 0;
    quint32 externalAttributes = 0;

    bool isDirectory() const;
    bool isSymlink() const;
    bool isEncrypted() const;
};

class ZipReader {
public:
    // Reads the central directory of the file; throws ZipError (Io, NotZip, Truncated, Corrupt).
    explicit ZipReader(const QString &path);
    // The same over an open device it does not own (in-memory archives).
    explicit ZipReader(QIODevice *device);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    const std::vector<ZipEntry> &entries() const { return m_entries; }
    // The first entry of that name, or nullptr.
    const ZipEntry *find(const QString &name) const;
    // True when any entry is encrypted.
    bool isEncrypted() const;

    // The password for encrypted entries (ignored by plain ones). Each entry tries its
    // per-unit bytes, then UTF-8; the verifier, else the authentication code, decides.
    void setPassword(const QString &password);
    // Derives the keys of every encrypted entry ahead, on all cores (an archive of many small
    // entries spends most of its reading time deriving keys). Reading works without it; a
    // failure here only leaves the keys to be derived entry by entry.
    void prepareKeys();

    // Streams the entry's data to the sink, chunk by chunk; the sink throws to stop. When the
    // data fails a check after some chunks were handed on, the caller drops what it got.
    using Sink = std::function<void(const char *data, qsizetype size)>;
    void read(const ZipEntry &entry, const Sink &sink);
    // The entry's data in memory; throws Corrupt when it declares more than maxBytes.
    QByteArray readAll(const ZipEntry &entry, qint64 maxBytes);

private:
    void readDirectory();
    void readAt(quint64 offset, char *data, qint64 size);
    quint64 dataOffset(const ZipEntry &entry);
    QByteArray keysFor(const ZipEntry &entry, quint64 at);
    bool macMatches(const ZipEntry &entry, quint64 at, const QByteArray &derived);

    std::unique_ptr<QFile> m_ownFile;
    QIODevice *m_device = nullptr;
    QString m_label;
    quint64 m_size = 0;
    std::vector<ZipEntry> m_entries;
    QList<QByteArray> m_passwords;
    int m_preferredPassword = 0;
    QHash<quint64, QByteArray> m_preparedKeys; // by local header offset, for the preferred password
    QByteArray m_in, m_out;                    // the read buffers, made once
};
