#pragma once
// One download of a web video into its cache path: a GET with "User-Agent: Kovra/1.0" on the
// shared access manager, the body streamed into a QSaveFile beside the target (each write's
// length checked) and committed only on status 200 with a complete body; any other outcome
// leaves nothing at the target. Never held in memory.

#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <memory>
#include <optional>

class QNetworkReply;
class QTimer;

class VideoDownload : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 0;
        int headerTimeoutMs = 0; // until the status line and headers
        int idleTimeoutMs = 0;   // without a byte afterwards
    };

    VideoDownload(QString url, QString target, Limits limits, QObject *parent = nullptr);
    ~VideoDownload() override;

    void start();
    bool isFinished() const { return m_finished; }
    // The target path after a successful download; none on failure.
    std::optional<QString> result() const { return m_result; }

signals:
    void finished();

private:
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    void fail(const QString &why);
    void finish(std::optional<QString> result);

    QString m_url;
    QString m_target;
    Limits m_limits;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QTimer *m_timer = nullptr;
    qint64 m_received = 0;
    qint64 m_expected = -1;
    int m_lastPermille = -1;
    bool m_finished = false;
    std::optional<QString> m_result;
};
