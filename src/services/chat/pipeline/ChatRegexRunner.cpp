#include "services/chat/pipeline/ChatRegexRunner.h"
#include "core/OutsideJson.h"
#include "services/chat/pipeline/ChatPipelineLinks.h"
#include "services/chat/pipeline/ChatPipelineText.h"
#include "services/chat/pipeline/RequestCompleter.h"

#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>
#include <optional>

namespace {

// A switch value: text is on when it reads "true" in any case, a bool as it is, absent off.
// Any other kind is a loading failure.
bool regexSwitch(const Json &owner) {
    if (!owner.is_object()) return false;
    auto it = owner.find("regexEnabled");
    if (it == owner.end()) it = owner.find("regex_enabled");
    if (it == owner.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return toQString(it->get<std::string>()).toLower() == QLatin1String("true");
    throw std::runtime_error("regex switch is neither text nor bool");
}

// One owner's rules. A text is outside JSON (a record may come from a cloud download, a card or
// a backup): a text over the bounds fails the load, other undecodable text leaves the owner's
// rules out, a bad rule object fails the load. Nothing of the value is copied before the bound
// holds.
QList<RegexScript> ownerRules(const Json &owner, const char *ownerName) {
    QList<RegexScript> rules;
    if (!owner.is_object()) return rules;
    auto it = owner.find("regexSettings");
    if (it == owner.end()) it = owner.find("regex_settings_json");
    if (it == owner.end()) return rules;
    std::optional<Json> parsed;
    const Json *list = nullptr;
    if (it->is_string()) {
        QString error;
        parsed = parseOutsideJson(it->get_ref<const std::string &>(), OutsideJson::kMaxTextBytes, &error);
        if (!parsed) {
            if (OutsideJson::isLimitError(error))
                throw std::runtime_error(std::string(ownerName) + " rules refused: " + error.toStdString());
            qDebug().noquote() << "[Regex]" << ownerName << "rules are not valid JSON; left out";
            return rules;
        }
        if (parsed->is_null()) return rules;
        if (!parsed->is_array()) {
            qDebug().noquote() << "[Regex]" << ownerName << "rules are not a list; left out";
            return rules;
        }
        list = &*parsed;
    } else if (it->is_array()) {
        list = &*it;
    } else {
        return rules;
    }
    for (const Json &element : *list) rules.append(RegexScript::fromJson(element));
    return rules;
}

bool usesTemplate(const QString &replacement) {
    return replacement.contains(QLatin1Char('$')) || replacement.contains(QLatin1String("{{match}}"));
}

QString categoryKey(const QString &category) {
    const QString trimmed = ChatText::trimmed(category);
    return trimmed.isEmpty() ? QStringLiteral("character") : trimmed;
}

} // namespace

struct ChatRegexRunner::PendingCategory {
    std::shared_ptr<RequestCompleter> done = std::make_shared<RequestCompleter>();
    QHash<QString, QString> result;
};

ChatRegexRunner::ChatRegexRunner(std::shared_ptr<ChatDataSource> dataSource) : m_dataSource(std::move(dataSource)) {}

ChatRegexRunner::~ChatRegexRunner() = default;

void ChatRegexRunner::load(const Json &chatRecord) {
    m_chatId = ChatText::field(chatRecord, "id");
    m_notebookCache.clear();
    m_notebookLoads.clear();
    m_loadFailed = false;
    // Looked at in place: the record's values are not copied.
    static const Json none;
    auto ownerOf = [&](const char *key) -> const Json & {
        if (!chatRecord.is_object()) return none;
        const auto it = chatRecord.find(key);
        return it == chatRecord.end() ? none : *it;
    };
    const Json &api = ownerOf("api");
    const Json &role = ownerOf("role");
    bool apiOn = false;
    bool roleOn = false;
    try {
        apiOn = regexSwitch(api);
        roleOn = regexSwitch(role);
        m_enabled = apiOn || roleOn;
        m_scripts.clear();
        if (m_enabled) {
            m_scripts = ownerRules(api, "API");
            m_scripts += ownerRules(role, "role");
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "[Regex] loading the rules failed, regex off:" << e.what();
        m_enabled = false;
        m_scripts.clear();
        m_loadFailed = true;
    }
    QStringList names;
    // Each rule with the placement it was read as: a placement text that is not a stored code
    // reads as before the API, which the name alone would hide.
    for (const RegexScript &rule : std::as_const(m_scripts))
        names << rule.scriptName + QLatin1Char('(') + rule.placement.code() + QLatin1Char(')');
    qDebug().noquote() << "[Regex] API switch" << apiOn << "role switch" << roleOn << "enabled" << m_enabled << "rules"
                       << m_scripts.size() << names.join(QStringLiteral(", "));
}

QCoro::Task<Json> ChatRegexRunner::applyRules(Json input, QString type, bool enableDepthFilter) {
    Q_UNUSED(type);
    Q_UNUSED(enableDepthFilter);
    auto self = shared_from_this();
    if (!m_enabled || m_scripts.isEmpty()) co_return input;
    if (input.is_string()) {
        const QString out = co_await applySingleText(toQString(input.get<std::string>()));
        co_return Json(fromQString(out));
    }
    if (input.is_array()) {
        std::vector<Json> rows(input.begin(), input.end());
        const std::vector<Json> out = co_await applyMessages(std::move(rows));
        Json list = Json::array();
        for (const Json &row : out) list.push_back(row);
        co_return list;
    }
    co_return input;
}

namespace {

// The rule's pattern, compiled on first use (a pattern that fails, fails there, as it did).
const EcmaRegex &patternOf(const RegexScript &rule, std::optional<EcmaRegex> &compiled) {
    if (!compiled) compiled = EcmaRegex::compile(rule.findRegex, QStringLiteral("gms"));
    return *compiled;
}

template <class Resolve>
QString applyRule(const RegexScript &rule, const EcmaRegex &re, const QString &text, Resolve &&resolve) {
    const bool templ = usesTemplate(rule.replaceString);
    if (!templ && !rule.useReplaceStringAsNotebookKey)
        return re.replaceAll(text, [&](const EcmaMatch &) { return rule.replaceString; });
    return re.replaceAll(text, [&](const EcmaMatch &m) {
        QString piece = templ ? expandTemplateWithGroups(rule.replaceString, m) : rule.replaceString;
        if (rule.useReplaceStringAsNotebookKey) piece = resolve(rule, piece);
        return piece;
    });
}

} // namespace

QCoro::Task<std::vector<Json>> ChatRegexRunner::applyMessages(std::vector<Json> messages) {
    auto self = shared_from_this();
    co_await ensureNotebookCacheForType(QStringLiteral("to_api"));
    std::vector<Json> copies = messages; // the caller's maps stay as they are
    const qint64 n = qint64(copies.size());
    auto resolve = [this](const RegexScript &rule, const QString &t) { return resolveReplacementWithNotebook(rule, t); };
    for (const RegexScript &rule : std::as_const(m_scripts)) {
        if (rule.placement != RegexPlacement(RegexPlacement::beforeToApi) || !rule.enabled) continue;
        try {
            // Compiled once for all the rows it rewrites.
            std::optional<EcmaRegex> compiled;
            for (qint64 i = 0; i < n; ++i) {
                Json &copy = copies[size_t(i)];
                const qint64 depth = n - 1 - i;
                if (rule.minDepth && depth < *rule.minDepth) continue;
                if (rule.maxDepth && depth > *rule.maxDepth) continue;
                if (!copy.is_object() || !copy.contains("content") || !copy["content"].is_string()) continue;
                const QString before = toQString(copy["content"].get<std::string>());
                const QString after = applyRule(rule, patternOf(rule, compiled), before, resolve);
                if (after != before) copy["content"] = fromQString(after);
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << "[Regex] rule" << rule.scriptName << "skipped:" << e.what();
        }
    }
    co_return copies;
}

QCoro::Task<QString> ChatRegexRunner::applySingleText(QString text) {
    auto self = shared_from_this();
    co_await ensureNotebookCacheForType(QStringLiteral("to_db"));
    auto resolve = [this](const RegexScript &rule, const QString &t) { return resolveReplacementWithNotebook(rule, t); };
    QString current = text;
    for (const RegexScript &rule : std::as_const(m_scripts)) {
        if (rule.placement != RegexPlacement(RegexPlacement::beforeToDatabase) || !rule.enabled) continue;
        try {
            std::optional<EcmaRegex> compiled;
            current = applyRule(rule, patternOf(rule, compiled), current, resolve);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[Regex] rule" << rule.scriptName << "skipped:" << e.what();
        }
    }
    co_return current;
}

QCoro::Task<> ChatRegexRunner::ensureNotebookCacheForType(QString type) {
    auto self = shared_from_this();
    if (!m_enabled || m_scripts.isEmpty()) co_return;
    const RegexPlacement placement = type == QLatin1String("to_api") ? RegexPlacement::beforeToApi
                                                                     : RegexPlacement::beforeToDatabase;
    QStringList categories;
    for (const RegexScript &rule : std::as_const(m_scripts)) {
        if (!rule.enabled || rule.placement != placement || !rule.useReplaceStringAsNotebookKey) continue;
        if (!categories.contains(rule.notebookCategory)) categories << rule.notebookCategory;
    }
    for (const QString &category : std::as_const(categories)) {
        try {
            co_await getNotebookCategory(category);
        } catch (const std::exception &) {
            // An unreadable category acts as an empty one.
        }
    }
}

QCoro::Task<QHash<QString, QString>> ChatRegexRunner::getNotebookCategory(QString category) {
    auto self = shared_from_this();
    const QString key = categoryKey(category);
    if (auto it = m_notebookCache.constFind(key); it != m_notebookCache.constEnd()) {
        QHash<QString, QString> cached = *it;
        co_return cached;
    }
    if (auto pending = m_notebookLoads.value(key)) {
        co_await pending->done->result();
        QHash<QString, QString> shared = pending->result;
        co_return shared;
    }
    auto pending = std::make_shared<PendingCategory>();
    m_notebookLoads.insert(key, pending);
    QHash<QString, QString> loaded;
    try {
        loaded = co_await loadNotebookCategory(key);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[Regex] notebook category" << key << "could not be read:" << e.what();
        loaded.clear();
    }
    m_notebookCache.insert(key, loaded);
    if (m_notebookLoads.value(key) == pending) m_notebookLoads.remove(key);
    pending->result = loaded;
    pending->done->complete(true);
    co_return loaded;
}

QCoro::Task<QHash<QString, QString>> ChatRegexRunner::loadNotebookCategory(QString category) {
    auto self = shared_from_this();
    const QString key = categoryKey(category);
    QHash<QString, QString> entries;
    const QString id = m_chatId;
    if (id.isEmpty() || !m_dataSource) co_return entries;
    const std::vector<Json> rows = co_await m_dataSource->getKvDataByCategory(id, key);
    for (const Json &row : rows) {
        if (!row.is_object()) continue;
        const QString rowKey = ChatText::textOf(row.value("key", Json()));
        const QString value = ChatText::textOf(row.value("value", Json()));
        if (ChatText::isBlank(rowKey) || ChatText::isBlank(value)) continue;
        QString text = value;
        if (const auto decoded = parseOutsideJson(value, OutsideJson::kMaxTextBytes)) {
            if (decoded->is_object() && decoded->contains("info") && !(*decoded)["info"].is_null())
                text = ChatText::textOf((*decoded)["info"]);
            else if (decoded->is_string()) text = toQString(decoded->get<std::string>());
        }
        if (!ChatText::isBlank(text)) entries.insert(rowKey, text);
    }
    co_return entries;
}

QString ChatRegexRunner::resolveReplacementWithNotebook(const RegexScript &rule, const QString &replacement) const {
    if (!rule.useReplaceStringAsNotebookKey) return replacement;
    const auto it = m_notebookCache.constFind(categoryKey(rule.notebookCategory));
    if (it == m_notebookCache.constEnd() || it->isEmpty()) return replacement;
    const auto entry = it->constFind(replacement);
    if (entry == it->constEnd() || ChatText::isBlank(*entry)) return replacement;
    return *entry;
}
