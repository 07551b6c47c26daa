/*
 * Holds the command ids' texts and orders and decides which commands a chat shows. menuIds() and
 * rowIds() each walk their own fixed order and keep the ids that isOffered() accepts for the
 * record, the row also requiring a pin. Titles and tooltips come from one text table keyed by the
 * same ids. storedPinned() reads the pinned list from the record and togglePinned() returns a
 * changed copy; neither writes to the record. Table::run() and Table::isOn() look up callbacks
 * filled in elsewhere and do not check whether the id is offered.
 */
#include "services/chat/page/ChatCommands.h"

#include "l10n/L.h"

namespace ChatCommands {

namespace {
// The pointer leads into the record itself, so it is valid only while the record lives unchanged.
// Null stands for a missing key, a value that is not an object, or a record that is not one.
const Json *mapOf(const Json &record, const char *key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

// Accepts null so that the result of mapOf() can be passed in unchecked.
bool nonEmptyString(const Json *map, const char *key) {
    if (!map) return false;
    const auto it = map->find(key);
    return it != map->end() && it->is_string() && !it->get<std::string>().empty();
}

bool readAloudCondition(const Json &record) {
    return nonEmptyString(mapOf(record, "api"), "speechModel") &&
           nonEmptyString(mapOf(record, "role"), "language_params");
}

// The setting may be stored as a boolean or as text. Text must match exactly, so "True" is off,
// and so is the number 1.
bool agentCondition(const Json &record) {
    const Json *api = mapOf(record, "api");
    if (!api) return false;
    const auto it = api->find("agentMode");
    if (it == api->end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) {
        const std::string v = it->get<std::string>();
        return v == "true" || v == "1";
    }
    return false;
}

struct Texts {
    const char *zhTitle;
    const char *enTitle;
    const char *zhTip;
    const char *enTip;
};

// The "management" entry must stay: title() and tooltip() fall back to it for unknown ids. The
// tips of "autospeech" are empty because tooltip() picks them by state before it reaches this
// table.
const QHash<QString, Texts> &texts() {
    static const QHash<QString, Texts> t = {
        {QStringLiteral("management"), {"对话管理", "Chat Management", "对话管理", "Chat Management"}},
        {QStringLiteral("newtopic"), {"新话题", "New Topic", "新话题", "New Topic"}},
        {QStringLiteral("search"), {"搜索", "Search", "搜索消息", "Search message"}},
        {QStringLiteral("prompts"), {"提示词注入", "Prompt Injection", "提示词注入", "Prompt injection"}},
        {QStringLiteral("livepage"), {"LivePage", "LivePage", "LivePage", "LivePage"}},
        {QStringLiteral("eventbook"), {"事件书设置", "Event Book Management", "事件书管理", "Event Book Management"}},
        {QStringLiteral("notebook"), {"记事本管理", "Notebook Management", "记事本管理", "Notebook Management"}},
        {QStringLiteral("memory"), {"长期记忆", "Memory Management", "长期记忆管理", "Memory Management"}},
        {QStringLiteral("voice"), {"语音通话", "Voice Call", "语音通话", "Voice Call"}},
        {QStringLiteral("autospeech"), {"自动语音播放", "Auto Speech", "", ""}},
        {QStringLiteral("share"), {"分享聊天", "Share Chat", "分享聊天", "Share Chat"}},
        {QStringLiteral("feedback"), {"反馈", "Feedback", "反馈不适/冒犯内容", "Feedback"}},
        {QStringLiteral("debug"), {"上下文和推理日志", "Context & Log", "上下文和推理日志", "Context and Reasoning Log"}},
        {QStringLiteral("tool_test"), {"工具测试", "Tool Test", "工具测试", "Tool Test"}},
    };
    return t;
}
} // namespace

// menuIds() walks this list, so an id left out here never appears in the menu, whatever
// isOffered() says.
const QStringList &menuOrder() {
    static const QStringList order = {
        QStringLiteral("management"), QStringLiteral("newtopic"), QStringLiteral("search"),
        QStringLiteral("prompts"),    QStringLiteral("livepage"), QStringLiteral("eventbook"),
        QStringLiteral("notebook"),   QStringLiteral("memory"),   QStringLiteral("voice"),
        QStringLiteral("autospeech"), QStringLiteral("share"),    QStringLiteral("feedback"),
        QStringLiteral("debug"),      QStringLiteral("tool_test")};
    return order;
}

const QStringList &rowOrder() {
    static const QStringList order = {
        QStringLiteral("feedback"),  QStringLiteral("search"),     QStringLiteral("prompts"),
        QStringLiteral("livepage"),  QStringLiteral("eventbook"),  QStringLiteral("notebook"),
        QStringLiteral("memory"),    QStringLiteral("voice"),      QStringLiteral("newtopic"),
        QStringLiteral("share"),     QStringLiteral("management"), QStringLiteral("debug"),
        QStringLiteral("autospeech")};
    return order;
}

const QStringList &defaultPinned() {
    static const QStringList pinned = {QStringLiteral("feedback"), QStringLiteral("search"),
                                       QStringLiteral("prompts"),  QStringLiteral("eventbook"),
                                       QStringLiteral("share"),    QStringLiteral("management")};
    return pinned;
}

bool isOffered(const QString &id, const Json &chatRecord) {
    if (id == QLatin1String("memory")) {
        if (!chatRecord.is_object()) return false;
        // Unlike agent mode, only the boolean true counts here; the text "true" does not.
        const auto it = chatRecord.find("long_term_memory_enabled");
        return it != chatRecord.end() && it->is_boolean() && it->get<bool>();
    }
    if (id == QLatin1String("voice")) {
        return readAloudCondition(chatRecord) && nonEmptyString(mapOf(chatRecord, "api"), "asrModel");
    }
    if (id == QLatin1String("autospeech")) return readAloudCondition(chatRecord);
    if (id == QLatin1String("tool_test")) return agentCondition(chatRecord);
    // Ids without a condition are offered for any record, and so is an id this code does not know.
    return true;
}

QString title(const QString &id) {
    const auto it = texts().constFind(id);
    // On a const hash operator[] returns a copy, and binding it to the reference keeps that copy
    // alive to the end of the function.
    const Texts &t = it != texts().constEnd() ? *it : texts()[QStringLiteral("management")];
    return L(t.zhTitle, t.enTitle);
}

QString unavailableTooltip(const QString &id) { return L("%1：暂不可用", "%1: not available yet").arg(title(id)); }

QString tooltip(const QString &id, bool autoSpeechOn) {
    if (id == QLatin1String("autospeech")) {
        return autoSpeechOn ? L("关闭自动语音播放", "Auto Speech Off") : L("开启自动语音播放", "Auto Speech On");
    }
    const auto it = texts().constFind(id);
    const Texts &t = it != texts().constEnd() ? *it : texts()[QStringLiteral("management")];
    return L(t.zhTip, t.enTip);
}

// Walks the fixed order, not the pinned list, so duplicates and unknown ids in the list have no
// effect: pinned "management", "search" gives "search", "management".
QStringList rowIds(const QStringList &pinned, const Json &chatRecord) {
    QStringList out;
    for (const QString &id : rowOrder()) {
        if (pinned.contains(id) && isOffered(id, chatRecord)) out << id;
    }
    return out;
}

QStringList menuIds(const Json &chatRecord) {
    QStringList out;
    for (const QString &id : menuOrder()) {
        if (isOffered(id, chatRecord)) out << id;
    }
    return out;
}

QStringList togglePinned(QStringList pinned, const QString &id) {
    if (pinned.contains(id)) {
        // Removes every copy, so a list that holds the id twice is still unpinned by one toggle.
        pinned.removeAll(id);
    } else {
        pinned << id;
    }
    return pinned;
}

// None tells the caller that no usable list is stored, which also covers null and a value that is
// not an array. An empty array gives an empty list instead, so a user who unpinned everything is
// not taken for one without a choice.
std::optional<QStringList> storedPinned(const Json &chatRecord) {
    if (!chatRecord.is_object()) return std::nullopt;
    const auto it = chatRecord.find("pinned_buttons");
    if (it == chatRecord.end() || it->is_null()) return std::nullopt;
    QStringList out;
    if (!it->is_array()) return std::nullopt;
    for (const Json &e : *it) out << (e.is_string() ? toQString(e.get<std::string>()) : dumpJson(e));
    return out;
}

bool Table::run(const QString &id) const {
    // Works on a copy of the action, so the action may replace or clear its own entry while it
    // runs.
    const Action a = m_actions.value(id);
    if (!a) return false;
    a();
    return true;
}

bool Table::isOn(const QString &id) const {
    const SwitchState state = m_switches.value(id);
    // The first test guards the call: an id without a switch yields an empty function, and calling
    // that would throw.
    return state && state();
}

} // namespace ChatCommands
