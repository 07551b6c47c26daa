#pragma once
// The settings of one role's moments, opened from its feed as a full page. Two kinds of
// settings live here: the five moments settings (the API configuration, the source chat, the
// number of chat records, the image switch and the image-search key), handed back to the feed
// on Save, which stores them; and the role's schedule, saved by the page at every change and
// followed by the background task's sync. It also opens the background log and asks for the
// clearing of all the role's moments (typed word "clear").
//
// Object names: the page "MomentsSettingsPage", Save "MomentsSettingsSave", each API chip
// "MomentsApiChip" ("MomentsNoApi" without any), the source chats "MomentsSourceChat", the
// count "MomentsCountText" and "MomentsCountSlider", the image switch "MomentsImageSwitch",
// the key "MomentsUnsplashKey" and its error "MomentsUnsplashKeyError", the schedule switch
// "MomentsAutoSwitch", slot i's card "MomentsSlot<i>" with "MomentsSlotSwitch<i>",
// "MomentsSlotState<i>", "MomentsSlotTime<i>", "MomentsSlotSlider<i>" and
// "MomentsSlotNotify<i>", the log button "MomentsLogButton", the clear button
// "MomentsClearButton" and its dialog "MomentsClearDialog".

#include "services/moments/MomentsFeedController.h"
#include "services/moments/MomentsSettingsService.h"
#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class EnhancedSlider;
class OneShotTimer;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class StorageService;

class MomentsSettingsPage : public FormScreen {
    Q_OBJECT
public:
    using Settings = MomentsFeedController::Settings;
    struct Arguments {
        Settings settings;
        QString roleId;   // the schedule's key: the role's id, else its name, else "unknown"
        QString roleName; // the role's name, else "该角色" / "TheRole"
        // The feed stores the five settings; true when they were stored.
        std::function<QCoro::Task<bool>(Settings)> onSave;
        std::function<void()> onClearMoments;
    };

    static constexpr int kDebounceMs = 800;

    explicit MomentsSettingsPage(Arguments arguments, QWidget *parent = nullptr);
    // A time change still waiting for its save is saved now (without a toast).
    ~MomentsSettingsPage() override;

    // Pushes the page on the navigator that holds the context; resumes once it is gone.
    static QCoro::Task<> show(QWidget *context, Arguments arguments);

    // Loads of the set-up, also for tests that wait for them.
    QCoro::Task<> loadApiConfigs();
    QCoro::Task<> loadRoleChats();
    QCoro::Task<> loadAutoGenConfig();
    bool loadsDone() const { return m_loads == 3; }

    // The settings as the page holds them now.
    Settings settings() const;
    const MomentsSettingsService::Schedule &schedule() const { return m_schedule; }

    // Save: checks the key, saves the schedule, closes, then hands the settings back.
    QCoro::Task<> handleSubmit();
    QCoro::Task<> askClear();

private:
    void buildApiSection();
    void buildSourceSection();
    void buildCountSection();
    void buildImageSection();
    void buildScheduleSection();
    QFrame *buildSlot(int index);
    void refreshApiChips();
    void refreshChats();
    void refreshSchedule();
    void setSlotHour(int index, double hour);
    // Saves the schedule and, while the page is shown and `toast` is set, reports it.
    QCoro::Task<> saveAutoGenConfig(bool toast);
    void debouncedAutoSave();
    void leave();

    Arguments m_args;
    std::optional<QString> m_selectedApiId;
    std::optional<QString> m_selectedChatId;
    int m_maxChatRecords = 20;
    bool m_enableImageGeneration = false;
    Json m_apiConfigs = Json::array();
    QList<MomentsSettingsService::Chat> m_roleChats;
    MomentsSettingsService::Schedule m_schedule;
    std::shared_ptr<StorageService> m_storage;
    std::unique_ptr<OneShotTimer> m_debounce;
    int m_loads = 0;
    bool m_closing = false;

    QWidget *m_chipHost = nullptr;
    QLabel *m_noApi = nullptr;
    QComboBox *m_chats = nullptr;
    QLabel *m_countText = nullptr;
    EnhancedSlider *m_count = nullptr;
    QCheckBox *m_imageSwitch = nullptr;
    QWidget *m_keySection = nullptr;
    QLineEdit *m_key = nullptr;
    QLabel *m_keyError = nullptr;
    QCheckBox *m_autoSwitch = nullptr;
    QWidget *m_autoSection = nullptr;
    struct SlotWidgets {
        QFrame *card = nullptr;
        QLabel *title = nullptr;
        QLabel *state = nullptr;
        QCheckBox *toggle = nullptr;
        QWidget *details = nullptr;
        QLabel *time = nullptr;
        EnhancedSlider *slider = nullptr;
        QCheckBox *notify = nullptr;
    };
    std::array<SlotWidgets, 3> m_slots;
};
