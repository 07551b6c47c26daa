#pragma once
// Card fixtures for the tests: PNGs built chunk by chunk, the files of make_cards.py, and the
// outside checks of a written PNG (pngcheck, and PIL reading its "ccv3" card back).
#include "core/Json.h"
#include "utils/cards/CardJson.h"
#include "utils/cards/PngChunks.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

// Json values compared in QCOMPARE by their compact text.
inline QString jsonText(const Json &value) { return toQString(value.dump()); }
inline QString jsonText(const std::optional<Json> &value) {
    return value ? jsonText(*value) : QStringLiteral("<none>");
}

namespace CardFixtures {

// A small PNG as Qt writes it (IHDR, …, IDAT, IEND).
inline QByteArray plainPng(int w = 8, int h = 6, QColor colour = QColor(30, 120, 90)) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray jpegBytes() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

inline QByteArray chunk(const QByteArray &type, const QByteArray &data, bool badCrc = false) {
    QByteArray out;
    const quint32 n = quint32(data.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    out.append(type).append(data);
    quint32 crc = PngChunks::crc32(QByteArrayView(out).sliced(4));
    if (badCrc) crc ^= 0x1;
    out.append(char(crc >> 24)).append(char(crc >> 16)).append(char(crc >> 8)).append(char(crc));
    return out;
}

inline QByteArray textChunk(const QByteArray &keyword, const QByteArray &text) {
    return chunk("tEXt", keyword + '\0' + text);
}

inline QByteArray cardChunk(const QByteArray &keyword, const Json &card) {
    return textChunk(keyword, CardJson::encodeEmbedded(card));
}

// The chunks of a PNG as raw byte ranges.
inline QList<QByteArray> rawChunks(const QByteArray &png) {
    QList<QByteArray> out;
    for (const PngChunks::Chunk &c : PngChunks::walk(png).chunks) out << png.mid(c.offset, c.end() - c.offset);
    return out;
}

inline QStringList chunkTypes(const QByteArray &png) {
    QStringList out;
    for (const PngChunks::Chunk &c : PngChunks::walk(png).chunks) out << QString::fromLatin1(c.type, 4);
    return out;
}

// The keywords of the "tEXt" chunks in order.
inline QStringList textKeywords(const QByteArray &png) {
    QStringList out;
    for (const PngChunks::Chunk &c : PngChunks::walk(png).chunks)
        if (const auto t = PngChunks::textEntry(png, c)) out << QString::fromLatin1(t->keyword);
    return out;
}

// The PNG with `extra` inserted after IHDR (before) or right before IEND (after).
inline QByteArray withChunks(const QByteArray &png, const QList<QByteArray> &before, const QList<QByteArray> &after = {}) {
    const QList<QByteArray> parts = rawChunks(png);
    QByteArray out = png.left(8);
    for (const QByteArray &part : parts) {
        const bool iend = part.mid(4, 4) == "IEND";
        if (iend)
            for (const QByteArray &a : after) out += a;
        out += part;
        if (part.mid(4, 4) == "IHDR")
            for (const QByteArray &b : before) out += b;
    }
    return out;
}

inline QString python() {
    // The Debian interpreter carries python3-pil; a user's own python3 earlier on PATH may not.
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

inline bool runTool(const QString &program, const QStringList &args, QByteArray *out = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) return false;
    if (out) *out = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args << "failed:" << p.readAllStandardError();
        return false;
    }
    return true;
}

// Writes the fixture files of make_cards.py into the folder.
inline bool writeFixtures(const QString &folder) {
    return runTool(python(), {QStringLiteral(KOVRA_CARD_FIXTURES), QStringLiteral("write"), folder});
}

// True when pngcheck accepts the file and PIL reads its "ccv3" card as `card`.
inline bool passesOutsideReaders(const QString &file, const Json &card) {
    if (!runTool(QStringLiteral("pngcheck"), {QStringLiteral("-q"), file})) return false;
    QByteArray printed;
    if (!runTool(python(), {QStringLiteral(KOVRA_CARD_FIXTURES), QStringLiteral("read"), file}, &printed)) return false;
    const auto read = parseJson(printed.toStdString());
    if (!read || *read != card) {
        qWarning().noquote() << "PIL read" << printed;
        return false;
    }
    return true;
}

inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return path;
}

} // namespace CardFixtures
