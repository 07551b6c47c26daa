#pragma once
// The feed page's state and work without its widgets: start-up (services, the five moments
// settings, the role's manager and its first page, the model backend), the source messages
// of a generation, generation on demand, the role's reply to a new comment and the
// regeneration of one of its replies. Each generation, reply and regeneration clears the
// reasoning log and fills it step by step.
//
// The page owns the controller and rebuilds on changed(); it shows notice() as a toast. Work
// still running when the controller is gone finishes its store step and reports nothing.
// Writes are refused until the start-up has finished.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AIService;
class MomentsManager;
class StorageService;

class MomentsFeedController : public QObject {
    Q_OBJECT
public:
    enum class NoticeKind { Info, Warning, Error };

    // The five moments settings, as stored.
    struct Settings {
        int maxChatRecords = 20;
        bool enableImageGeneration = false;
        QString unsplashAccessKey;
        std::optional<QString> selectedApiId;
        std::optional<QString> selectedChatId;
    };

    // `roleConfig`: the role record of the page (texts); the working copy starts as it.
    explicit MomentsFeedController(Json roleConfig, QObject *parent = nullptr);
    // Releases the role's manager when the start-up had finished.
    ~MomentsFeedController() override;

    // Starts the start-up without waiting (the page's first step). When the role's manager is
    // already kept with its moments loaded (another holder keeps it: the scheduler, a chat's
    // moment card), those moments show at once, not loading, and the start-up (whose refresh
    // reads them again; writes wait for it) begins kStartPauseMs later, after the page's
    // first frame.
    void start();
    static constexpr int kStartPauseMs = 50;
    // Services, settings, the manager with its listener, the model backend and the first
    // page; a failure is logged and leaves the controller not initialised.
    QCoro::Task<> initializeServices();
    // The five settings into the controller; a failing read keeps the values (logged).
    QCoro::Task<> loadMomentsConfig();
    // The chosen configuration (else the default) and its summary service; a failure is only
    // logged and keeps the previous backend.
    QCoro::Task<> initializeAIService();

    // The source messages of a generation, oldest first (empty on failure).
    QCoro::Task<std::vector<Json>> getChatRecordsForRole();
    // Generation on demand: toasts for no service, no new messages, nothing generated and a
    // failed store; the moments stored before a failure stay.
    QCoro::Task<> generateNewMoments();
    // The role's answer to the comment just posted, stored under the role's name after the
    // typing delay; nothing while a reply for the moment runs or without a backend.
    QCoro::Task<> generateAIReply(QString momentId, QString userComment);
    // Rewrites the role's comment at the index; the comment keeps its author.
    QCoro::Task<> regenerateAIComment(QString momentId, int commentIndex);

    // The model of replies: summaryModel, else chatModel (neither empty nor "default"), else
    // the default of the apiSpec.
    QString replyModel() const;

    const Json &currentRoleConfig() const { return m_currentRoleConfig; }
    void setCurrentRoleConfig(Json role);
    QString roleKey() const { return m_roleKey; }
    const QList<Json> &moments() const { return m_moments; }
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);
    bool isInitialized() const { return m_isInitialized; }
    bool isGenerating() const { return m_isGenerating; }
    bool isReplying(const QString &momentId) const { return m_aiReplying.value(momentId, false); }
    bool hasAiService() const { return bool(m_aiService); }
    const std::optional<Json> &currentApiConfig() const { return m_currentApiConfig; }
    const Settings &settings() const { return m_settings; }
    // The settings page's save: the values take effect at once (store them with
    // MomentStore::saveMomentsConfig, then initializeAIService).
    void setSettings(Settings settings);
    // The role's manager once the start-up has taken it, else null.
    std::shared_ptr<MomentsManager> manager() const { return m_manager; }
    // The page's store facade once the start-up has built it, else null.
    std::shared_ptr<StorageService> storage() const { return m_storage; }

    // Waits of the reply flow (800 ms before a reply, the typing delay after it). Tests record
    // them instead of waiting; an empty function restores real waits.
    using Sleep = std::function<QCoro::Task<>(int ms)>;
    static void setSleepForTests(Sleep sleep);

signals:
    // Any state above changed: the page rebuilds.
    void changed();
    // The manager reported its list (also in changed()).
    void momentsChanged();
    void notice(MomentsFeedController::NoticeKind kind, const QString &text);

private:
    struct ReplyContext;
    ReplyContext replyContext() const;
    void show(NoticeKind kind, const QString &text);
    void setReplying(const QString &momentId, bool replying);

    Json m_currentRoleConfig;
    QString m_roleKey;
    std::shared_ptr<StorageService> m_storage;
    std::shared_ptr<MomentsManager> m_manager;
    QList<Json> m_moments;
    bool m_isLoading = true;
    bool m_isInitialized = false;
    std::shared_ptr<AIService> m_aiService;
    std::optional<Json> m_currentApiConfig;
    bool m_isGenerating = false;
    QHash<QString, bool> m_aiReplying;
    Settings m_settings;
};
