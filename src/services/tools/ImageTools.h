#pragma once
// "generate_image": the chat's image model draws a picture, stored under image_cache/ of the
// documents root and answered as a "rel://image_cache/<uuid>.<ext>" reference.
//
// What the service answers is outside input: Base64 is decoded strictly; only http and https
// addresses are downloaded (redirects to any http(s) server, no key is sent), streamed and
// refused beyond 20 MB; the bytes must read as an image before anything is written, and the
// file is written atomically. Every failure is a result map, never an exception.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

class ImageTools {
public:
    ImageTools() = delete;

    // Registers the creators of "generate_image" and "search_unsplash_images" with the catalogue.
    static void registerCreators();

    static ToolDefinition createImageGenerationTool(const QString &chatId);
    static QCoro::Task<Json> generate(QString chatId, Json args);

    // The extension an answer's "mime" names: jpg, webp, else png (also when it is absent).
    static QString extensionOfMime(const QString &mime);
    // The extension a response's content type names, else the URL path's own; empty when
    // neither names one.
    static QString extensionOfDownload(const QByteArray &contentType, const QUrl &url);
    static qint64 maxDownloadBytes();
};
