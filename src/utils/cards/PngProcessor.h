#pragma once
// The PNG carrier of character cards: finding the card in a PNG and putting one into it.
// Stateless; the plain calls run on the caller's thread, the Async forms move inputs over
// 1 MB to a worker (QtConcurrent) and resume on the caller's event loop.
#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

// A failure of embedding; what() is "Failed to embed JSON in PNG: " + the cause.
class CardCodecError : public std::runtime_error {
public:
    explicit CardCodecError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

class PngProcessor {
public:
    // Inputs above this size are handled off the UI thread by the Async forms.
    static constexpr qsizetype kWorkerThreshold = 1024 * 1024;

    // True for bytes that decode as a PNG image: the signature, IHDR first, an IEND chunk,
    // and a full decode by the image codec.
    static bool isDecodablePng(QByteArrayView bytes);

    // The card of the first "tEXt" chunk whose keyword is exactly "chara" or "ccv3" and
    // that has text, when that text is Base64 of a JSON object; none for anything else
    // (bytes that do not decode as a PNG included). Never throws. CRCs are not checked.
    static std::optional<Json> extractJsonFromPng(QByteArrayView bytes);

    // A new PNG carrying `card` in one "ccv3" chunk just before IEND. Removed: the "tEXt"
    // chunks "chara", "ccv3" and "chara-ext-asset_:…", everything after IEND, and ancillary
    // chunks whose CRC is wrong. Every other chunk is kept byte for byte, in order.
    // Throws CardCodecError ("…: Invalid PNG file" for bytes that do not decode, lack IEND
    // or hold a critical chunk with a wrong CRC). `sourcePath` only names the input in the log.
    static QByteArray embedJsonInPng(QByteArrayView bytes, const Json &card, const QString &sourcePath);

    static QCoro::Task<std::optional<Json>> extractJsonFromPngAsync(QByteArray bytes);
    static QCoro::Task<QByteArray> embedJsonInPngAsync(QByteArray bytes, Json card, QString sourcePath);
    static QCoro::Task<bool> isDecodablePngAsync(QByteArray bytes);

    // "chara", "ccv3" or a keyword starting with "chara-ext-asset_:".
    static bool isCardKeyword(QByteArrayView keyword);
};
