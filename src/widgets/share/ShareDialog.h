#pragma once
// The desktop stand-in for a share sheet: a dialog titled with the subject (or "分享" /
// "Share") offering what can be done here. An action done gives success; Cancel or closing
// gives dismissed; unavailable when no action can run. A file that does not exist fails.

#include "widgets/share/ShareBackend.h"

#include <QDialog>
#include <QStringList>

class ShareDialog : public QDialog {
    Q_OBJECT
public:
    ShareDialog(QString subject, QStringList files, QString text, QWidget *parent = nullptr);

    bool actionDone() const { return m_done; }

private:
    void showInFolder();
    void saveAs();
    void copyText();

    QStringList m_files;
    QString m_text;
    bool m_done = false;
};

class DialogShareBackend : public ShareBackend {
public:
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString subject, QString text) override;
    QCoro::Task<ShareResult> shareText(QString text, QString subject) override;

private:
    QCoro::Task<ShareResult> run(QString subject, QStringList files, QString text);
};
