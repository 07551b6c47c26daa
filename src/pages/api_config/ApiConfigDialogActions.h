#pragma once
// The API configuration editor's actions that talk to the outside: the model list, the
// connection test and its report, import, export, QR codes and duplication. It belongs to
// one editor (ApiConfigDialog), which owns it: it reads the editor's fields through
// ApiConfigEditor, hands imported text back to it, and opens its dialogs over it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QImage;

// What the actions read from the editor and hand back to it.
class ApiConfigEditor {
public:
    virtual ~ApiConfigEditor() = default;
    // The text values as the editor holds them.
    virtual const Json &fields() const = 0;
    virtual QString field(const QString &key) const = 0;
    virtual void setField(const QString &key, const QString &value) = 0;
    virtual bool enableTemperature() const = 0;
    virtual bool agentMode() const = 0;
    // The models a fetch returned.
    virtual void setFetchedModels(const QStringList &models) = 0;
    // True once the editor is being destroyed: actions that resume after an await stop then.
    virtual bool isClosing() const = 0;
    // Reads an exchange document into the fields.
    virtual void processImportData(const QString &text) = 0;
};

class ApiConfigDialogActions {
public:
    using RecordFn = std::function<void(const Json &)>;
    // `dialog` is the editor, which owns this object, and `editor` its values. `onDuplicate`
    // opens a stored duplicate when the user chooses to switch to it (may be empty).
    ApiConfigDialogActions(QDialog &dialog, ApiConfigEditor &editor, RecordFn onDuplicate);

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

    QDialog &m_dialog;
    ApiConfigEditor &m_editor;
    RecordFn m_onDuplicate;
    QPointer<QDialog> m_report;
    QString m_testedUrl;
};
