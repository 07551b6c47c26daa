#pragma once
// "Group chat settings", pushed over the room: the user's mask and the API configuration
// (applied to the room at once), the per-role history limits (their own dialog, stored at
// once for every group chat), the background blur and opacity, streaming and the system
// prompt (kept only by Save or Ctrl+S), and the reset of the conversation. Back, Esc,
// Alt+Left and the mouse's back button leave without saving.

#include "core/Json.h"
#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class GroupChatSession;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TextareaWithFullScreen;

class GroupChatSettingsPage : public FormScreen {
    Q_OBJECT
public:
    explicit GroupChatSettingsPage(std::shared_ptr<GroupChatSession> session, QWidget *parent = nullptr);

    double blur() const { return m_blur; }
    double opacity() const { return m_opacity; }
    bool streaming() const { return m_streaming; }
    bool isLoaded() const { return m_loaded; }

    void chooseMask(const Json &mask);
    void chooseApi(const Json &config);
    void setBlur(double blur) { m_blur = blur; }
    void setOpacity(double opacity) { m_opacity = opacity; }
    void setStreaming(bool streaming) { m_streaming = streaming; }
    QCoro::Task<> openHistoryDialog();
    QCoro::Task<> openResetDialog();
    QCoro::Task<> save();

signals:
    // The room's background values changed (after Save).
    void backgroundChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> load();
    void fitHistoryButton();
    void buildContent();
    void refreshChips();
    void refreshLimits();
    void close();

    std::shared_ptr<GroupChatSession> m_session;
    QWidget *m_loading = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_maskChips = nullptr;
    QWidget *m_apiChips = nullptr;
    QLabel *m_limits = nullptr;
    QPushButton *m_historyButton = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    Json m_masks = Json::array();
    Json m_apis = Json::array();
    std::optional<QString> m_maskId;
    std::optional<QString> m_apiId;
    double m_blur = 0;
    double m_opacity = 0;
    bool m_streaming = true;
    bool m_loaded = false;
};
