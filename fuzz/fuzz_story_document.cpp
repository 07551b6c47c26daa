// The story document's check, the import's reader and the reply parser. The input up to the
// first NUL byte is a story document (an imported file); the rest is a model's reply, parsed
// against the cast of that document when it can be shown. The request parts are built over
// the document too, since they walk every role and talk of it. The import's reader (id,
// titles, the list's entry, the settings' fields) runs over the same document text.

#include "core/SafePath.h"
#include "services/stories/StoryDocument.h"
#include "services/stories/StoryImport.h"
#include "services/stories/StoryPrompts.h"
#include "services/stories/StorySettings.h"
#include "services/stories/StoryTalkParser.h"
#include "utils/prompts/ThinkingLog.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype nul = input.indexOf('\0');
    const QString content = QString::fromUtf8(nul < 0 ? input : input.first(nul));
    const QString reply = nul < 0 ? content : QString::fromUtf8(input.sliced(nul + 1));

    // The import's reader: only its own failures may leave it.
    try {
        const Json imported = StoryImport::readDocument(input.first(nul < 0 ? input.size() : nul));
        const std::optional<QString> id = StoryImport::declaredId(imported);
        (void)StoryImport::titleOf(imported);
        const Json entry = StoryImport::entryFor(imported, id.value_or(QStringLiteral("1")));
        if (!entry.at("content").is_string()) std::abort();
        if (id) {
            try {
                // An id that names a file outside one folder never passes.
                const QString path = safeChildPath(QStringLiteral("/s"), *id + QStringLiteral(".json"));
                if (!path.startsWith(QStringLiteral("/s/")) || path.mid(3).contains(QLatin1Char('/'))) std::abort();
            } catch (const std::exception &) {
            }
        }
        (void)StorySettings::promptOf(entry);
        (void)StorySettings::castOf(entry);
        StorySettings::Config config;
        StorySettings::readConfig(entry, QStringLiteral("d"), config);
    } catch (const std::runtime_error &) {
    }

    const StoryDocument::Checked checked = StoryDocument::check(content);
    if (checked.document.has_value() == !checked.error.isEmpty()) std::abort();
    Json doc = checked.document.value_or(Json::object());

    (void)StoryDocument::title(doc);
    const Json &talks = StoryDocument::talks(doc);
    for (const Json &talk : talks) {
        const QString key = StoryDocument::talkKey(talk);
        if (StoryDocument::indexOfKey(doc, key) < 0) std::abort();
    }
    const int count = int(talks.size());
    (void)StoryPrompts::contextText(doc, count, 100);
    (void)StoryPrompts::storyVariables(doc, StoryDocument::roles(doc));
    (void)StoryPrompts::messages(doc, reply);

    const Json parsed = StoryTalkParser::parse(reply, StoryDocument::roles(doc));
    for (const Json &talk : parsed) {
        if (StoryDocument::textAt(talk, "text").trimmed().isEmpty()) std::abort();
        if (StoryDocument::textAt(talk, "text") != StoryDocument::textAt(talk, "text").trimmed()) std::abort();
    }
    StoryDocument::talksForWrite(doc).insert(StoryDocument::talksForWrite(doc).end(), parsed.begin(), parsed.end());
    if (!StoryDocument::check(dumpJson(doc)).document) std::abort();
    ThinkingLog::clear();
    return 0;
}
