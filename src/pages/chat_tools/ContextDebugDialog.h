#pragma once
// The view of the last context a one-to-one chat sent: the context messages with their
// cl100k_base token estimates and the total, and on a second tab the reasoning log. Either
// view can be copied as text. The dialog only reads.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

class ContextDebugDialog : public QDialog {
    Q_OBJECT
public:
    ContextDebugDialog(std::vector<Json> messages, QWidget *parent = nullptr);

    // Opens the dialog over the whole window of the context; ends when it is closed.
    static QCoro::Task<> show(QWidget *context, std::vector<Json> messages);

    // The text that Copy puts on the clipboard for tab 0 ("" when there is no message).
    static QString contextText(const std::vector<Json> &messages, const std::vector<int> &counts, int total);
    // "Total tokens: T (cl100k_base)" / "总tokens约为: T (按cl100k_base计算)".
    static QString totalLine(int total);

    int currentTab() const { return m_tab; }
    void setTab(int tab);

private:
    void buildUi();
    void rebuildContext();
    void rebuildLog();
    void updateStrip();
    void copy();
    int countOf(size_t index) const;
    int total() const;

    std::vector<Json> m_messages;
    std::vector<int> m_tokenCache;
    int m_tab = 0;
    QPushButton *m_tabButtons[2] = {nullptr, nullptr};
    QLabel *m_heading = nullptr;
    QLabel *m_count = nullptr;
    QStackedWidget *m_pages = nullptr;
    QVBoxLayout *m_contextList = nullptr;
    QVBoxLayout *m_logList = nullptr;
};
