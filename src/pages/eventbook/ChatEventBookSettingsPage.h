#pragma once
// A chat's own event book page: event books on or off for the chat, completion by AI
// judgement on or off, the chat's book, and each event's unlocked, completed and in-progress
// flags set by hand; the progress in the selected book can be reset. Every change is applied
// to what the page shows and then, in the order of the changes, to the chat record as it is
// stored at that moment, so a completion or a setting stored meanwhile is kept. While no
// event book exists, the switch is disabled (its tooltip names the library) and a button
// opens the event book library.

#include "core/Json.h"
#include "services/events/ChatEventBookState.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QWidget>
#include <deque>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class ChatEventBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatEventBookSettingsPage(Json chatRecord, QWidget *parent = nullptr);

    // The route "/chat_event_book" with the argument `chatRecord`.
    static void registerRoute();

    bool isLoaded() const { return !m_loading; }
    bool isSaving() const { return m_draining; }
    const ChatEventBookState &state() const { return m_state; }
    const std::vector<Json> &books() const { return m_books; }

    void toggleEventBookEnabled(bool on);
    void toggleAutoDetect(bool on);
    void selectEventBook(const QString &id);
    void updateEventStatus(const QString &eventId, const QString &flag, bool value);
    QCoro::Task<> confirmReset();
    void resetEventBookStatus();
    // Opens the event book library ("/creator/eventbook") on the page's navigator; the books
    // are read again once it is closed. Offered while no book exists.
    void openLibrary();

signals:
    void loaded();
    // After each queued save has run (stored or refused).
    void saveFinished();

private:
    QCoro::Task<> load();
    void rebuild();
    QWidget *buildEvent(const Json &event, const Json &bookEvents);
    void change(ChatEventBookState::Change change, QString doneToast = {});
    QCoro::Task<> drain();
    QCoro::Task<> saveWith(ChatEventBookState::Change change, QString doneToast);
    Json selectedEvents() const;

    struct Pending {
        ChatEventBookState::Change change;
        QString doneToast;
    };

    Json m_record;
    std::vector<Json> m_books;
    ChatEventBookState m_state;
    bool m_loading = true;
    bool m_draining = false;
    std::deque<Pending> m_pending;
    QHash<QString, bool> m_expanded;

    QToolButton *m_reset = nullptr;
    QLabel *m_progress = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_body = nullptr;
};
