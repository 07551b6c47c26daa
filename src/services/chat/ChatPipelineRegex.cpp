// The chat's regex rules: loading them from the API configuration and the role, rewriting the
// request within each rule's depth range and the finished reply before it is stored, and the
// notebook lookups of notebook-key rules.

#include "services/chat/ChatPipeline.h"
#include "services/chat/ChatPipelineText.h"

#include "utils/prompts/RegexUtils.h"
#include "utils/regex/EcmaRegex.h"

#include <QDebug>

namespace {

// A switch value: text is on when it reads "true" in any case, a bool as it is, absent off.
// Any other kind is a loading failure.
bool regexSwitch(const Json &owner) {
    // A missing owner arrives here as null and counts as off.
    if (!owner.is_object()) return false;
    auto it = owner.find("regexEnabled");
    // The second spelling is read only when the first is absent. A null stored under
    // "regexEnabled" is not absent: it reaches the throw below.
    if (it == owner.end()) it = owner.find("regex_enabled");
    if (it == owner.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return toQString(it->get<std::string>()).toLower() == QLatin1String("true");
    throw std::runtime_error("regex switch is neither text nor bool");
}

// One owner's rules; an undecodable text leaves them out, a bad rule object fails the load.
QList<RegexScript> ownerRules(const Json &owner, const char *ownerName) {
    QList<RegexScript> rules;
    if (!owner.is_object()) return rules;
    auto it = owner.find("regexSettings");
    if (it == owner.end()) it = owner.find("regex_settings_json");
    if (it == owner.end()) return rules;
    Json list;
    // The rules may be stored as JSON text or as a ready list; both end up in `list`. A value of
    // another kind, null included, means no rules and is not logged.
    if (it->is_string()) {
        const auto parsed = parseJson(it->get<std::string>());
        if (!parsed) {
            qDebug().noquote() << "[Regex]" << ownerName << "rules are not valid JSON; left out";
            return rules;
        }
        if (parsed->is_null()) return rules;
        if (!parsed->is_array()) {
            qDebug().noquote() << "[Regex]" << ownerName << "rules are not a list; left out";
            return rules;
        }
        list = *parsed;
    } else if (it->is_array()) {
        list = *it;
    } else {
        return rules;
    }
    for (const Json &element : list) rules.append(RegexScript::fromJson(element));
    return rules;
}

// Chooses between inserting the replacement literally and expanding it per match; a single "$"
// anywhere is enough for expanding.
bool usesTemplate(const QString &replacement) {
    return replacement.contains(QLatin1Char('$')) || replacement.contains(QLatin1String("{{match}}"));
}

// The one form under which a category is loaded, cached and looked up: " lore " and "lore" share
// an entry, and a blank category becomes "character". A lookup that skipped this would miss the
// cache.
QString categoryKey(const QString &category) {
    const QString trimmed = ChatText::trimmed(category);
    return trimmed.isEmpty() ? QStringLiteral("character") : trimmed;
}

} // namespace

QCoro::Task<> ChatPipeline::loadRegexConfig() {
    // Dropping both maps makes the next use of a category read it again. A load still running
    // holds its own PendingCategory, so its waiters are still answered.
    m_regexNotebookCache.clear();
    m_regexNotebookLoads.clear();
    const Json api = m_chatRecord.is_object() && m_chatRecord.contains("api") ? m_chatRecord["api"] : Json();
    const Json role = m_chatRecord.is_object() && m_chatRecord.contains("role") ? m_chatRecord["role"] : Json();
    bool apiOn = false;
    bool roleOn = false;
    try {
        apiOn = regexSwitch(api);
        roleOn = regexSwitch(role);
        // Either switch turns on the rules of both owners: with the API on and the role off, the
        // role's rules are loaded too. The API's rules come first in the list and so run first.
        m_regexEnabled = apiOn || roleOn;
        m_regexScripts.clear();
        if (m_regexEnabled) {
            m_regexScripts = ownerRules(api, "API");
            m_regexScripts += ownerRules(role, "role");
        }
    } catch (const std::exception &e) {
        qDebug().noquote() << "[Regex] loading the rules failed, regex off:" << e.what();
        // An error in either owner drops the rules of both, so the chat goes on without regex and
        // not with half a list.
        m_regexEnabled = false;
        m_regexScripts.clear();
    }
    QStringList names;
    for (const RegexScript &rule : std::as_const(m_regexScripts)) names << rule.scriptName;
    qDebug().noquote() << "[Regex] API switch" << apiOn << "role switch" << roleOn << "enabled" << m_regexEnabled
                       << "rules" << m_regexScripts.size() << names.join(QStringLiteral(", "));
    co_return;
}

// The shape of the input picks the rules: a string gets the rules placed before the database, an
// array those placed before the API. Other kinds come back unchanged, as does everything while
// regex is off.
QCoro::Task<Json> ChatPipeline::applyRegexRules(Json input, QString type, bool enableDepthFilter) {
    Q_UNUSED(type);
    Q_UNUSED(enableDepthFilter);
    auto self = shared_from_this();
    if (!m_regexEnabled || m_regexScripts.isEmpty()) co_return input;
    if (input.is_string()) {
        const QString out = co_await applySingleTextRegex(toQString(input.get<std::string>()));
        co_return Json(fromQString(out));
    }
    if (input.is_array()) {
        std::vector<Json> rows(input.begin(), input.end());
        const std::vector<Json> out = co_await applyMessagesRegex(std::move(rows));
        Json list = Json::array();
        for (const Json &row : out) list.push_back(row);
        co_return list;
    }
    co_return input;
}

namespace {

// Applies one rule to one text. The flags replace every match, let ^ and $ match at line breaks
// and let a dot match a line break. Exceptions are left to the callers, which catch them per rule.
template <class Resolve>
QString applyRule(const RegexScript &rule, const QString &text, Resolve &&resolve) {
    const EcmaRegex re = EcmaRegex::compile(rule.findRegex, QStringLiteral("gms"));
    const bool templ = usesTemplate(rule.replaceString);
    if (!templ && !rule.useReplaceStringAsNotebookKey)
        return re.replaceAll(text, [&](const EcmaMatch &) { return rule.replaceString; });
    return re.replaceAll(text, [&](const EcmaMatch &m) {
        // The template is expanded before the notebook is asked, so the key can depend on the
        // match: if "$1" expands to "Mia", the entry "Mia" is looked up.
        QString piece = templ ? expandTemplateWithGroups(rule.replaceString, m) : rule.replaceString;
        if (rule.useReplaceStringAsNotebookKey) piece = resolve(rule, piece);
        return piece;
    });
}

} // namespace

QCoro::Task<std::vector<Json>> ChatPipeline::applyMessagesRegex(std::vector<Json> messages) {
    auto self = shared_from_this();
    // The cache has to be filled before the loop, because the resolver runs inside a synchronous
    // replace callback and can only read what is already there.
    co_await ensureRegexNotebookCacheForType(QStringLiteral("to_api"));
    std::vector<Json> copies = messages; // the caller's maps stay as they are
    const qint64 n = qint64(copies.size());
    auto resolve = [this](const RegexScript &rule, const QString &t) { return resolveReplacementWithNotebook(rule, t); };
    // Rules are the outer loop, so each rule sees the text as the earlier ones left it.
    for (const RegexScript &rule : std::as_const(m_regexScripts)) {
        if (rule.placement != RegexPlacement(RegexPlacement::beforeToApi) || !rule.enabled) continue;
        try {
            for (qint64 i = 0; i < n; ++i) {
                Json &copy = copies[size_t(i)];
                // Depth counts back from the newest message, which has depth 0. With 5 messages,
                // minDepth 1 and maxDepth 2 select indexes 3 and 2. Both bounds are inclusive, and
                // an unset bound does not limit. Rows without text content are not rewritten but
                // still count towards the depth.
                const qint64 depth = n - 1 - i;
                if (rule.minDepth && depth < *rule.minDepth) continue;
                if (rule.maxDepth && depth > *rule.maxDepth) continue;
                if (!copy.is_object() || !copy.contains("content") || !copy["content"].is_string()) continue;
                const QString before = toQString(copy["content"].get<std::string>());
                const QString after = applyRule(rule, before, resolve);
                if (after != before) copy["content"] = fromQString(after);
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << "[Regex] rule" << rule.scriptName << "skipped:" << e.what();
        }
    }
    co_return copies;
}

// Counterpart of applyMessagesRegex for one text: it uses the rules placed before the database and
// ignores their depth bounds, as a single text has no position.
QCoro::Task<QString> ChatPipeline::applySingleTextRegex(QString text) {
    auto self = shared_from_this();
    co_await ensureRegexNotebookCacheForType(QStringLiteral("to_db"));
    auto resolve = [this](const RegexScript &rule, const QString &t) { return resolveReplacementWithNotebook(rule, t); };
    QString current = text;
    for (const RegexScript &rule : std::as_const(m_regexScripts)) {
        if (rule.placement != RegexPlacement(RegexPlacement::beforeToDatabase) || !rule.enabled) continue;
        try {
            // The assignment happens only once the rule has finished, so a rule that throws leaves
            // the text as the previous rule made it.
            current = applyRule(rule, current, resolve);
        } catch (const std::exception &e) {
            qDebug().noquote() << "[Regex] rule" << rule.scriptName << "skipped:" << e.what();
        }
    }
    co_return current;
}

// Loads the notebook categories that the enabled notebook-key rules of one placement need, one
// after another. Any type other than "to_api" means the database placement.
QCoro::Task<> ChatPipeline::ensureRegexNotebookCacheForType(QString type) {
    auto self = shared_from_this();
    if (!m_regexEnabled || m_regexScripts.isEmpty()) co_return;
    const RegexPlacement placement = type == QLatin1String("to_api") ? RegexPlacement::beforeToApi
                                                                     : RegexPlacement::beforeToDatabase;
    QStringList categories;
    for (const RegexScript &rule : std::as_const(m_regexScripts)) {
        if (!rule.enabled || rule.placement != placement || !rule.useReplaceStringAsNotebookKey) continue;
        if (!categories.contains(rule.notebookCategory)) categories << rule.notebookCategory;
    }
    for (const QString &category : std::as_const(categories)) {
        try {
            co_await getRegexNotebookCategory(category);
        } catch (const std::exception &) {
            // An unreadable category acts as an empty one.
        }
    }
}

// Answers from the cache, from a load already running, or by starting a load, so that callers
// asking for the same category at once share one read.
QCoro::Task<QHash<QString, QString>> ChatPipeline::getRegexNotebookCategory(QString category) {
    auto self = shared_from_this();
    const QString key = categoryKey(category);
    if (auto it = m_regexNotebookCache.constFind(key); it != m_regexNotebookCache.constEnd()) {
        QHash<QString, QString> cached = *it;
        co_return cached;
    }
    if (auto pending = m_regexNotebookLoads.value(key)) {
        co_await pending->done->result();
        QHash<QString, QString> shared = pending->result;
        co_return shared;
    }
    auto pending = std::make_shared<PendingCategory>();
    // Registered before the first await, so a caller arriving during the read finds it and waits.
    m_regexNotebookLoads.insert(key, pending);
    QHash<QString, QString> loaded;
    try {
        loaded = co_await loadRegexNotebookCategory(key);
    } catch (const std::exception &e) {
        qDebug().noquote() << "[Regex] notebook category" << key << "could not be read:" << e.what();
        // A failed read is cached as an empty category, so it is not tried again until
        // loadRegexConfig clears the cache.
        loaded.clear();
    }
    m_regexNotebookCache.insert(key, loaded);
    // loadRegexConfig may have cleared the map during the await and a newer load may have taken
    // this key; only this load's own entry is removed.
    if (m_regexNotebookLoads.value(key) == pending) m_regexNotebookLoads.remove(key);
    // The result has to be set before complete(), since the waiters read it as soon as they
    // resume. Failed reads come through here too, otherwise their waiters would never be released.
    pending->result = loaded;
    pending->done->complete(true);
    co_return loaded;
}

QCoro::Task<QHash<QString, QString>> ChatPipeline::loadRegexNotebookCategory(QString category) {
    auto self = shared_from_this();
    const QString key = categoryKey(category);
    QHash<QString, QString> entries;
    const QString id = chatId();
    if (id.isEmpty() || !m_dataSource) co_return entries;
    const std::vector<Json> rows = co_await m_dataSource->getKvDataByCategory(id, key);
    for (const Json &row : rows) {
        if (!row.is_object()) continue;
        const QString rowKey = ChatText::textOf(row.value("key", Json()));
        const QString value = ChatText::textOf(row.value("value", Json()));
        if (ChatText::isBlank(rowKey) || ChatText::isBlank(value)) continue;
        QString text = value;
        // A value may be plain text or JSON. {"info":"tall"} gives tall and the JSON string "tall"
        // gives tall without its quotes, while other JSON such as 42 or {"a":1} stays as the
        // stored text.
        if (const auto decoded = parseJson(value)) {
            if (decoded->is_object() && decoded->contains("info") && !(*decoded)["info"].is_null())
                text = ChatText::textOf((*decoded)["info"]);
            else if (decoded->is_string()) text = toQString(decoded->get<std::string>());
        }
        // When two rows have the same key, the later one wins.
        if (!ChatText::isBlank(text)) entries.insert(rowKey, text);
    }
    co_return entries;
}

// Reads only the cache, so ensureRegexNotebookCacheForType has to run first. The replacement is
// matched as an exact key; with an uncached category, an unknown key or a blank entry, the
// replacement itself is inserted.
QString ChatPipeline::resolveReplacementWithNotebook(const RegexScript &rule, const QString &replacement) const {
    if (!rule.useReplaceStringAsNotebookKey) return replacement;
    const auto it = m_regexNotebookCache.constFind(categoryKey(rule.notebookCategory));
    if (it == m_regexNotebookCache.constEnd() || it->isEmpty()) return replacement;
    const auto entry = it->constFind(replacement);
    if (entry == it->constEnd() || ChatText::isBlank(*entry)) return replacement;
    return *entry;
}
