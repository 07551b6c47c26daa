#pragma once
// The reader of one story: the talks revealed so far above one large button. While talks are
// unread the button reveals the next one and stores the position; at the end it lets the
// model continue the story (its long press opens the custom continuation). Revealed talks
// open their action row on a tap (copy, rewrite this sentence, rewrite from here), delete on
// a swipe to the end (after a confirmation) and edit on a swipe to the start; the context
// menu holds all five. The title bar's menu opens the story settings, sharing and the
// reasoning log through the openers the Story tab registers (disabled until then). A story
// whose document cannot be shown opens as a notice of its damage and is never written.
//
// The page holds the very entry it was opened with (the Story tab's list holds the same
// object) and writes the current document into its `content` on every save.
//
// Object names: "StoryDetailPage", "StoryTitle", "StoryMenuButton", "StoryTalkList",
// "StoryMainButton", "StoryDamagedView"; menu actions "StorySettingsAction",
// "StoryShareAction", "StoryThinkingLogAction"; talk menu actions "StoryTalkCopy",
// "StoryTalkEdit", "StoryTalkDelete", "StoryTalkRewriteSentence", "StoryTalkRewriteSubsequent";
// the delete confirmation "StoryDeleteConfirm".

#include "core/Json.h"
#include "services/stories/StoryDocument.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class LazyRowList;
class PageBar;
class QMenu;
class QToolButton;
class StoryMainButton;
class StoryReaderSession;
class StoryTalkView;
struct StoryTalkLook;

class StoryDetailPage : public QWidget {
    Q_OBJECT
public:
    // What the settings page is opened with: the reader's page, the shared entry, the story's
    // `meta`, the reader's restart (the settings page closes itself after it) and the call
    // that tells the reader that the entry now holds the saved document. Both callbacks do
    // nothing once the reader is gone.
    struct SettingsRequest {
        QWidget *context = nullptr;
        StoryEntry entry;
        Json meta;
        std::function<void()> restart;
        std::function<void()> saved;
    };
    using SettingsOpener = std::function<void(const SettingsRequest &)>;
    // Share story and Thinking log: called with the reader's page and the shared entry.
    using EntryAction = std::function<void(QWidget *context, const StoryEntry &entry)>;

    // Registered once by the Story tab; an empty function disables the entry again.
    static void setSettingsOpener(SettingsOpener opener);
    static void setExporter(EntryAction exporter);
    static void setThinkingLogOpener(EntryAction opener);

    // Opens the reader of the entry on the navigator that holds the context.
    static StoryDetailPage *open(QWidget *context, StoryEntry entry);

    explicit StoryDetailPage(StoryEntry entry, QWidget *parent = nullptr);
    ~StoryDetailPage() override;

    const StoryEntry &entry() const { return m_entry; }
    // False for a story whose document could not be shown.
    bool isReadable() const { return bool(m_session); }
    // Hides every talk again and stores position 0 (the settings page's "Restart story").
    void restartStory();
    // The entry holds a document saved by the settings page: the reader takes it over.
    void takeOverSaved();

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildBar();
    void buildDamaged(const QString &reason);
    void buildReader();
    void buildMenu();
    void refreshMenu();
    void refreshState();
    void rebuildKeys();
    void reloadList();
    QWidget *buildRow(int index);
    void updateRow(QWidget *row, int index);
    StoryTalkLook lookAt(int index) const;
    quint64 revisionAt(int index) const;
    void bump(const QString &key);

    void onMainPressed();
    void onMainLongPressed();
    void toggleMenu(const QString &key);
    void copyTalk(const QString &key);
    void editTalk(const QString &key);
    void rewriteSentence(const QString &key);
    void rewriteSubsequent(const QString &key);
    void showTalkMenu(const QString &key, const QPoint &globalPos);
    // "Confirm Delete" with the talk's text; true only for Confirm while the page still exists.
    static QCoro::Task<bool> askDelete(QPointer<StoryDetailPage> guard, QString text);
    // The text of the first talk with the key ("" when gone).
    QString textOf(const QString &key) const;

    StoryEntry m_entry;
    std::shared_ptr<StoryReaderSession> m_session;
    PageBar *m_bar = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    LazyRowList *m_list = nullptr;
    StoryMainButton *m_button = nullptr;
    // The shown talks' keys, and the list's row keys (a repeated talk key made unique).
    std::vector<QString> m_talkKeys;
    std::vector<QString> m_rowKeys;
    QHash<QString, int> m_keyUses;
    QHash<QString, bool> m_menuVisible;
    QHash<QString, quint64> m_bumps;
    quint64 m_epoch = 1;
    // The name, picture and side of each role_id, for the current epoch.
    struct RoleLook {
        QString name;
        QString avatar;
        bool isMain = false;
    };
    mutable QHash<QString, RoleLook> m_roleLooks;
    mutable quint64 m_roleLooksEpoch = 0;
    QStringList m_lockedKeys;
};
