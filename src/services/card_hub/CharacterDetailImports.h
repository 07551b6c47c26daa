#pragma once
// What the character detail page does with one hub card: the selection of the resources that
// travel with it, the role and story hand-back (the page closes with a result), the imports
// of event books, knowledge books and prompt injections (stored here, the page stays), and
// the picture download. Each kind runs once at a time; its notices (the page's toasts) and
// its result go to the callbacks. Owned by the page: what runs after the page is gone stops
// at its next step.
#include "core/Json.h"
#include "services/http/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class CharacterDetailImports : public QObject {
    Q_OBJECT
public:
    enum class Kind { Stories = 0, EventBooks, KnowledgeBases, PromptInjections };
    static constexpr int kKinds = 4;
    enum class Notice { Info, Warning, Error };

    using Notify = std::function<void(Notice kind, const QString &text)>;
    // {type: "role", data: imageUrl} or {type: "stories", data: [addresses]}; called at most once.
    using Close = std::function<void(const Json &result)>;

    // `character` is the Discovery tab's hand-over map. Every listed resource starts selected.
    explicit CharacterDetailImports(Json character, QObject *parent = nullptr);
    ~CharacterDetailImports() override;

    void setNotify(Notify notify) { m_notify = std::move(notify); }
    void setClose(Close close) { m_close = std::move(close); }

    const Json &character() const { return m_character; }
    // "stories", "eventBooks", "knowledgeBases", "promptInjections".
    static const char *listKey(Kind kind);
    // "Role story" / "角色故事", "Event book" / "事件书", "Knowledge book" / "知识库",
    // "Prompt injection" / "提示词注入".
    static QString label(Kind kind);

    // The resource names of a kind in card order, each once (resources without a text name
    // are left out); empty when the card has none.
    QStringList names(Kind kind) const;
    bool isSelected(Kind kind, const QString &name) const;
    void setSelected(Kind kind, const QString &name, bool selected);
    // The names whose switch is on, in card order.
    QStringList selectedNames(Kind kind) const;

    bool isSaving() const { return m_saving; }
    bool isBusy(Kind kind) const { return m_busy[int(kind)]; }

    // The role import: announces itself, waits 300 ms, then closes with the role result.
    QCoro::Task<> handleSave();
    // A section's button: warns "Please select at least one " + label without a switch on,
    // else runs the kind's import with the names switched on.
    QCoro::Task<> importSelected(Kind kind);
    QCoro::Task<> importStories(QStringList names);
    QCoro::Task<> importEventBooks(QStringList names);
    QCoro::Task<> importKnowledgeBases(QStringList names);
    QCoro::Task<> importPromptInjections(QStringList names);
    // Saves the card picture in the Downloads folder (else the documents folder) and reveals it.
    QCoro::Task<> handleDownload();

    // Where downloads go; tests point it elsewhere (empty restores).
    static void setDownloadFolderForTests(const QString &path);
    static QString downloadFolder();

signals:
    void busyChanged();

private:
    struct Run;
    // Event books, knowledge books and prompt injections: announce, fetch each chosen
    // resource in card order, store it, report.
    QCoro::Task<> runImport(Kind kind, QStringList names);
    QCoro::Task<> store(Kind kind, Run &run, const QString &name, const HttpResponse &response);
    // The chosen resources of a kind in card order.
    std::vector<Json> chosen(Kind kind, const QStringList &names) const;
    void say(Notice kind, const QString &text) const;
    void closeWith(const Json &result);
    void setBusy(Kind kind, bool busy);

    Json m_character;
    Notify m_notify;
    Close m_close;
    QHash<QString, bool> m_selected[kKinds];
    bool m_busy[kKinds] = {false, false, false, false};
    bool m_saving = false;
    bool m_closed = false;
};
