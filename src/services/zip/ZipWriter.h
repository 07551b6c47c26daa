#pragma once
// Writes a ZIP archive entry by entry, streaming each source from disk in chunks (never an
// entry or the archive whole in memory). Every entry is deflated (zlib, level 7)
// with a UTF-8 name (flag bit 11), Unix mode 0644 and the CRC-32 of its data; with a
// password every entry is WinZip AES-256 (AE-1). Sizes go into the local header, patched
// once an entry is written, so there are no data descriptors. ZIP64 records are written
// where a count, size or offset needs them. Not thread-safe; one writer per thread.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ZipWriter {
public:
    // Creates (replacing) the archive; `modified` is every entry's time. Throws ZipError.
    ZipWriter(const QString &path, const QString &password, const QDateTime &modified);
    // An archive that was not finished is removed.
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // Adds the file's bytes under the entry name; throws ZipError (the archive is then unusable).
    void addFile(const QString &name, const QString &sourcePath);
    void addData(const QString &name, const QByteArray &data);
    // Writes the central directory and closes the file.
    void finish();
    // With a password: makes the salts and derives the keys of the next `count` entries ahead,
    // on all cores (key derivation is most of the cost of many small encrypted entries).
    void prepareKeys(qsizetype count);

    qsizetype entryCount() const { return qsizetype(m_entries.size()); }

    // Tests: values at or above this count as too large for 32 bits (ZIP64 without 4 GiB of
    // data); 0 restores 0xFFFFFFFF.
    static void setZip64ThresholdForTests(quint64 threshold);

private:
    struct Entry {
        QByteArray name;
        quint32 crc = 0;
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 offset = 0;
    };
    // Fills the buffer with the next bytes of a source; 0 at its end; throws ZipError.
    using ReadFn = std::function<qint64(char *data, qint64 max)>;
    void addEntry(const QString &name, const ReadFn &read, quint64 expectedSize);
    void write(const char *data, qsizetype size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    [[noreturn]] void failIo(const QString &what) const;
    QByteArray aesExtra() const;

    QString m_path;
    QFile m_file;
    QByteArray m_password; // the bytes keys are derived from; empty: no encryption
    quint16 m_time = 0;
    quint16 m_date = 0;
    std::vector<Entry> m_entries;
    bool m_finished = false;
    QByteArray m_in;
    QByteArray m_out;
    std::deque<std::pair<QByteArray, QByteArray>> m_prepared; // salt, derived keys
};
