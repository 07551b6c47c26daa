#pragma once
// "New topic title": an optional title of the archived topic and, when the chat uses
// persistent memory, the switch that clears the archived messages' full-text index entries.
// Object names: "topicDialog", "topicTitle", "topicClearIndex", "topicCancel", "topicContinue".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QCheckBox;
class QLineEdit;

class TopicDialog : public QDialog {
    Q_OBJECT
public:
    struct Result {
        // None when the field was left blank.
        std::optional<QString> title;
        bool clearIndex = false;
    };

    TopicDialog(bool persistentMemory, const QString &description, const QString &switchSubtitle, QWidget *parent);
    Result result() const;

    // None for Cancel or a dismissed dialog.
    static QCoro::Task<std::optional<Result>> ask(QWidget *parent, bool persistentMemory,
                                                  QString description = QString(), QString switchSubtitle = QString());

private:
    QLineEdit *m_title = nullptr;
    QCheckBox *m_clearIndex = nullptr;
};
