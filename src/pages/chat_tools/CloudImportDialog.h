#pragma once
// The Chat tab's import of chats from the cloud: the list of the server's chats with a check
// box each (a check-circle marks a local chat), one overwrite question when a ticked chat
// exists locally, then the chosen records are stored and the list reloads.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QSet>
#include <functional>
#include <vector>

class QPushButton;

class CloudImportDialog : public QDialog {
    Q_OBJECT
public:
    CloudImportDialog(std::vector<Json> entries, QWidget *parent = nullptr);
    QSet<QString> selection() const { return m_selected; }
    const std::vector<Json> &entries() const { return m_entries; }
    void setChecked(const QString &id, bool checked);

    // The whole import, from the Chat tab's cloud button.
    static QCoro::Task<> run(QWidget *context, std::vector<Json> currentList, std::function<void()> refresh);
    // Registers the import as the Chat tab's cloud entry.
    static void registerChatTabEntry();

private:
    std::vector<Json> m_entries;
    QSet<QString> m_selected;
    QPushButton *m_import = nullptr;
};
