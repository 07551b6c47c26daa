#pragma once
// The rules by which the detail page turns what travels with a hub card into records: the
// resource address, event book and prompt injection documents, the knowledge book's file
// name and text, and the picture download's address and file name. Pure functions.
#include "core/Json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <functional>

namespace CardHubResources {

// A `path` that begins with "http" unchanged; any other joined to `base` with "/" between.
QString resourceAddress(const QString &path, const QString &base);

// A resource body read as a JSON object (also when it was served as text). Throws
// CardHubError for text that does not parse or is no object.
Json documentOf(QByteArrayView body);

// An event book document ready for the store: an absent or null `id` becomes `nowMs` in
// decimal, a numeric one its text; an absent or null `meta` becomes {name: resourceName}, an
// object `meta` without `name` gets it. Throws CardHubError when the document is no object.
Json prepareEventBook(Json document, const QString &resourceName, qint64 nowMs);

// Ids for imported prompts: every id stored or imported so far; a new one is the clock's
// epoch milliseconds, bumped until unused.
class PromptIds {
public:
    PromptIds(QSet<QString> taken, std::function<qint64()> nowMs);
    // `wanted` when it is not empty and not taken, else a fresh id; either way it is taken now.
    QString claim(const QString &wanted);

private:
    QSet<QString> m_taken;
    std::function<qint64()> m_nowMs;
};

// The prompts of one prompt injection file: every object of a `prompts` list (lacking keys
// filled: role "system", position "relative", depth 1, enableStatus "global"), else one
// prompt built from a document with `content` (name: the document's or the resource's),
// else none. Every prompt's id is claimed from `ids`, so no two records share one. Throws
// CardHubError when an element of `prompts` is no object.
Json promptsFromDocument(const Json &document, const QString &resourceName, PromptIds &ids);

// The ids of a stored prompt list, as text.
QSet<QString> idsOf(const Json &prompts);

// The knowledge book file of a resource: the sanitised name cut to 100 UTF-8 bytes (at a
// character) + ".txt".
QString knowledgeBookFileName(const QString &resourceName);
// The book's text: the body as received when served as text, else the JSON in compact form.
// Throws CardHubError for a JSON body that does not parse.
QString knowledgeBookText(QByteArrayView body, bool declaredJson);

// The address the picture download fetches: `filePath` when it begins (any case) with
// "http://", "https://" or "data:", else `imageUrl`; "" when neither is usable.
QString downloadAddress(const QString &filePath, const QString &imageUrl);
// The file name of a download: the percent-decoded last segment of the address (query and
// fragment left out) when it holds a ".", else the card's name ("character" without one),
// with a data address's picture type as extension; sanitised into one file name.
QString downloadFileName(const QString &address, const QString &cardName);
// The bytes of a "data:" address (Base64 or percent-encoded). Throws CardHubError when it is
// malformed or decodes to more than maxBytes.
QByteArray decodeDataUrl(const QString &address, qint64 maxBytes);

} // namespace CardHubResources
