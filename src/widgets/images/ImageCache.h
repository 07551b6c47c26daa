#pragma once
// One process-wide cache of decoded pictures, shared by avatars, picture chips and message
// images so that a list decodes each picture once. Keys say where a picture came from:
// inline data (by a digest of the text), a local file (path, size and modification time) or a
// network address; a drawn size may be appended.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

class ImageCache {
public:
    static QImage find(const QString &key);
    static void insert(const QString &key, const QImage &image);
    static void clear();

    // Keys.
    static QString inlineKey(const QString &text);
    // Empty when the file does not exist.
    static QString fileKey(const QString &path);
    static QString urlKey(const QString &url);
    static QString sized(const QString &key, const QSize &size);

    // Decodes a local file at most once per (path, size, mtime); null when it is no picture.
    static QImage loadFile(const QString &path);
    // The same, read and decoded off the event loop (a photograph takes milliseconds); the
    // cache is looked up and filled on the event loop, where this is called.
    static QCoro::Task<QImage> loadFileLater(QString path);
    // How many pictures were decoded from bytes since start (tests count decodes).
    static int decodeCount();
    static QImage decode(const QByteArray &bytes);
};
