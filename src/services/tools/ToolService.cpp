/*
 * Keeps the catalogue of tools by name and hands them out for a chat. create is the centre:
 * built-in names are matched in code, others come from m_creators, so registration has to happen
 * before a chat's list is built. getChatBasicTools collects definitions, toRecords flattens them
 * to JSON, and bind goes back from a record to a tool with a handler through create. The full-text
 * index in m_memory is opened by initializeServices when memory is first asked for it.
 */
#include "services/tools/ToolService.h"

#include "core/OutsideJson.h"
#include "core/Redact.h"
#include "platform/Preferences.h"
#include "services/database/DbService.h"
#include "services/memory/PersistentMemoryIndex.h"
#include "services/storage/StorageService.h"
#include "services/tools/HistoryTools.h"
#include "services/tools/NotebookTools.h"
#include "services/tools/UtilityTools.h"
#include "services/tools/WebScrapeTool.h"

#include <QDebug>
#include <stdexcept>

namespace {
const char *const kLivePageTools[] = {"get_livepage_list", "get_livepage_detail", "save_livepage",
                                      "create_livepage_by_prompt"};
} // namespace

ToolService &ToolService::instance() {
    static ToolService service;
    return service;
}

ToolService::ToolService() = default;

void ToolService::registerCreator(const QString &name, Creator creator) { m_creators[name] = std::move(creator); }

void ToolService::unregisterCreator(const QString &name) { m_creators.erase(name); }

// Replaces InitOnce together with emptying m_memory, so that a fresh guard goes with the missing
// index.
void ToolService::resetForTests() {
    m_creators.clear();
    m_memory.reset();
    m_init = std::make_shared<InitOnce>();
}

QList<ToolDefinition> ToolService::getBasicTools() const {
    return {UtilityTools::createCalculatorTool(), WebScrapeTool::createWebScrapingTool(),
            UtilityTools::createCalendarReadTool(), UtilityTools::createCalendarWriteTool(),
            UtilityTools::createListCalendarsTool()};
}

// The built-in names come first, so a creator registered under one of them is not reached. The
// calculator, scraping and calendar tools ignore chatId; the others are given it.
std::optional<ToolDefinition> ToolService::create(const QString &name, const QString &chatId) const {
    if (name == QLatin1String("calculator")) return UtilityTools::createCalculatorTool();
    if (name == QLatin1String("scrape_webpage")) return WebScrapeTool::createWebScrapingTool();
    if (name == QLatin1String("read_calendar_events")) return UtilityTools::createCalendarReadTool();
    if (name == QLatin1String("add_calendar_event")) return UtilityTools::createCalendarWriteTool();
    if (name == QLatin1String("list_calendars")) return UtilityTools::createListCalendarsTool();
    if (name == QLatin1String("query_chat_messages")) return HistoryTools::createDatabaseQueryTool(chatId);
    if (name == QLatin1String("character_notebook")) return NotebookTools::createCharacterNotebookTool(chatId);
    if (name == QLatin1String("scene_notebook")) return NotebookTools::createSceneNotebookTool(chatId);
    if (name == QLatin1String("item_notebook")) return NotebookTools::createItemNotebookTool(chatId);
    if (name == QLatin1String("custom_notebook")) return NotebookTools::createCustomNotebookTool(chatId);
    if (name == QLatin1String("search_chat_history"))
        return const_cast<ToolService *>(this)->createFullTextSearchTool(chatId);
    const auto it = m_creators.find(name);
    // An empty function counts as an unknown name, since calling it would throw
    // std::bad_function_call.
    if (it == m_creators.end() || !it->second) return std::nullopt;
    return it->second(chatId);
}

QCoro::Task<QList<ToolDefinition>> ToolService::getChatBasicTools(QString chatId) {
    QList<ToolDefinition> tools = getBasicTools();
    // Names without a creator, such as "generate_image" before its registration, are left out
    // silently, so the length of the list varies.
    for (const char *name : {"query_chat_messages", "character_notebook", "scene_notebook", "item_notebook",
                             "custom_notebook", "generate_image"})
        if (auto tool = create(QString::fromUtf8(name), chatId)) tools.append(std::move(*tool));
    for (const char *name : kLivePageTools)
        if (auto tool = create(QString::fromUtf8(name), chatId)) tools.append(std::move(*tool));
    // Only the image search depends on this configuration, so a failure here costs that one tool
    // and the list built so far is still returned. The key just decides whether the tool is
    // offered.
    try {
        StorageService storage(Preferences::instance());
        const Json config = co_await storage.moments().getMomentsConfig();
        const auto key = config.find("unsplashAccessKey");
        if (key != config.end() && key->is_string() && !key->get<std::string>().empty())
            if (auto tool = create(QStringLiteral("search_unsplash_images"), chatId)) tools.append(std::move(*tool));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("🔧 [工具服务] 获取朋友圈配置失败: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
    }
    co_return tools;
}

QCoro::Task<> ToolService::initializeServices() {
    // A local copy keeps this InitOnce alive during the wait, even if resetForTests replaces
    // m_init meanwhile.
    std::shared_ptr<InitOnce> init = m_init;
    co_await init->ensure([this]() -> QCoro::Task<> {
        std::shared_ptr<PersistentMemoryIndex> index = PersistentMemoryIndex::create(std::make_shared<DbService>());
        if (!index) throw std::runtime_error("the full-text memory is not available");
        co_await index->initialize();
        // Set only after initialize has completed, so an exception before this leaves m_memory as
        // it was.
        m_memory = std::move(index);
    });
}

QCoro::Task<std::shared_ptr<PersistentMemoryIndex>> ToolService::memory() {
    co_await initializeServices();
    // A copy: co_return of a named value moves it away.
    std::shared_ptr<PersistentMemoryIndex> index = m_memory;
    co_return index;
}

QCoro::Task<bool> ToolService::isFullTextSearchAvailable(QString chatId) {
    try {
        const std::shared_ptr<PersistentMemoryIndex> index = co_await memory();
        if (!index) co_return false;
        // An index without entries for this chat counts as unavailable, as does a failure to open
        // it.
        co_return co_await index->getChatIndexCount(chatId) > 0;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("🔧 [工具服务] 全文搜索不可用: ") +
                                  redactSecrets(QString::fromUtf8(e.what()));
        co_return false;
    }
}

ToolDefinition ToolService::createFullTextSearchTool(const QString &chatId) {
    // Passes a function and not the index itself, so the tool can be built before the index is
    // opened. The function captures this, so the service has to outlive the tool.
    return HistoryTools::createFullTextSearchTool(chatId, [this] { return memory(); });
}

// Rebuilds the tool from the binding: handler and name come from create, not from the record's
// "name". Without a creator that create knows, the result is nullopt.
std::optional<ToolDefinition> ToolService::bind(const Json &record) const {
    if (!record.is_object()) return std::nullopt;
    const auto binding = record.find("binding");
    if (binding == record.end() || !binding->is_object()) return std::nullopt;
    const QString creator = str(*binding, "creator");
    if (creator.isEmpty()) return std::nullopt;
    std::optional<ToolDefinition> tool = create(creator, str(*binding, "chatId"));
    if (!tool) return std::nullopt;
    // The record decides what the model sees (a list may have been built in another language).
    if (record.contains("description") && record["description"].is_string())
        tool->description = toQString(record["description"].get<std::string>());
    // A schema that is absent or not an object leaves the one create has just built.
    if (record.contains("argumentSchema") && record["argumentSchema"].is_object())
        tool->argumentSchema = record["argumentSchema"];
    return tool;
}

Json ToolService::toRecords(const QList<ToolDefinition> &tools) {
    Json list = Json::array();
    for (const ToolDefinition &tool : tools) list.push_back(tool.toRecord());
    return list;
}

// A text that does not decode comes back as a JSON string, so the caller gets a value in both
// cases.
Json ToolService::tryDecode(const QString &text) {
    if (auto decoded = parseOutsideJson(text, OutsideJson::kMaxTextBytes)) return *decoded;
    return Json(fromQString(text));
}
