/*
 * Finds the knowledge passages that fit one chat turn and joins them into a text. A recall settles
 * which books to search, builds a query from the current message and recent history, embeds it
 * once, and searches book after book into a common pool. The pool is then sorted, freed of
 * repeats, filtered by threshold and cut to the limit, in that order, because each later step
 * relies on the best hits standing first. A step that leaves nothing to work with logs its reason
 * and ends the recall with nullopt; only a completed recall updates the remembered text.
 */
#include "services/chat/pipeline/ChatKnowledgeRecall.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"

#include "core/NumberText.h"
#include "l10n/L.h"
#include "utils/prompts/ThinkingLog.h"

#include <QSet>
#include <algorithm>

namespace {

using ChatText::errorText;

QString quoted(const QString &name) { return QStringLiteral("\"") + name + QStringLiteral("\""); }

// A hit without a numeric similarity counts as 0.0, so it sorts behind positive ones and passes
// only a threshold of 0 or less.
double similarityOf(const Json &hit) {
    const auto it = hit.is_object() ? hit.find("similarity") : hit.end();
    return hit.is_object() && it != hit.end() && it->is_number() ? it->get<double>() : 0.0;
}

QString noVectorText() {
    return L("向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）",
             "Vectorization service not initialized, cannot use knowledge base (please check the vector model "
             "configuration in the API settings)");
}

} // namespace

ChatKnowledgeRecall::ChatKnowledgeRecall() = default;

ChatKnowledgeRecall::~ChatKnowledgeRecall() = default;

void ChatKnowledgeRecall::setVectorSearch(std::shared_ptr<ChatVectorSearch> search) {
    m_vectorSearch = std::move(search);
}

// Builds the key by which passages are compared; the text that is shown stays as it was. Line ends
// are unified, one leading list marker is removed, and each line is trimmed and dropped if blank.
// For example, "- Paris\r\n\r\n  is big " becomes "Paris\nis big". Markers on later lines stay and
// still tell passages apart.
QString ChatKnowledgeRecall::canonicalizeKbContent(const QString &text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t = ChatText::trimmed(t);
    if (t.startsWith(QLatin1String("- ")) || t.startsWith(QStringLiteral("• "))) t = ChatText::trimmed(t.mid(2));
    QStringList lines;
    for (const QString &line : t.split(QLatin1Char('\n'))) {
        const QString trimmedLine = ChatText::trimmed(line);
        if (!trimmedLine.isEmpty()) lines << trimmedLine;
    }
    return lines.join(QLatin1Char('\n'));
}

// Because the input is sorted best first, the copy that is kept is the one with the highest
// similarity. Hits whose key is empty are dropped as well, so the result can be empty even when
// the input is not.
std::vector<Json> ChatKnowledgeRecall::dedupeSortedKbResults(const std::vector<Json> &sorted) {
    std::vector<Json> kept;
    QSet<QString> seen;
    for (const Json &hit : sorted) {
        const QString canonical = canonicalizeKbContent(ChatText::field(hit, "content"));
        if (canonical.isEmpty() || seen.contains(canonical)) continue;
        seen.insert(canonical);
        kept.push_back(hit);
    }
    return kept;
}

// Optional lookups have their own try blocks, so that their failure only narrows or widens the set
// of books, while other errors reach the outer handler and end the recall. `current` and
// `activeEvent` are taken by value because they must outlive the suspensions.
QCoro::Task<std::optional<QString>> ChatKnowledgeRecall::recall(std::shared_ptr<ChatDataSource> dataSource,
                                                                const Json &chatRecord,
                                                                const std::vector<Json> &history, size_t historySize,
                                                                Json current, std::optional<Json> activeEvent) {
    try {
        // Works on a copy: the book of an active event joins for this turn only and the page's
        // settings stay unchanged.
        QStringList books = m_enabledBooks;
        if (activeEvent && dataSource) {
            const QString eventBook = ChatText::trimmed(ChatText::field(*activeEvent, "knowledgeBook"));
            if (!eventBook.isEmpty()) {
                // The event's book counts only if it is among the selected ones and not yet
                // listed, as a double entry would be searched twice. If the lookup fails, the
                // enabled books are still searched.
                try {
                    const QStringList selected = co_await dataSource->getSelectedKnowledgeBooks();
                    if (selected.contains(eventBook) && !books.contains(eventBook)) books << eventBook;
                } catch (const std::exception &) {
                }
            }
        }
        if (dataSource && !books.isEmpty()) {
            try {
                // Books that no longer exist are removed, since they would also take a share of
                // the recall count below. If this lookup fails, the list stays as it is.
                const QStringList existing = co_await dataSource->getKnowledgeBooks();
                QStringList present;
                for (const QString &book : std::as_const(books))
                    if (existing.contains(book)) present << book;
                books = present;
            } catch (const std::exception &) {
            }
        }
        // Must come before the share per book is worked out, which divides by the number of books.
        if (books.isEmpty()) {
            ThinkingLog::log(L("未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）",
                               "No knowledge base enabled, skip knowledge base search (please enable knowledge base in "
                               "role settings)"));
            co_return std::nullopt;
        }
        if (!m_vectorSearch || !dataSource) {
            ThinkingLog::log(noVectorText());
            co_return std::nullopt;
        }
        ThinkingLog::log(L("正在搜索知识库...", "Start knowledge base search..."));

        QStringList parts{ChatText::field(current, "content")};
        const qint64 recent = intValue(chatRecord, "recent_history_count", 0);
        if (recent > 0) {
            qint64 taken = 0;
            // Walks back from the newest history row and prepends, so the parts end up oldest
            // first with the current message last. Rows without text are skipped and do not count.
            // With a count of 2, rows a, b, blank, d and the current message q, it takes d, passes
            // the blank, takes b and yields b, d, q.
            for (size_t i = historySize; i > 0 && taken < recent; --i) {
                const Json &row = history[i - 1];
                const Json content = row.is_object() ? row.value("content", Json()) : Json();
                if (!content.is_string()) continue;
                const QString text = toQString(content.get<std::string>());
                if (ChatText::isBlank(text)) continue;
                parts.prepend(text);
                ++taken;
            }
        }
        QString query = parts.join(QLatin1Char('\n'));
        // Cuts from the front: the current message stands at the end, so the oldest history is
        // lost first.
        if (query.size() > 4000) query = query.right(4000);
        ThinkingLog::log(L("知识库查询文本: ", "Knowledge base query text: ") +
                         (query.size() <= 30 ? query : query.left(30) + QStringLiteral("...")));
        // Only an empty current message with no history taken gets here, as history rows are added
        // only when they hold text.
        if (query.isEmpty()) {
            ThinkingLog::log(
                L("用户消息为空，无法进行知识库搜索", "User message is empty, cannot perform knowledge base search"));
            co_return std::nullopt;
        }

        // One query goes in, so only the first vector is used. An empty answer is reported like a
        // missing search service.
        const std::vector<std::vector<double>> vectors = co_await m_vectorSearch->getEmbeddings(QStringList(query));
        if (vectors.empty()) {
            ThinkingLog::log(noVectorText());
            co_return std::nullopt;
        }
        const std::vector<double> &queryVector = vectors.front();
        ThinkingLog::log(L("已成功将问题转换为向量，开始在知识库中搜索相关信息...",
                           "Successfully converted the question to a vector, starting to search for related information "
                           "in the knowledge base..."));

        const QString threshold = numberText(m_similarityThreshold);
        // The count asked of each book: an even share, rounded down, plus one. A limit of 5 gives
        // 3 for each of 2 books and 1 for each of 10, so full answers from the books together
        // exceed the limit, and the final cut picks the best among them.
        const int k = int(m_maxRecallCount / books.size()) + 1;
        std::vector<Json> pool;
        for (const QString &book : std::as_const(books)) {
            // Each book is tried on its own: one that cannot be read or searched is logged, and
            // the hits of the others still count.
            try {
                const auto segments = co_await dataSource->readVectorizedContent(book);
                const QString count = QString::number(segments ? segments->size() : 0);
                ThinkingLog::log(
                    L(QStringLiteral("已读取知识库") + quoted(book) + QStringLiteral("，包含") + count +
                          QStringLiteral("条资料"),
                      QStringLiteral("Read ") + count + QStringLiteral(" records from knowledge base ") + quoted(book)));
                const std::vector<Json> hits = co_await m_vectorSearch->searchSimilarContent(segments, queryVector, k,
                                                                                             m_similarityThreshold);
                pool.insert(pool.end(), hits.begin(), hits.end());
                const QString found = QString::number(hits.size());
                ThinkingLog::log(L(QStringLiteral("在知识库") + quoted(book) + QStringLiteral("中找到") + found +
                                       QStringLiteral("条相关资料（相似度阈值: ") + threshold + QStringLiteral(")"),
                                   QStringLiteral("Found ") + found +
                                       QStringLiteral(" related records in knowledge base ") + quoted(book) +
                                       QStringLiteral(" (similarity threshold: ") + threshold + QStringLiteral(")")));
            } catch (const std::exception &e) {
                ThinkingLog::log(L(QStringLiteral("搜索知识库") + quoted(book) + QStringLiteral("失败，错误信息: "),
                                   QStringLiteral("Search knowledge base ") + quoted(book) + QStringLiteral(" failed: ")) +
                                 errorText(e));
            }
        }
        if (pool.empty()) {
            ThinkingLog::log(L("未找到任何相关知识库内容，请检查知识库配置是否正确",
                               "No relevant knowledge base content found, please check if the knowledge base "
                               "configuration is correct"));
            co_return std::nullopt;
        }

        // Puts the best hits of all books first. The sort is stable, so hits of equal similarity
        // stay in the order of the books and, within a book, in the order the search returned
        // them.
        std::stable_sort(pool.begin(), pool.end(),
                         [](const Json &a, const Json &b) { return similarityOf(a) > similarityOf(b); });
        // Repeats go before the limit is applied, or they would use up places. With a limit of 2
        // and hits "- A" at 0.9, "A" at 0.8 and "B" at 0.7, the result holds A and B rather than A
        // twice.
        const std::vector<Json> unique = dedupeSortedKbResults(pool);
        if (unique.size() != pool.size())
            ThinkingLog::log(QStringLiteral("知识库结果去重: ") + QString::number(pool.size()) +
                             QStringLiteral(" -> ") + QString::number(unique.size()));
        for (size_t i = 0; i < unique.size() && i < 3; ++i) {
            const QString content = ChatText::field(unique[i], "content");
            const QString preview = content.size() > 50 ? content.left(50) + QStringLiteral("...") : content;
            const QString n = QString::number(i + 1);
            const QString s = numberText(similarityOf(unique[i]));
            ThinkingLog::log(L(QStringLiteral(" 查询结果 #") + n + QStringLiteral(": 相似度=") + s +
                                   QStringLiteral(", 内容预览=") + preview,
                               QStringLiteral(" Query result #") + n + QStringLiteral(": similarity=") + s +
                                   QStringLiteral(", content preview=") + preview));
        }

        // The threshold is checked again here, so the selection keeps to it whatever the search
        // returned. A limit of 0 stops at once and selects nothing.
        std::vector<Json> finalHits;
        for (const Json &hit : unique) {
            if (qint64(finalHits.size()) >= m_maxRecallCount) break;
            if (similarityOf(hit) >= m_similarityThreshold) finalHits.push_back(hit);
        }
        if (finalHits.empty()) {
            ThinkingLog::log(L(QStringLiteral("未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：") +
                                   threshold + QStringLiteral(")"),
                               QStringLiteral("No relevant knowledge base content found (possibly need to lower the "
                                              "similarity threshold, current threshold: ") +
                                   threshold + QStringLiteral(")")));
            // The pool had hits, but all of them may have been blank and dropped as such; front()
            // needs at least one left.
            if (!unique.empty())
                ThinkingLog::log(L("最高相似度结果：", "Highest similarity result: ") +
                                 numberText(similarityOf(unique.front())));
            co_return std::nullopt;
        }
        const QString n = QString::number(finalHits.size());
        const QString m = QString::number(m_maxRecallCount);
        ThinkingLog::log(L(QStringLiteral("根据相似度选择了最相关的") + n +
                               QStringLiteral("条资料（最大调用数量限制: ") + m + QStringLiteral(")"),
                           QStringLiteral("Selected ") + n +
                               QStringLiteral(" related records in knowledge base (maximum recall count limit: ") + m +
                               QStringLiteral(")")));
        // Each passage becomes one list entry, with a blank line between entries: "A" and "B" give
        // "- A\n\n- B".
        QStringList entries;
        for (const Json &hit : finalHits) {
            const QString content = ChatText::trimmed(ChatText::field(hit, "content"));
            if (!content.isEmpty()) entries << QStringLiteral("- ") + content;
        }
        const QString text = entries.join(QStringLiteral("\n\n"));
        // Set only on this path, so a recall that finds nothing leaves the earlier text in place
        // until it is reset.
        m_lastContent = text;
        co_return text;
    } catch (const std::exception &e) {
        // A failed embedding request ends up here, too. The caller sees nullopt, just as when
        // nothing matched, and the turn can go on without knowledge.
        ThinkingLog::log(L("知识库搜索过程中发生错误: ", "Knowledge base search failed: ") + errorText(e));
    }
    co_return std::nullopt;
}
