/*
 * Reads a role's alternate greetings, decides whether they are offered, and builds the message
 * that opens a chat. The stored value passes from the role through parse, and shouldShow runs that
 * path again rather than relying only on the list it is given. Hidden continue requests are
 * recognised in a single function, so filtering and the visibility test agree on what counts as
 * hidden. Names for the placeholders come from the same record, with localized defaults.
 */
#include "services/chat/page/ChatGreetings.h"

#include "l10n/L.h"
#include "platform/Clock.h"
#include "utils/prompts/PromptTemplates.h"

#include <QRegularExpression>
#include <optional>

namespace ChatGreetings {

namespace {
const QString kContinue = QStringLiteral("<Continue the Chat/>");
const QString kJoin = QStringLiteral("|||");

QString textForm(const Json &value) {
    if (value.is_string()) return toQString(value.get<std::string>());
    // Without this case a null would become the text "null"; as "" it is dropped by parse as
    // blank.
    if (value.is_null()) return QString();
    return dumpJson(value);
}

const Json *roleOf(const Json &chatRecord) {
    if (!chatRecord.is_object()) return nullptr;
    const auto it = chatRecord.find("role");
    return it != chatRecord.end() && it->is_object() ? &*it : nullptr;
}

// The map's `name` when it is text (an empty name stays empty), else none.
std::optional<QString> nameOf(const Json &chatRecord, const char *key) {
    if (!chatRecord.is_object()) return std::nullopt;
    const auto it = chatRecord.find(key);
    if (it == chatRecord.end() || !it->is_object()) return std::nullopt;
    const auto name = it->find("name");
    if (name == it->end() || !name->is_string()) return std::nullopt;
    return toQString(name->get<std::string>());
}
} // namespace

QString contentText(const Json &message) {
    if (!message.is_object()) return QString();
    const auto it = message.find("content");
    return it == message.end() ? QString() : textForm(*it);
}

// The whole trimmed content must match, case included; a message that merely contains the marker
// stays an ordinary one.
bool isContinueRequest(const Json &message) { return contentText(message).trimmed() == kContinue; }

std::vector<Json> withoutContinueRequests(const std::vector<Json> &messages) {
    std::vector<Json> out;
    out.reserve(messages.size());
    for (const Json &m : messages) {
        if (!isContinueRequest(m)) out.push_back(m);
    }
    return out;
}

QStringList parse(const Json &value) {
    QStringList out;
    if (value.is_array()) {
        for (const Json &e : value) {
            const QString text = textForm(e);
            // Trimming serves the blank test alone; the text is kept with its own spaces and line
            // breaks.
            if (!text.trimmed().isEmpty()) out << text;
        }
        return out;
    }
    if (!value.is_string()) return out;
    const QString text = toQString(value.get<std::string>());
    if (text.isEmpty()) return out;
    // One separator is chosen for the whole text. "a\nb|||c" gives "a\nb" and "c", so a greeting
    // can span lines once "|||" occurs, while "a\nb" alone gives two greetings.
    const QStringList pieces = text.contains(kJoin) ? text.split(kJoin) : text.split(QLatin1Char('\n'));
    for (const QString &p : pieces) {
        if (!p.trimmed().isEmpty()) out << p;
    }
    return out;
}

QStringList fromChatRecord(const Json &chatRecord) {
    const Json *role = roleOf(chatRecord);
    if (!role) return {};
    const auto it = role->find("alternate_greetings");
    return it == role->end() ? QStringList() : parse(*it);
}

bool shouldShow(const Json &chatRecord, const std::vector<Json> &messages, const QStringList &greetings) {
    if (!chatRecord.is_object()) return false;
    const auto rp = chatRecord.find("role_play_enabled");
    if (rp == chatRecord.end() || !rp->is_boolean() || !rp->get<bool>()) return false;
    // An empty list passes, and so does one that holds nothing but hidden requests.
    for (const Json &m : messages) {
        if (!isContinueRequest(m)) return false;
    }
    if (fromChatRecord(chatRecord).isEmpty()) return false;
    return !greetings.isEmpty();
}

int panelHeight(const QStringList &greetings) {
    // The bars are escaped because a bare | means "or" in a pattern; the first, unescaped one does
    // separate the two alternatives.
    static const QRegularExpression separators(QStringLiteral("\n|\\|\\|\\|"));
    qint64 total = 0;
    for (const QString &g : greetings) {
        // Empty pieces count too: "a\n\nb" is three pieces, 180. Greetings "a\nb" and "c" also
        // give 120 + 60 = 180.
        total += qint64(kPieceHeight) * g.split(separators).size();
        // Five pieces already reach the limit. Returning here keeps the total below 300 for the
        // cast to int at the end.
        if (total >= kMaxPanelHeight) return kMaxPanelHeight;
    }
    return int(total);
}

QString charName(const Json &chatRecord) { return nameOf(chatRecord, "role").value_or(L("助手", "Assistant")); }

QString userName(const Json &chatRecord) { return nameOf(chatRecord, "mask").value_or(L("用户", "User")); }

QString fill(const QString &text, const Json &chatRecord) {
    return PromptTemplates::evalWithTime(text, PromptValues{{QStringLiteral("char"), charName(chatRecord)},
                                                            {QStringLiteral("user"), userName(chatRecord)}});
}

// The map has no `id`, so messageId finds none in it as built here. The timestamp is the time of
// this call, not of the later storing.
Json openingMessage(const QString &content) {
    Json m = Json::object();
    m["role"] = "assistant";
    m["content"] = fromQString(content);
    m["timestamp"] = fromQString(Clock::nowText());
    return m;
}

} // namespace ChatGreetings
