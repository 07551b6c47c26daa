#pragma once
// "search_unsplash_images": one GET of the image-search service's /search/photos, answered
// with the photos' links, descriptions and authors.
//
// The access key travels only in the request: the query is written by hand (URI-component
// escaping), and error texts come from the status or the kind of failure, never from a text
// that holds the address. The service's address is the deployment key "unsplash_api_host";
// without it every search fails.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QCoro/QCoroTask>
#include <QString>

class ImageSearchTool {
public:
    ImageSearchTool() = delete;

    // The tool with the access key captured.
    static ToolDefinition createUnsplashSearchTool(const QString &accessKey);
    // The catalogue's tool: the key is read from the moments settings when the tool is called,
    // so no record or binding ever holds it.
    static ToolDefinition createStoredKeySearchTool();
    static QCoro::Task<Json> search(Json args, QString accessKey);

    // encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is percent-escaped.
    static QByteArray encodeUriComponent(const QString &text);
    // The request target: /search/photos?page=1&per_page=..&lang=zh-Hans&query=..&client_id=..
    static QByteArray searchTarget(const QString &query, qint64 count, const QString &accessKey);

    // "https://api.example.com"; the deployment's unless a test replaced it.
    static QString apiHost();
    static void setApiHostForTests(const QString &host);
};
