#pragma once
// The settings of one chat page as one value: the working copy of the chat record, the page's
// switches kept in that record, the knowledge recall and, for tests and benchmarks, limits
// that stand in for the ones the set-up reads. The page holds it and hands it to its pipeline
// when it opens and whenever one of them changes; the page's units read it through their
// sinks. Nothing in it is read from storage here.

#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class ChatVectorSearch;

struct ChatPageSettings {
    // The chat record: stored, or the page's changed copy about to be stored.
    Json chatRecord = Json::object();

    // ---- switches kept in the record ----
    // `pinned_buttons`: the app bar's pinned commands, in pin order.
    QStringList pinnedButtons;
    // `show_top_icons`
    bool showTopIcons = true;
    // `auto_speech_enabled`
    bool autoSpeechEnabled = false;
    // `livepage_pinned_slugs`: the chat's pinned LivePages, in pin order.
    QStringList pinnedLivePageSlugs;
    // The chat's automatic rewrite after each reply (a preference of the chat, read when the
    // page opened).
    bool autoRewriteEnabled = false;

    // ---- knowledge recall ----
    QStringList enabledKnowledgeBooks;
    double similarityThreshold = 0.5;
    qint64 maxRecallCount = 5;
    // The embedding search of the books; null when the configuration names no embedding model.
    std::shared_ptr<ChatVectorSearch> vectorSearch;

    // ---- limits ----
    // In place of the character budget and the history count that the set-up reads from the
    // record and the global settings (tests and benchmarks); none: those.
    std::optional<qint64> maxTokens;
    std::optional<qint64> historyCount;
};
