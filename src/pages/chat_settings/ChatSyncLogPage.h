#pragma once
// The sync request log of one settings screen as a full-window page: the log text of its
// transfers (built anew on every refresh) as selectable monospaced text, or a note that
// there is none. The close action empties the log; Back or Esc returns to the Sync tab.

#include <QWidget>
#include <memory>

class ChatCloudTransfers;
class QLabel;
class QPlainTextEdit;
class QToolButton;

class ChatSyncLogPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatSyncLogPage(std::shared_ptr<ChatCloudTransfers> transfers, QWidget *parent = nullptr);
    void refresh();
    void clearLog();
    void goBack();

private:
    std::shared_ptr<ChatCloudTransfers> m_transfers;
    QToolButton *m_back = nullptr;
    QToolButton *m_clear = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_empty = nullptr;
    bool m_closed = false;
};
