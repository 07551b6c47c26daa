#pragma once
// The feedback dialog of a conversation: a type and a free text, handed to the mail client
// as a prepared mail (FeedbackMail). Each opening starts with the first type and no text.

#include "core/Json.h"

#include <QDialog>
#include <QPointer>

class QComboBox;
class QPlainTextEdit;

class FeedbackDialog : public QDialog {
    Q_OBJECT
public:
    // Opens the dialog over the page without waiting for it.
    static FeedbackDialog *open(QWidget *page, const Json &chatRecord);

    // Hands the address to the URL launcher; a refusal or a failure shows its error toast
    // while the page still exists.
    static void launch(QPointer<QWidget> page, const QByteArray &url);

private:
    FeedbackDialog(QWidget *page, const Json &chatRecord);
    void submit();

    QPointer<QWidget> m_page;
    QString m_roleName;
    QString m_roleId;
    QComboBox *m_type = nullptr;
    QPlainTextEdit *m_content = nullptr;
};
