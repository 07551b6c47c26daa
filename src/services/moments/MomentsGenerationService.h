#pragma once
// Turns a role's recent chat messages into new moments: one non-streamed model request for a
// JSON array of posts ({content, search_keywords}), a picture per post from the image search
// when asked, and display times in the recent past. Stores nothing: the callers hand each
// record to MomentsManager::addMoment. Also the role texts and model choices that the feed's
// comment replies share with it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <vector>

class AIService;
class StorageService;

class MomentsGenerationService {
public:
    MomentsGenerationService() = delete;

    // The finished records (without id, role_id and isLiked), the first with the newest time;
    // empty when the model wrote none ("[]"). Anything that fails (the request, a reply that is
    // not a list of moments) goes to the debug console as "MomentsGenerationService -
    // 生成朋友圈失败: " and the error, and is rethrown.
    static QCoro::Task<std::vector<Json>> generateMoments(Json apiConfig, std::vector<Json> chatMessages,
                                                          bool enableImageGeneration, Json roleConfig,
                                                          StorageService &storage, AIService &aiService,
                                                          QString accessKey);
    // The records of one reply text (code fences removed, then a JSON array of objects whose
    // `content` and `search_keywords` are texts); throws std::runtime_error otherwise. The
    // pictures and times are filled in by the caller.
    static std::vector<Json> parseReply(const QString &reply);

    // "User: text" / "<role name>: text" lines of the messages, think blocks and
    // chain-of-thought details removed; `userLabel` names the user's lines.
    static QString buildChatHistory(const std::vector<Json> &messages, const QString &roleName, const QString &userLabel);
    // summaryModel, else chatModel, else the default of the apiSpec ("default" is a name too).
    static QString modelName(const Json &apiConfig);
    // By apiSpec in lower case ("openai" when absent): gemini-2.0-flash, claude-3-sonnet,
    // else gpt-4o-mini.
    static QString defaultModel(const Json &apiConfig);
    // `count` display times (epoch µs), newest first, between the later of (now − 24 h) and
    // the role's newest moment, and now.
    static QCoro::Task<std::vector<qint64>> generateMomentTimes(StorageService &storage, QString roleKey, int count);

    // The role's texts, or the fallbacks of the current language.
    static QString roleName(const Json &role);        // "角色" / "Role"
    static QString rolePersonality(const Json &role); // "性格开朗" / "Open"
    static QString roleSettings(const Json &role);    // "普通角色" / "Normal"
    // The user's name in prompts: "用户" / "User".
    static QString userLabel();
    // The custom prompt override under the key, else the built-in text.
    static QString promptTemplate(const Json &customPrompts, const char *key, const QString &builtIn);

    // A uniformly random fraction in [0, 1) for the display times and the picture pick.
    static double randomFraction();
    static void setRandomForTests(std::function<double()> next); // empty: the system's
};
