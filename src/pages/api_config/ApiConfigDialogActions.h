#pragma once
// The API configuration editor's actions that talk to the outside: the model list, the
// connection test and its report, import, export, QR codes and duplication. It belongs to
// one ApiConfigDialog, which owns it: it reads the editor's fields through the dialog's
// public calls, hands imported text back to the dialog, and opens its dialogs over it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

class ApiConfigDialog;
class QDialog;
class QImage;

class ApiConfigDialogActions {
public:
    using RecordFn = std::function<void(const Json &)>;
    // `onDuplicate` opens a stored duplicate when the user chooses to switch to it (may be empty).
    ApiConfigDialogActions(ApiConfigDialog &dialog, RecordFn onDuplicate);

    // Fetches the provider's models for the model fields; the outcome is shown as a toast.
    QCoro::Task<> fetchModelList();
    // Runs the connection test and shows its report.
    QCoro::Task<> testApi();
    QDialog *testReport() const;
    // The report's suggestion: closes the report and appends /v1 to the tested base URL.
    void addVersionAndClose();

    QCoro::Task<> showImportDialog();
    QCoro::Task<> importFromClipboard();
    QCoro::Task<> importFromFile();
    QCoro::Task<> exportAsJson();
    QCoro::Task<> generateQrCode();
    QCoro::Task<> scanQrCode();
    // Asks for a name, stores a copy of the configuration and offers to switch to it.
    QCoro::Task<> createDuplicate();

    // Where exports and QR pictures go (UserFolders); tests point both elsewhere (empty restores).
    static void setDownloadsFolder(const QString &path);
    static void setPicturesFolder(const QString &path);
    static QString downloadsFolder();
    static QString picturesFolder();

private:
    void showQrDialog(const QImage &image);

    ApiConfigDialog &m_dialog;
    RecordFn m_onDuplicate;
    QPointer<QDialog> m_report;
    QString m_testedUrl;
};
