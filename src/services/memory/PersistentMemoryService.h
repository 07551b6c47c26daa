#pragma once
// The full-text memory of chats with persistent memory on: every stored message is one row of
// the FTS5 table fts_messages_v5, its text segmented into words (blank-separated) so that the
// table's tokenizer sees one token per word, and the ranked search over a chat's rows.
//
// While the word segmenter is unavailable persistent memory is paused for the instance:
// adding, updating and rebuilding change nothing, searches find nothing, and deleting,
// clearing and counting still work. Every outcome that the caller does not get goes to the
// reasoning log.

#include "services/memory/PersistentMemoryIndex.h"

#include <QString>
#include <QStringList>
#include <memory>

class JiebaSegmenter;
class SqlConnection;

class PersistentMemoryService : public PersistentMemoryIndex {
public:
    explicit PersistentMemoryService(std::shared_ptr<DbService> db);
    ~PersistentMemoryService() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<> _ensureInitialized();

    QCoro::Task<> addMessageToIndex(QString chatId, QString messageId, QString role, QString content,
                                    QString timestamp) override;
    QCoro::Task<> updateMessageInIndex(QString chatId, QString messageId, QString content) override;
    QCoro::Task<> deleteMessageFromIndex(QString chatId, QString messageId) override;
    QCoro::Task<> clearChatIndex(QString chatId) override;
    QCoro::Task<> deleteChatIndexSince(QString chatId, QString messageId) override;
    QCoro::Task<int> getChatIndexCount(QString chatId) override;
    QCoro::Task<bool> rebuildChatIndexWithProgress(QString chatId, std::vector<Json> messages,
                                                   Progress onProgress) override;
    QCoro::Task<std::vector<Json>> searchMessages(QString chatId, QString query, int maxResults) override;

    bool isInitialized() const { return m_initialized; }
    bool hasSegmenter() const { return m_segmenter != nullptr; }

    // The segmented form of a message: words joined by single blanks ("" when nothing is left
    // to index); the trimmed text without a segmenter or when a step fails.
    QString _preprocessContent(const QString &content) const;
    // The query's terms joined by " OR " (may be empty); the trimmed query without a
    // segmenter, when cleaning leaves nothing, or when a step fails.
    QString _preprocessQuery(const QString &query) const;
    // A word with a CJK ideograph, or any other word of at least 3 characters.
    static bool _shouldIncludeWord(const QString &word);
    // The length without white space, CJK ideographs counting twice.
    static int _effectiveLengthCount(const QString &query);

    // Rebuild batches run in one transaction each (the default); off, every message is its
    // own statement. Reports and rows are the same either way.
    void setBatchTransactions(bool on) { m_batchTransactions = on; }

    // Registers this service as the PersistentMemoryIndex implementation.
    static void registerFactory();

private:
    struct PreparedQuery {
        QString text;
        bool raw = false; // the trimmed query itself, not segmented terms
    };
    PreparedQuery prepareQuery(const QString &query) const;
    QCoro::Task<> _createFTSTables();
    void insertRow(SqlConnection &db, const QString &chatId, const QString &messageId, const QString &role,
                   const QString &content, const QString &timestamp) const;
    void logPaused() const;

    std::shared_ptr<DbService> m_db;
    bool m_initialized = false;
    bool m_batchTransactions = true;
    std::unique_ptr<JiebaSegmenter> m_segmenter;
};
