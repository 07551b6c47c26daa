// The card hub's outside input over any bytes: a hub's `cards.json` read into cards and merged
// by id (twice, as a hub that re-serves its ids), each card's hand-over map, and the same
// bytes as a resource file through the event book, prompt injection and knowledge book rules.
// Each either gives records or fails with CardHubError; nothing else may escape.

#include "utils/card_hub/CardHubDocument.h"
#include "utils/card_hub/CardHubResources.h"
#include "utils/card_hub/CardList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    CardHubDocument::isJsonContentType(body.first(qMin<qsizetype>(body.size(), 64)));

    try {
        const CardHubDocument::Result read = CardHubDocument::read(body, true, true,
                                                                   QStringLiteral("http://hub.example/oc"));
        CardList list;
        list.merge(read.cards);
        const int once = list.size();
        const CardList::Merged again = list.merge(read.cards);
        // A hub re-serving its ids adds nothing and every id stays at its position.
        if (list.size() != once || again.appended != 0) std::abort();
        for (int i = 0; i < list.size(); ++i) {
            if (list.indexOf(list.at(i)->id) != i) std::abort();
            const Json map = list.at(i)->handOverMap();
            if (!map.is_object() || !map["imageUrl"].is_string()) std::abort();
        }
    } catch (const CardHubError &) {
    }

    try {
        const Json document = CardHubResources::documentOf(body);
        CardHubResources::PromptIds ids({}, [] { return qint64(1700000000000); });
        const Json prompts = CardHubResources::promptsFromDocument(document, QStringLiteral("r"), ids);
        QSet<QString> seen;
        for (const Json &prompt : prompts) {
            const QString id = QString::fromStdString(prompt.at("id").get<std::string>());
            if (seen.contains(id)) std::abort();
            seen.insert(id);
        }
        const Json book = CardHubResources::prepareEventBook(document, QStringLiteral("r"), 1700000000000);
        if (!book["id"].is_string() && !book["id"].is_object() && !book["id"].is_array() && !book["id"].is_boolean())
            std::abort();
    } catch (const CardHubError &) {
    }

    try {
        CardHubResources::knowledgeBookText(body, true);
    } catch (const CardHubError &) {
    }
    const QString name = CardHubResources::knowledgeBookFileName(
        QString::fromUtf8(body.first(qMin<qsizetype>(body.size(), 512))));
    if (name.toUtf8().size() > 104 || name.contains(QLatin1Char('/'))) std::abort();
    return 0;
}
