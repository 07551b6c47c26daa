/*
 * Turns the reply being replaced into reference text in two stages, the second fed by the first.
 * build settles which books to search, embeds the end of the reply, ranks the closest segments and
 * formats them; memoryPart then looks up the keywords marked in that text in the persistent memory
 * and merges both finds. Because the memory stage comes last, a build without books, query vector
 * or segments returns an empty result and leaves the memory unsearched. In a result, referenceText
 * is the raw material and extraContext the same material set into prompt templates.
 */
#include "services/chat/rewrite/ChatRewriteReference.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "utils/filters/ThinkTagFilter.h"
#include "utils/prompts/PromptOverrides.h"
#include "utils/prompts/PromptTemplates.h"
#include "utils/prompts/ThinkingLog.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {

// Each marker is two code units, the triangle and the variation selector U+FE0E, so a bare
// triangle in a book does not count as a marker.
const QString kOpen = QStringLiteral("\u25B6\uFE0E");
const QString kClose = QStringLiteral("\u25C0\uFE0E");

// A hit without a numeric similarity counts as 0.0 instead of throwing inside the sort.
double similarityOf(const Json &hit) {
    const auto it = hit.is_object() ? hit.find("similarity") : hit.end();
    return hit.is_object() && it != hit.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The limit counts UTF-16 units without the dots: with 30, a text of 30 stays whole and one of 31
// becomes 30 plus "...".
QString preview(const QString &text, int limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

QString nameOf(const Json &record, const char *key, const QString &fallback) {
    const Json part = record.is_object() ? record.value(key, Json()) : Json();
    const QString name = ChatText::field(part, "name");
    return name.isEmpty() ? fallback : name;
}

// Only a JSON true switches a flag on; 1 or "true" reads as off, as does a missing key.
bool flag(const Json &record, const char *key) {
    const auto it = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && it != record.end() && it->is_boolean() && it->get<bool>();
}

// Integers only: a stored 10.0 is a float in JSON terms and yields the fallback.
qint64 intOf(const Json &record, const char *key, qint64 fallback) {
    const auto it = record.is_object() ? record.find(key) : record.end();
    return record.is_object() && it != record.end() && it->is_number_integer() ? it->get<qint64>() : fallback;
}

} // namespace

// The end of a long reply is what gets searched: 4500 characters lose their first 500. The cut is
// made after trimming, so the query can start in the middle of a word.
QString ChatRewriteReference::queryText(const QString &previousContent) {
    const QString trimmed = ChatText::trimmed(previousContent);
    return trimmed.size() > 4000 ? trimmed.right(4000) : trimmed;
}

QStringList ChatRewriteReference::keywords(const QString &knowledgeText) {
    // The lazy group stops at the first closing marker, and the dot does not match a line break,
    // so a marker left open cannot swallow the following lines.
    static const QRegularExpression run(QRegularExpression::escape(kOpen) + QStringLiteral("(.*?)") +
                                        QRegularExpression::escape(kClose));
    QStringList out;
    QSet<QString> seen;
    for (auto it = run.globalMatch(knowledgeText); it.hasNext();) {
        QString word = it.next().captured(1);
        // A match starts at the first opening marker, so a second one can sit inside the capture:
        // "▶︎a ▶︎b◀︎" captures "a ▶︎b" and becomes "a b".
        word.remove(kOpen);
        word.remove(kClose);
        word = ChatText::trimmed(word);
        if (word.isEmpty() || seen.contains(word)) continue;
        seen.insert(word);
        out << word;
    }
    return out;
}

QCoro::Task<ChatRewriteReference::Result> ChatRewriteReference::build(Sources sources, Query query) {
    Result result;
    const QString previousContent = query.previousContent;
    try {
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：启用记忆作为参考"));
        const auto source = sources.data;
        QStringList books = query.enabledBooks;
        if (source) {
            if (const std::optional<Json> &event = query.activeEvent) {
                const QString eventBook = ChatText::trimmed(ChatText::field(*event, "knowledgeBook"));
                // The list of selected books is fetched only when the event names a book that is
                // not enabled yet.
                if (!eventBook.isEmpty() && !books.contains(eventBook)) {
                    const QStringList selected = co_await source->getSelectedKnowledgeBooks();
                    if (selected.contains(eventBook)) {
                        books << eventBook;
                        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：已追加事件知识库"));
                    }
                }
            }
            // Enabled names can outlive their books. The filter runs after the event's book was
            // added, so that one has to exist as well.
            const QStringList existing = co_await source->getKnowledgeBooks();
            books.erase(std::remove_if(books.begin(), books.end(),
                                       [&](const QString &book) { return !existing.contains(book); }),
                        books.end());
        } else {
            // Without a data source no book can be read. The empty list leads to the early return
            // below, which is why later code may use source unchecked.
            books.clear();
        }
        const auto vectors = sources.vectors;
        if (books.isEmpty() || !vectors) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：无可用知识库或向量服务不可用"));
            co_return result;
        }

        const QString searched = queryText(previousContent);
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库查询文本: ") + preview(searched, 30));
        const std::vector<std::vector<double>> embedded = co_await vectors->getEmbeddings(QStringList(searched));
        // An empty vector cannot be compared with any segment, so the build ends here with an
        // empty result.
        if (embedded.empty() || embedded.front().empty()) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：查询向量生成失败"));
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：查询向量为空，跳过知识库检索"));
            co_return result;
        }

        const qint64 maxRecall = query.maxRecallCount;
        // Integer division rounds down and the 1 makes up for it: 5 hits over 2 books ask each for
        // 3, up to 6 together, cut back to 5 below. The division is safe from zero because an
        // empty list has already returned.
        const int perBook = int(maxRecall / books.size()) + 1;
        std::vector<Json> hits;
        for (const QString &book : std::as_const(books)) {
            // The inner try costs a failing book only its own hits; the outer one would drop the
            // whole reference.
            try {
                const auto segments = co_await source->readVectorizedContent(book);
                const std::vector<Json> found = co_await vectors->searchSimilarContent(
                    segments, embedded.front(), perBook, query.similarityThreshold);
                hits.insert(hits.end(), found.begin(), found.end());
            } catch (const std::exception &e) {
                ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：跳过知识库 ") + book + QStringLiteral(": ") +
                                 redactSecrets(QString::fromUtf8(e.what())));
            }
        }
        if (hits.empty()) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库未检索到相关内容"));
            co_return result;
        }
        // Sorting has to precede the cut, or the first books would crowd out better hits of later
        // ones. Being stable, it keeps equal scores in book order.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Json &a, const Json &b) { return similarityOf(a) > similarityOf(b); });
        // The lower bound of 0 matters for a negative maximum, which would turn into a huge size
        // when cast to size_t.
        if (qint64(hits.size()) > maxRecall) hits.resize(size_t(std::max<qint64>(0, maxRecall)));
        QStringList items;
        for (const Json &hit : hits)
            items << QStringLiteral("- ") + ChatText::field(hit, "content") + QStringLiteral("\n");
        // Each item already ends in a line break, so the join leaves a blank line between items:
        // "- a", blank, "- b". The breaks also keep a keyword match from running across two items.
        const QString knowledgeText = items.join(QLatin1Char('\n'));
        const QString knowledgeTemplate = PromptOverrides::resolveExpanding(
            query.customPrompts, QStringLiteral("knowledgeBasePrompt"), PromptTemplates::knowledgeBasePrompt());
        const QString injection = PromptTemplates::eval(knowledgeTemplate,
                                                        {{QStringLiteral("knowledge_content"), knowledgeText}});
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：知识库注入已生成"));

        // The raw text goes along with the filled template because keywords are taken from the
        // segments alone, not from the wording of the prompt.
        result = co_await memoryPart(sources, query, knowledgeText, injection);
    } catch (const std::exception &e) {
        // Error texts pass through redactSecrets before they reach the reasoning log.
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考失败: ") + redactSecrets(QString::fromUtf8(e.what())));
        co_return Result{};
    }
    co_return result;
}

// Starts from the knowledge-only result, which the early exits and the failure path return, so
// trouble with the memory does not cost the knowledge part.
QCoro::Task<ChatRewriteReference::Result>
ChatRewriteReference::memoryPart(Sources sources, Query query, QString knowledgeText, QString knowledgeInjection) {
    Result result{knowledgeInjection, knowledgeText};
    const QString previousContent = query.previousContent;
    const QStringList words = keywords(knowledgeText);
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：关键词(去重后): ") + words.join(QStringLiteral(", ")));
    const Json record = query.chatRecord;
    if (!flag(record, "persistent_memory_enabled")) {
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：永久记忆未启用，跳过"));
        co_return result;
    }
    try {
        const auto store = sources.memory;
        // Thrown to reach the handler below, which logs it and falls back to the knowledge-only
        // result.
        if (!store) throw std::runtime_error("no message store");
        store->setPersistentMemoryEnabled();
        // Serves twice: as the limit of each single search and as the limit of the merged list.
        const int limit = int(intOf(record, "persistent_memory_context_count", 10));
        std::vector<Json> taken;
        // With no marked keyword the whole trimmed reply is the query, without the 4000-character
        // cut of queryText.
        if (words.isEmpty()) {
            taken = co_await store->searchPersistentMemory(ChatText::trimmed(previousContent), limit);
        } else {
            QSet<QString> ids;
            for (const QString &word : words) {
                const QString keyword = ChatText::trimmed(word);
                if (keyword.isEmpty()) continue;
                ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：逐词检索永久记忆 -> ") + keyword);
                const std::vector<Json> found = co_await store->searchPersistentMemory(keyword, limit);
                for (const Json &hit : found) {
                    const QString id = ChatText::textOf(hit.is_object() ? hit.value("message_id", Json()) : Json());
                    // One message can match several keywords and is taken once, at its first
                    // match. Hits without an id are left out, as they cannot be told apart.
                    if (id.isEmpty() || ids.contains(id)) continue;
                    ids.insert(id);
                    taken.push_back(hit);
                }
            }
        }
        if (taken.empty()) {
            ThinkingLog::log(QStringLiteral("[Rewrite] 记忆参考资料（仅知识库，预览）: ") + preview(knowledgeText, 80));
            ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：已合并知识库与永久记忆内容"));
            co_return result;
        }
        // Hits stand in keyword order, so earlier keywords fill the list first: with a limit of 10
        // and three keywords finding 10 each, the first keyword's hits remain.
        if (qsizetype(taken.size()) > limit) taken.resize(size_t(std::max(0, limit)));
        const QString charName = nameOf(record, "role", L("助手", "Assistant"));
        const QString userName = nameOf(record, "mask", L("用户", "User"));
        QStringList lines;
        for (const Json &hit : taken) {
            QString text = ChatText::field(hit, "snippet");
            if (text.isEmpty()) text = ChatText::field(hit, "content");
            // Any role other than "user" is given the character's name.
            const QString speaker = ChatText::field(hit, "role") == QLatin1String("user") ? userName : charName;
            lines << speaker + QStringLiteral(": ") + ThinkTagFilter::filter(text);
        }
        const QString memoryLines = lines.join(QLatin1Char('\n'));
        const QString memoryTemplate = PromptOverrides::resolveExpanding(
            query.customPrompts, QStringLiteral("persistentMemoryPrompt"), PromptTemplates::persistentMemoryPrompt());
        const QString memoryInjection = PromptTemplates::evalWithTime(
            memoryTemplate, {{QStringLiteral("persistent_memory_content"), memoryLines},
                             {QStringLiteral("char"), charName},
                             {QStringLiteral("user"), userName}});
        result.extraContext = knowledgeInjection + QStringLiteral("\n\n") + memoryInjection;
        QStringList parts;
        // Blank parts are left out so that the separator does not open or close the text.
        for (const QString &part : {knowledgeText, memoryLines})
            if (!ChatText::isBlank(part)) parts << part;
        result.referenceText = parts.join(QStringLiteral("\n\n"));
        ThinkingLog::log(QStringLiteral("[Rewrite] 记忆参考资料汇总（预览）: ") + preview(result.referenceText, 80));
    } catch (const std::exception &e) {
        ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：永久记忆检索失败: ") +
                         redactSecrets(QString::fromUtf8(e.what())));
        // The result may already hold merged text when something throws, so both fields are set
        // back together.
        result = Result{knowledgeInjection, knowledgeText};
    }
    ThinkingLog::log(QStringLiteral("[Rewrite] 重写参考：已合并知识库与永久记忆内容"));
    co_return result;
}
