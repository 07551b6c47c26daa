/*
 * Converts the neutral types to diagnostic text and messages to and from their JSON map. fromMap()
 * is lenient about the role but throws AIError for malformed content or images, so a message it
 * returns has the expected types.
 */
#include "services/ai/AITypes.h"

#include "core/Redact.h"

QString toString(AIMessageRole role) {
    switch (role) {
    case AIMessageRole::system: return QStringLiteral("AIMessageRole.system");
    case AIMessageRole::user: return QStringLiteral("AIMessageRole.user");
    case AIMessageRole::assistant: return QStringLiteral("AIMessageRole.assistant");
    }
    // Reached only by a value outside the enumerators, for example from a cast integer.
    return QStringLiteral("AIMessageRole.assistant");
}

QString toString(AIApiSpec spec) {
    switch (spec) {
    case AIApiSpec::openai: return QStringLiteral("AIApiSpec.openai");
    case AIApiSpec::gemini: return QStringLiteral("AIApiSpec.gemini");
    case AIApiSpec::claude: return QStringLiteral("AIApiSpec.claude");
    case AIApiSpec::coze: return QStringLiteral("AIApiSpec.coze");
    }
    return QStringLiteral("AIApiSpec.openai");
}

// The text is redacted twice because the base class is initialised before m_message and cannot
// read it.
AIError::AIError(const QString &message)
    : std::runtime_error(redactSecrets(message).toStdString()), m_message(redactSecrets(message)) {}

Json AIMessage::toMap() const {
    Json map = Json::object();
    map["role"] = role == AIMessageRole::system ? "system" : role == AIMessageRole::user ? "user" : "assistant";
    map["content"] = fromQString(content);
    // An empty list is written as "imageUrls": [] and an absent one writes no key, so fromMap()
    // restores the difference.
    if (imageUrls) {
        Json list = Json::array();
        for (const QString &url : *imageUrls) list.push_back(fromQString(url));
        map["imageUrls"] = std::move(list);
    }
    return map;
}

AIMessage AIMessage::fromMap(const Json &map) {
    if (!map.is_object()) throw AIError(QStringLiteral("AIMessage: the map is not an object"));
    AIMessage message;
    message.role = AIMessageRole::assistant;
    // A role of the wrong type, such as 5, counts as missing and leaves the assistant default.
    if (const auto role = map.find("role"); role != map.end() && role->is_string()) {
        const std::string &text = role->get_ref<const std::string &>();
        if (text == "system") message.role = AIMessageRole::system;
        else if (text == "user") message.role = AIMessageRole::user;
    }
    const auto content = map.find("content");
    if (content == map.end() || !content->is_string())
        throw AIError(QStringLiteral("AIMessage: \"content\" must be text"));
    message.content = toQString(content->get_ref<const std::string &>());
    // Null is read like a missing key and leaves imageUrls unset, while [] sets an empty list.
    if (const auto urls = map.find("imageUrls"); urls != map.end() && !urls->is_null()) {
        if (!urls->is_array()) throw AIError(QStringLiteral("AIMessage: \"imageUrls\" must be a list of texts"));
        QStringList list;
        list.reserve(static_cast<qsizetype>(urls->size()));
        for (const Json &entry : *urls) {
            // One entry that is not text rejects the whole message; no partial list is returned.
            if (!entry.is_string()) throw AIError(QStringLiteral("AIMessage: \"imageUrls\" must be a list of texts"));
            list.append(toQString(entry.get_ref<const std::string &>()));
        }
        message.imageUrls = std::move(list);
    }
    return message;
}
