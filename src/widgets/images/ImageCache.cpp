/*
 * Keeps decoded pictures in one table bounded by their pixel bytes, under string keys that encode
 * the source. The file loaders build a key, look it up, decode on a miss and insert the result.
 * The table and the recent inline keys have no lock, so they stay on one thread; decode() touches
 * only the atomic counter and can run on workers.
 */
#include "widgets/images/ImageCache.h"

#include <atomic>

#include <QBuffer>
#include <QCache>
#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>
#include <array>

namespace {
// About 96 MB of pixels.
QCache<QString, QImage> &cache() {
    // Costs are bytes, so 24 pictures of 1024x1024 at 4 bytes a pixel fill it; the least recently
    // used go first.
    static QCache<QString, QImage> c(96 * 1024 * 1024);
    return c;
}
// Counted from worker threads too (the loader decodes there).
std::atomic<int> g_decodes = 0;
} // namespace

QImage ImageCache::find(const QString &key) {
    if (key.isEmpty()) return QImage();
    // The copy shares its pixels by reference count, so it outlives an eviction of the entry.
    if (const QImage *image = cache().object(key)) return *image;
    return QImage();
}

void ImageCache::insert(const QString &key, const QImage &image) {
    if (key.isEmpty() || image.isNull()) return;
    const qsizetype cost = std::max<qsizetype>(1, image.sizeInBytes());
    // QCache owns the new object and deletes it at once if its cost alone exceeds the limit.
    cache().insert(key, new QImage(image), cost);
}

void ImageCache::clear() { cache().clear(); }

QString ImageCache::inlineKey(const QString &text) {
    // The texts keyed last, held so that their storage stays theirs: a list of many rows shows
    // the same large inline picture again and again, and hashing it each time is most of the
    // cost of a new avatar.
    struct Keyed {
        QString text;
        QString key;
    };
    static std::array<Keyed, 8> recent;
    static std::size_t next = 0;
    // Equal length and address prove equal text without reading it, because each held string keeps
    // its buffer from being reused.
    for (const Keyed &k : recent)
        if (k.text.size() == text.size() && (k.text.constData() == text.constData() || k.text == text)) return k.key;
    Keyed fresh{text, QStringLiteral("inline:") +
                          QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex())};
    recent[next] = fresh;
    // Round robin: a ninth distinct text overwrites the first.
    next = (next + 1) % recent.size();
    return fresh.key;
}

QString ImageCache::fileKey(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return QString();
    // Size and time are part of the key, so an edited file misses and is decoded anew.
    return QStringLiteral("file:%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

QString ImageCache::urlKey(const QString &url) { return QStringLiteral("url:") + url; }

QString ImageCache::sized(const QString &key, const QSize &size) {
    return key + QStringLiteral("@%1x%2").arg(size.width()).arg(size.height());
}

QImage ImageCache::decode(const QByteArray &bytes) {
    if (bytes.isEmpty()) return QImage();
    ++g_decodes;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    return image;
}

QImage ImageCache::loadFile(const QString &path) {
    const QString key = fileKey(path);
    if (key.isEmpty()) return QImage();
    if (QImage hit = find(key); !hit.isNull()) return hit;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    QImage image = decode(file.readAll());
    insert(key, image);
    return image;
}

// The path is taken by value because the coroutine outlives the caller's argument once it
// suspends.
QCoro::Task<QImage> ImageCache::loadFileLater(QString path) {
    const QString key = fileKey(path);
    if (key.isEmpty()) co_return QImage();
    if (QImage hit = find(key); !hit.isNull()) co_return hit;
    const QImage image = co_await QtConcurrent::run([path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? decode(file.readAll()) : QImage();
    });
    insert(key, image);
    co_return image;
}

int ImageCache::decodeCount() { return g_decodes; }
