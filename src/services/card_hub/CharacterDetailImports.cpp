/*
 * Runs the actions of one character's detail page: handing its picture or chosen stories back to
 * the opener, importing its books and prompts into storage, and downloading its card. Event books,
 * knowledge books and prompt injections share runImport, which fetches the chosen resources and
 * passes each good reply to store; handleSave and importStories only build a result for closeWith.
 * A busy flag per kind keeps an import from running twice at once. The object may be destroyed
 * during a wait, so the coroutines hold a QPointer and test it before using members again.
 */
#include "services/card_hub/CharacterDetailImports.h"

#include "core/Redact.h"
#include "l10n/L.h"
#include "platform/Clock.h"
#include "platform/DataRoot.h"
#include "platform/FileReveal.h"
#include "platform/Preferences.h"
#include "platform/Timers.h"
#include "services/card_hub/CardHubHttp.h"
#include "services/card_hub/CardHubSources.h"
#include "services/storage/StorageFiles.h"
#include "services/storage/StorageService.h"
#include "utils/card_hub/CardHubResources.h"
#include "utils/card_hub/CharacterCard.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <memory>

namespace {

// Milliseconds that handleSave and importStories wait between their opening notice and handing the
// result to closeWith.
constexpr int kHandBackMs = 300;

// An empty path means no override, and downloadFolder then looks for the real folder.
QString &downloadOverride() {
    static QString path;
    return path;
}

// The catch blocks below pass their exception text through here, so secrets are redacted before it
// reaches a notice.
QString what(const std::exception &e) { return redactSecrets(QString::fromUtf8(e.what())); }

// A missing key, a value that is not text and a non-object all give an empty string; callers that
// must tell them apart, like addressOf, look the key up themselves.
QString textOf(const Json &object, const char *key) {
    const auto it = object.is_object() ? object.find(key) : object.end();
    return it != object.end() && it->is_string() ? toQString(it->get_ref<const std::string &>()) : QString();
}

// The resource's address; a resource without a text path fails its kind's import.
QString addressOf(const Json &resource) {
    const auto path = resource.find("path");
    if (path == resource.end() || !path->is_string())
        throw CardHubError(L("资源缺少路径: ", "Resource has no path: ") + textOf(resource, "name"));
    // The base is the built-in hub of the current language, whichever hub the card itself came
    // from.
    return CardHubResources::resourceAddress(toQString(path->get_ref<const std::string &>()),
                                             CardHubSources::builtInBase());
}

// The stored prompt injections for an import that appends to them: a stored text that is no
// JSON list fails the read, so the import never writes over what it cannot read.
Json injectedPromptsOrThrow() {
    const auto read = Preferences::instance().readString(QStringLiteral("injected_prompts"));
    if (read.wrongType) throw CardHubError(QStringLiteral("Preference injected_prompts holds a value of another type"));
    // An absent or empty preference counts as an empty list, so a first import has something to
    // append to.
    if (!read.value || read.value->isEmpty()) return Json::array();
    QString error;
    std::optional<Json> parsed = parseJson(*read.value, &error);
    if (!parsed || !parsed->is_array())
        throw CardHubError(QStringLiteral("Preference injected_prompts is not a JSON list") +
                           (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
    return std::move(*parsed);
}

// "name.ext", then "name (2).ext", "name (3).ext", ... until the folder has no such file.
QString freePath(const QString &folder, const QString &fileName) {
    // The test is for a dot after the first character: "a.tar.gz" becomes "a.tar (2).gz", while
    // ".card" has no extension and becomes ".card (2)".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString ext = dot > 0 ? fileName.mid(dot) : QString();
    QString path = QDir(folder).filePath(fileName);
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + QStringLiteral(" (%1)").arg(n) + ext);
    return path;
}

struct Texts {
    const char *zh;
    const char *en;
    // The language is chosen at each call, so the static tables in textsOf hold both texts and
    // still follow a language change.
    QString operator()() const { return L(zh, en); }
};
struct KindTexts {
    Texts importing, noneSelected, downloadFailed, imported, failed;
};
// The default branch would give Stories the prompt texts too, but the callers of runImport below
// pass just the three kinds that have a table.
const KindTexts &textsOf(CharacterDetailImports::Kind kind) {
    static const KindTexts event{{"正在导入事件书，请耐心等候...", "Importing event book, please wait..."},
                                 {"未选择事件书", "No event book selected"},
                                 {"下载事件书失败: ", "Download event book failed: "},
                                 {"成功导入事件书: ", "Successfully imported event book: "},
                                 {"事件书导入失败: ", "Event book import failed: "}};
    static const KindTexts knowledge{{"正在导入知识库，请耐心等候...", "Importing knowledge book, please wait..."},
                                     {"未选择任何知识库", "No knowledge book selected"},
                                     {"下载知识库失败: ", "Download knowledge book failed: "},
                                     {"成功导入知识库: ", "Successfully imported knowledge book: "},
                                     {"知识库导入失败: ", "Knowledge book import failed: "}};
    static const KindTexts prompt{{"正在导入提示词，请耐心等候...", "Importing prompt injection, please wait..."},
                                  {"未选择任何提示词", "No prompt injection selected"},
                                  {"下载提示词失败: ", "Download prompt injection failed: "},
                                  {"成功导入提示词: ", "Successfully imported prompt injection: "},
                                  {"提示词导入失败: ", "Prompt injection import failed: "}};
    switch (kind) {
    case CharacterDetailImports::Kind::EventBooks: return event;
    case CharacterDetailImports::Kind::KnowledgeBases: return knowledge;
    default: return prompt;
    }
}

} // namespace

// Anything but an object is replaced by an empty one, so the lookups in names and chosen find no
// list instead of meeting another type.
CharacterDetailImports::CharacterDetailImports(Json character, QObject *parent)
    : QObject(parent), m_character(character.is_object() ? std::move(character) : Json::object()) {
    // Every named resource starts out selected. The value of Kind is the index into m_selected, so
    // the kinds must run from 0 without gaps.
    for (int k = 0; k < kKinds; ++k)
        for (const QString &name : names(Kind(k))) m_selected[k].insert(name, true);
}

CharacterDetailImports::~CharacterDetailImports() = default;

void CharacterDetailImports::setDownloadFolderForTests(const QString &path) { downloadOverride() = path; }

QString CharacterDetailImports::downloadFolder() {
    // The order is the override, then the system's download folder if it exists or can be created,
    // then the documents root.
    if (!downloadOverride().isEmpty()) return downloadOverride();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir().mkpath(downloads)) return downloads;
    return DataRoot::documentsRoot();
}

const char *CharacterDetailImports::listKey(Kind kind) {
    // Indexed by the value of Kind, so the order here must match the enum, and a new kind needs an
    // entry here as well as in label.
    static const char *keys[] = {"stories", "eventBooks", "knowledgeBases", "promptInjections"};
    return keys[int(kind)];
}

QString CharacterDetailImports::label(Kind kind) {
    switch (kind) {
    case Kind::Stories: return L("角色故事", "Role story");
    case Kind::EventBooks: return L("事件书", "Event book");
    case Kind::KnowledgeBases: return L("知识库", "Knowledge book");
    case Kind::PromptInjections: return L("提示词注入", "Prompt injection");
    }
    return {};
}

QStringList CharacterDetailImports::names(Kind kind) const {
    QStringList out;
    const auto list = m_character.find(listKey(kind));
    if (list == m_character.end() || !list->is_array()) return out;
    for (const Json &resource : *list) {
        const auto name = resource.is_object() ? resource.find("name") : resource.end();
        if (name == resource.end() || !name->is_string()) continue;
        const QString text = toQString(name->get_ref<const std::string &>());
        // Selection works by name, so two resources called "Lore" appear here once; chosen later
        // returns both of them.
        if (!out.contains(text)) out << text;
    }
    return out;
}

bool CharacterDetailImports::isSelected(Kind kind, const QString &name) const {
    // A name that was never entered counts as not selected.
    return m_selected[int(kind)].value(name, false);
}

void CharacterDetailImports::setSelected(Kind kind, const QString &name, bool selected) {
    m_selected[int(kind)].insert(name, selected);
}

QStringList CharacterDetailImports::selectedNames(Kind kind) const {
    QStringList out;
    // Walking names() keeps the card's order and ignores selection entries for names the card does
    // not have.
    for (const QString &name : names(kind))
        if (isSelected(kind, name)) out << name;
    return out;
}

// Returns copies of the resources whose name is wanted, in the card's order. Entries that are not
// objects or have no text name are passed over, as in names.
std::vector<Json> CharacterDetailImports::chosen(Kind kind, const QStringList &wanted) const {
    std::vector<Json> out;
    const auto list = m_character.find(listKey(kind));
    if (list == m_character.end() || !list->is_array()) return out;
    for (const Json &resource : *list) {
        const auto name = resource.is_object() ? resource.find("name") : resource.end();
        if (name != resource.end() && name->is_string() &&
            wanted.contains(toQString(name->get_ref<const std::string &>())))
            out.push_back(resource);
    }
    return out;
}

void CharacterDetailImports::say(Notice kind, const QString &text) const {
    if (m_notify) m_notify(kind, text);
}

void CharacterDetailImports::closeWith(const Json &result) {
    // The first result wins: if a save and a story import are both waiting, the later one is
    // dropped. The flag is set before the callback runs, so a call back into this method from
    // there does nothing.
    if (m_closed) return;
    m_closed = true;
    if (m_close) m_close(result);
}

void CharacterDetailImports::setBusy(Kind kind, bool busy) {
    m_busy[int(kind)] = busy;
    emit busyChanged();
}

QCoro::Task<> CharacterDetailImports::handleSave() {
    // A second call during the wait returns at once; m_saving stays set until the end of this
    // coroutine.
    if (m_saving) co_return;
    QPointer<CharacterDetailImports> self(this);
    say(Notice::Info, L("正在导入角色，请耐心等候...", "Importing role, please wait..."));
    m_saving = true;
    emit busyChanged();
    try {
        co_await Timers::sleep(kHandBackMs);
        if (!self) co_return;
        Json result = Json::object();
        result["type"] = "role";
        result["data"] = fromQString(textOf(m_character, "imageUrl"));
        closeWith(result);
    } catch (const std::exception &e) {
        if (self) say(Notice::Error, L("保存失败: ", "Save failed: ") + what(e));
    }
    // closeWith runs a callback that may destroy this object, so the pointer is tested again
    // before the flag is reset.
    if (!self) co_return;
    m_saving = false;
    emit busyChanged();
}

QCoro::Task<> CharacterDetailImports::importSelected(Kind kind) {
    // The selection is taken once here and passed on by value, so ticking a box afterwards does
    // not alter a running import.
    const QStringList picked = selectedNames(kind);
    if (picked.isEmpty()) {
        say(Notice::Warning, L("请至少选择一个", "Please select at least one ") + label(kind));
        co_return;
    }
    switch (kind) {
    case Kind::Stories: co_await importStories(picked); break;
    case Kind::EventBooks: co_await importEventBooks(picked); break;
    case Kind::KnowledgeBases: co_await importKnowledgeBases(picked); break;
    case Kind::PromptInjections: co_await importPromptInjections(picked); break;
    }
}

QCoro::Task<> CharacterDetailImports::importStories(QStringList wanted) {
    // The flag belongs to one kind, so a story import may run beside an import of books or
    // prompts.
    if (isBusy(Kind::Stories)) co_return;
    QPointer<CharacterDetailImports> self(this);
    say(Notice::Info, L("正在导入故事，请耐心等候...", "Importing story, please wait..."));
    setBusy(Kind::Stories, true);
    try {
        Json addresses = Json::array();
        // The addresses are worked out before anything is handed back: one story without a path
        // throws, and none of the chosen stories is delivered.
        for (const Json &resource : chosen(Kind::Stories, wanted))
            addresses.push_back(fromQString(addressOf(resource)));
        // Names that match no resource leave the array empty; the close callback is then not
        // called and only the busy flag falls again.
        if (!addresses.empty()) {
            co_await Timers::sleep(kHandBackMs);
            if (!self) co_return;
            Json result = Json::object();
            result["type"] = "stories";
            result["data"] = std::move(addresses);
            closeWith(result);
        }
    } catch (const std::exception &e) {
        if (self) say(Notice::Error, L("故事导入失败: ", "Story import failed: ") + what(e));
    }
    if (self) setBusy(Kind::Stories, false);
}

QCoro::Task<> CharacterDetailImports::importEventBooks(QStringList wanted) {
    co_await runImport(Kind::EventBooks, std::move(wanted));
}

QCoro::Task<> CharacterDetailImports::importKnowledgeBases(QStringList wanted) {
    co_await runImport(Kind::KnowledgeBases, std::move(wanted));
}

QCoro::Task<> CharacterDetailImports::importPromptInjections(QStringList wanted) {
    co_await runImport(Kind::PromptInjections, std::move(wanted));
}

// What one import run holds between its resources.
struct CharacterDetailImports::Run {
    // Lives as long as the run, because the services taken from it in store are used across
    // several waits.
    std::unique_ptr<StorageService> storage;
    // Prompt injections: the stored list with the new prompts appended, and the ids taken.
    Json prompts;
    // Filled only for prompt injections, once the stored list has been read; store dereferences it
    // in that branch alone.
    std::optional<CardHubResources::PromptIds> ids;
    // Stays false when no file yields a prompt, and the stored list is then not rewritten.
    bool added = false;
};

// Shared course of the three storing kinds: download one resource, store it, report it, go on to
// the next. An exception ends the whole run. If the second of three event books throws, the first
// stays stored and the third is not tried; with prompt injections nothing is stored, because their
// single save comes after the loop.
QCoro::Task<> CharacterDetailImports::runImport(Kind kind, QStringList wanted) {
    if (isBusy(kind)) co_return;
    QPointer<CharacterDetailImports> self(this);
    const KindTexts &texts = textsOf(kind);
    say(Notice::Info, texts.importing());
    setBusy(kind, true);
    // These are copies, so the loop does not read m_character between the waits.
    const std::vector<Json> resources = chosen(kind, wanted);
    if (resources.empty()) {
        say(Notice::Warning, texts.noneSelected());
        setBusy(kind, false);
        co_return;
    }
    Run run;
    run.storage = std::make_unique<StorageService>(Preferences::instance());
    try {
        if (kind == Kind::PromptInjections) {
            // An unreadable stored list fails the import: it is never written over.
            run.prompts = injectedPromptsOrThrow();
            // The ids already in the stored list are handed over together with a clock, and this
            // one object then serves the files of the whole run.
            run.ids.emplace(CardHubResources::idsOf(run.prompts), [] { return Clock::nowMillis(); });
        }
        for (const Json &resource : resources) {
            const QString name = textOf(resource, "name");
            const HttpResponse response = co_await CardHubHttp::get(addressOf(resource), CardHubHttp::kResourceBytes);
            if (!self) co_return;
            // CardHubHttp::get already throws for a status outside 200 to 299, which ends the run.
            // This test catches the rest, such as 204: that resource is reported and skipped, and
            // the loop goes on.
            if (response.status != 200) {
                say(Notice::Error, texts.downloadFailed() + name);
                continue;
            }
            co_await store(kind, run, name, response);
            // Storing can wait as well, so the object is tested a second time before say uses its
            // callback.
            if (!self) co_return;
            say(Notice::Info, texts.imported() + name);
        }
        // The prompts of all files are stored at once, after the last one.
        if (run.added) {
            const bool saved = co_await run.storage->lists().saveInjectedPrompts(run.prompts);
            // A false result is turned into an exception, so it reaches the same failure notice as
            // the other errors.
            if (!saved) throw CardHubError(L("无法保存提示词", "Cannot save the prompt injections"));
        }
    } catch (const std::exception &e) {
        if (self) say(Notice::Error, texts.failed() + what(e));
    }
    // Reached after success and after a caught failure alike, so a failed import can be started
    // again.
    if (self) setBusy(kind, false);
}

// Takes run, name and response by reference, which holds because runImport awaits this call at
// once and keeps all three alive in its own frame. It uses no members, so it needs no QPointer of
// its own; a failure leaves it as an exception for runImport to report.
QCoro::Task<> CharacterDetailImports::store(Kind kind, Run &run, const QString &name, const HttpResponse &response) {
    switch (kind) {
    case Kind::EventBooks: {
        Json book = CardHubResources::prepareEventBook(CardHubResources::documentOf(response.body), name,
                                                       Clock::nowMillis());
        const bool saved = co_await run.storage->eventBooks().saveEventBook(book);
        if (!saved) {
            const Json &id = book["id"];
            // An id that is text is shown without quotes; another type is shown as its JSON, so a
            // number 42 reads 42.
            throw CardHubError(L("无法保存事件书 ", "Cannot save event book ") +
                               (id.is_string() ? toQString(id.get_ref<const std::string &>()) : toQString(id.dump())));
        }
        break;
    }
    case Kind::KnowledgeBases: {
        const QString file = CardHubResources::knowledgeBookFileName(name);
        const QString text = CardHubResources::knowledgeBookText(response.body, CardHubHttp::isJson(response));
        // The new text is written before the old vectors are looked for, so a failed write leaves
        // those vectors in place.
        co_await run.storage->knowledgeBooks().updateKnowledgeBookContent(file, text);
        // Vectors of a book this one replaces describe the old text: the book is new, not vectorised.
        const bool stale = co_await run.storage->knowledgeBooks().isVectorized(file);
        if (stale) co_await run.storage->knowledgeBooks().deleteVectorizedContent(file);
        break;
    }
    case Kind::PromptInjections:
        // Prompts are only gathered here, and runImport saves them. run.prompts is known to be an
        // array, since injectedPromptsOrThrow returns nothing else.
        for (const Json &prompt :
             CardHubResources::promptsFromDocument(CardHubResources::documentOf(response.body), name, *run.ids)) {
            run.prompts.push_back(prompt);
            run.added = true;
        }
        break;
    // importStories handles this kind without a run; the case completes the switch.
    case Kind::Stories: break;
    }
}

// Fetches the card's file, writes it under a free name and shows it in the file manager. Past the
// download it works with local values and static functions alone, so it finishes even when the
// page is gone; only the failure notice needs the object.
QCoro::Task<> CharacterDetailImports::handleDownload() {
    QPointer<CharacterDetailImports> self(this);
    try {
        const QString address = CardHubResources::downloadAddress(textOf(m_character, "filePath"),
                                                                  textOf(m_character, "imageUrl"));
        if (address.isEmpty()) throw CardHubError(L("没有有效的下载地址", "No valid download URL"));
        // Copied before the request, because m_character may no longer exist when the reply
        // arrives.
        const QString cardName = textOf(m_character, "name");
        QByteArray bytes;
        // A data URL carries the bytes itself, so it is decoded without a request, under the same
        // 64 MiB cap as a download.
        if (address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
            bytes = CardHubResources::decodeDataUrl(address, CardHubHttp::kDownloadBytes);
        } else {
            const HttpResponse response = co_await CardHubHttp::get(address, CardHubHttp::kDownloadBytes);
            bytes = response.body;
        }
        const QString folder = downloadFolder();
        StorageFiles::ensureFolder(folder);
        // With "Mia.png" already in the folder the file becomes "Mia (2).png", so an earlier
        // download is kept.
        const QString path = freePath(folder, CardHubResources::downloadFileName(address, cardName));
        StorageFiles::writeAtomically(path, bytes);
        co_await FileReveal::instance().reveal(path);
    } catch (const std::exception &e) {
        if (self) say(Notice::Error, L("下载失败: ", "Download failed: ") + what(e));
    }
}
