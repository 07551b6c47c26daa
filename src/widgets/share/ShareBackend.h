#pragma once
// The share facility's interface and the values it takes and gives; ShareUtils holds the
// backend in use, ShareDialog is the desktop's default.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

struct ShareFile {
    QString path;
    QString name;     // display name (optional; not passed on)
    QString mimeType; // e.g. "application/json" (optional)
    static ShareFile fromFile(const QString &path) { return ShareFile{path, {}, {}}; }
};

enum class ShareResultStatus { success, dismissed, unavailable };

struct ShareResult {
    ShareResultStatus status = ShareResultStatus::unavailable;
};

// The share facility. A failure is thrown.
class ShareBackend {
public:
    struct Item {
        QString path;
        QString mimeType;
    };
    virtual ~ShareBackend() = default;
    virtual QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString subject, QString text) = 0;
    virtual QCoro::Task<ShareResult> shareText(QString text, QString subject) = 0;
};
