#pragma once
// Hands texts and files to the share facility and reports the outcome. The Linux desktop
// has none, so the default backend is a small dialog: "Show in folder" and "Save as…" for
// files, "Copy to clipboard" for a text. Tests replace the backend.

#include "widgets/share/ShareBackend.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <memory>

class ShareUtils {
public:
    // The share facility in use: the dialog unless replaced.
    static ShareBackend &backend();
    static void replaceBackend(std::unique_ptr<ShareBackend> backend); // nullptr restores the dialog

    // Logs and rethrows a failure.
    static QCoro::Task<ShareResult> shareText(QString text, QString subject = {});
    // When the files fail: with a non-empty text, shares the text alone (with the subject)
    // and returns that outcome; otherwise rethrows. Every failure is logged.
    static QCoro::Task<ShareResult> shareFiles(QList<ShareFile> files, QString subject = {}, QString text = {});
};
