#pragma once
// Hands texts and files to the share facility and reports the outcome. The Linux desktop
// has none, so the default backend is a small dialog: "Show in folder" and "Save as…" for
// files, "Copy to clipboard" for a text. Tests replace the backend.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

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

    static ShareBackend &instance();
    static void replace(std::unique_ptr<ShareBackend> backend); // nullptr restores the dialog
};

class ShareUtils {
public:
    // Logs and rethrows a failure.
    static QCoro::Task<ShareResult> shareText(QString text, QString subject = {});
    // When the files fail: with a non-empty text, shares the text alone (with the subject)
    // and returns that outcome; otherwise rethrows. Every failure is logged.
    static QCoro::Task<ShareResult> shareFiles(QList<ShareFile> files, QString subject = {}, QString text = {});
};
