#pragma once
// The four cloud transfers of one chat that its settings screen starts: full and
// incremental upload, full and incremental download. One runs at a time (busy); each builds
// its own CloudSyncService, reports through the signals below and keeps what the Sync tab
// shows: the running transfer, the last sync time, the requests of the last upload and the
// summary of the last download.
//
// Owned in shared ownership by the screen; a running transfer keeps the object alive, so a
// transfer outlives the screen that started it. After detach() (the screen closed) nothing
// more is signalled, the full upload stops before its next batch and only a message manager
// that is already kept is refreshed; none is created.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class CloudSyncService;

class ChatCloudTransfers : public QObject, public std::enable_shared_from_this<ChatCloudTransfers> {
    Q_OBJECT
public:
    enum class Kind { None, FullUpload, IncrementalUpload, FullDownload, IncrementalDownload };

    // The watermark of a chat without a stored message time.
    static constexpr const char *kDefaultSince = "2020-01-01T00:00:00Z";

    // `record` is the chat record as the screen received it; its `last_sync_time` text (any
    // text, parsed or not) is the first last sync time.
    static std::shared_ptr<ChatCloudTransfers> create(Json record);
    ~ChatCloudTransfers() override;

    bool busy() const { return m_running != Kind::None; }
    Kind running() const { return m_running; }
    std::optional<QString> lastSyncTime() const { return m_lastSyncTime; }

    // The log page's text: the recorded requests of the last upload (chat envelopes and the
    // first three message envelopes of each batch, two-space indented JSON), else the last
    // download's summary, else none. Never a key, nonce, title or plaintext.
    std::optional<QString> requestLog() const;
    // Empties the recorded requests and the last download summary.
    void clearRequestLog();

    void detach();
    bool detached() const { return m_detached; }

    // Each shows "Syncing in progress, please wait" and does nothing else while busy.
    QCoro::Task<> fullUpload();
    QCoro::Task<> incrementalUpload();
    QCoro::Task<> fullDownload();
    QCoro::Task<> incrementalDownload();

    // The greatest stored `timestamp` text of the chat's rows, deleted ones included; none
    // when no row has one. Failures reach the caller.
    static QCoro::Task<std::optional<QString>> latestMessageTime(QString chatId);
    // Merges downloaded messages into the chat in one transaction: each becomes a row with
    // its role, content, timestamp and deleted mark, `uuid` its server id and is_synced 1,
    // updating the row of that uuid (else of that timestamp) or inserted.
    static QCoro::Task<> mergeDownloaded(QString chatId, std::vector<Json> messages);

signals:
    void changed(); // busy, the running transfer or the last sync time
    void info(const QString &text);
    void warning(const QString &text);
    void error(const QString &text);
    // The full upload's progress dialog: shown with synced 0, then after each confirmed batch.
    void progress(int synced, int total);
    void progressClosed();

private:
    explicit ChatCloudTransfers(Json record);

    bool begin(Kind kind);
    QCoro::Task<bool> initClient(CloudSyncService &cloud);
    void endFlags(bool finished);
    void record(const QString &path, const std::optional<Json> &body);
    void setDownloadSummary(Json summary);
    QCoro::Task<> refreshKeptManager();
    void failed(const std::exception &e, bool dialogOpen);
    void emitInfo(const QString &text);
    void emitError(const QString &text);

    QCoro::Task<> runFullUpload();
    QCoro::Task<> runIncrementalUpload();
    QCoro::Task<> runFullDownload();
    QCoro::Task<> runIncrementalDownload();

    Json m_record;
    QString m_chatId;
    Kind m_running = Kind::None;
    bool m_detached = false;
    std::optional<QString> m_lastSyncTime;
    std::vector<Json> m_requests;
    std::optional<QString> m_lastLog;
};
