#pragma once
// The voice call with the role of a one-to-one chat: a full-window page over the role's
// blurred background, the avatar in a pulsing ring, the role's name, the call's status, the
// sentence being spoken and the round buttons (hang up always, interrupt while answering,
// answer while ringing). The call itself is VoiceCallSession; the page draws its state and
// closes when it asks. Esc leaves the page with the full clean-up, whatever the state.

#include "core/Json.h"
#include "services/voice/VoiceCallBackends.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QToolButton;
class QVariantAnimation;
class VoiceCallSession;
class VoiceCallRing;

class VoiceCallPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRoute = QStringLiteral("/voice_call");
    static inline const QString kCommand = QStringLiteral("voice");

    // `chatRecord` and `apiConfig` are fixed for the life of the page.
    VoiceCallPage(Json chatRecord, Json apiConfig, QWidget *parent = nullptr);
    ~VoiceCallPage() override;

    // The route (arguments `chatRecord`, `api`) and the chat page's `voice` command.
    static void registerFeature();
    // What new pages talk to (nullptr restores the application's services).
    static void setBackendsForTests(std::function<VoiceCallBackends()> maker);

    VoiceCallSession *session() const { return m_session.get(); }
    QString roleName() const;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void rebuild();
    void leave();
    void loadBackground();

    Json m_chatRecord;
    std::unique_ptr<VoiceCallSession> m_session;
    bool m_started = false;
    bool m_left = false;
    QImage m_background; // the role's picture, blurred once; null: none
    bool m_backgroundBroken = false;
    QImage m_scaled; // m_background at the page's size

    VoiceCallRing *m_ring = nullptr;
    QVariantAnimation *m_pulse = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_sentence = nullptr;
    QToolButton *m_hangup = nullptr;
    QToolButton *m_interrupt = nullptr;
    QToolButton *m_answer = nullptr;
};
