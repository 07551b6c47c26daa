#pragma once
// "scrape_webpage": one GET of an http or https page, its text as cleaned Markdown.
//
// The request carries no key, so it may follow up to five redirects to any http(s) server.
// The body streams in and is refused beyond 10 MB (also once inflated); gzip and deflate
// bodies are inflated here, since the request names its own Accept-Encoding. The text is
// decoded by the charset of the Content-Type (UTF-8 when none), whatever the type.

#include "core/Json.h"
#include "services/tools/ToolDefinition.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class WebScrapeTool {
public:
    static ToolDefinition createWebScrapingTool();
    static QCoro::Task<Json> scrape(Json args);

    static QString extractTitle(const QString &html);
    static QString cleanMarkdown(const QString &markdown);
    // The inflated body; none when it is broken or inflates beyond the limit.
    static std::optional<QByteArray> inflate(const QByteArray &body, bool gzip, qint64 limit);
    static qint64 maxBodyBytes();
};
