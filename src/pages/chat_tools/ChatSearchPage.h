#pragma once
// The search in one chat: a search field, the keywords searched before, and the hits as
// cards with a short preview; a hit opens the conversation up to it (ChatSearchResultPage).
// Nothing here changes a message.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QToolButton;
class QVBoxLayout;
class StorageService;

struct ChatSearchParams {
    QString chatId;
    QString roleName;
    QString userName;
    std::optional<double> fontSize;
    Json appearance = Json::object(); // keyed like the chat record (ChatEntryAppearance::forSearch)
};

class ChatSearchPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatSearchPage(ChatSearchParams params, QWidget *parent = nullptr);
    ~ChatSearchPage() override;

    const ChatSearchParams &params() const { return m_params; }
    QStringList history() const { return m_history; }
    const std::vector<Json> &results() const { return m_results; }
    bool isSearching() const { return m_isSearching; }

    // Runs the search for the keyword (untrimmed), with its toasts.
    QCoro::Task<> performSearch(QString keyword);
    // Opens the result page of a hit.
    void openMessagePreview(const Json &hit);
    QCoro::Task<> clearSearchHistory();

signals:
    void historyLoaded();
    void searchFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> initServices();
    void rebuild();
    QWidget *hitCard(const Json &hit);

    ChatSearchParams m_params;
    std::unique_ptr<StorageService> m_storage;
    Json m_chatRecord;
    std::vector<Json> m_results;
    QStringList m_history;
    bool m_isSearching = false;
    bool m_hasSearched = false;
    bool m_focused = false;
    QString m_roleName;
    QString m_userName;
    QLineEdit *m_field = nullptr;
    QToolButton *m_searchButton = nullptr;
    QVBoxLayout *m_list = nullptr;
};
