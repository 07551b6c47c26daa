// The changes the injected prompt screens make, each from a fresh read: an edit writes only
// the keys its screen changed, so a change another open screen made meanwhile is kept; add,
// delete and clear of one screen are seen by the next read of the other.

#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/prompts/InjectedPromptActions.h"
#include "services/storage/StorageService.h"
#include "utils/prompts/InjectedPrompt.h"

#include <QTest>

using TestKit::wait;

namespace {

Json prompt(const char *id, const char *content) {
    return Json{{"id", id},
                {"name", id},
                {"content", content},
                {"role", "system"},
                {"position", "relative"},
                {"depth", 1},
                {"enableStatus", "global"},
                {"group", ""}};
}

const Json *find(const Json &list, const char *id) {
    for (const Json &p : list)
        if (InjectedPrompt::id(p) == QLatin1String(id)) return &p;
    return nullptr;
}

} // namespace

class TestInjectedPromptActions : public QObject {
    Q_OBJECT
private slots:
    void init() { TestKit::freshHome(); }

    // Screen A opens the editor on "a"; screen B cycles the role of "a" and adds "c"; A saves
    // a new content. Both changes stand.
    void editKeepsTheOtherScreensChange() {
        StorageService storage(Preferences::instance());
        wait(storage.lists().saveInjectedPrompts(Json::array({prompt("a", "old"), prompt("b", "b")})));
        const Json opened = *find(wait(InjectedPromptActions::load(storage)), "a");

        wait(InjectedPromptActions::cycleRole(storage, QStringLiteral("a")));
        Json added = prompt("c", "new one");
        wait(InjectedPromptActions::add(storage, added));

        Json edited = opened;
        edited["content"] = "edited";
        wait(InjectedPromptActions::update(storage, opened, edited));

        const Json list = wait(InjectedPromptActions::load(storage));
        QCOMPARE(list.size(), size_t(3));
        QCOMPARE(InjectedPrompt::content(*find(list, "a")), QStringLiteral("edited"));
        QCOMPARE(InjectedPrompt::role(*find(list, "a")), QStringLiteral("user")); // B's cycle kept
        QVERIFY(!InjectedPrompt::id(added).isEmpty());
        QCOMPARE(InjectedPrompt::content(list.back()), QStringLiteral("new one"));
    }

    void editOfADeletedPromptFails() {
        StorageService storage(Preferences::instance());
        wait(storage.lists().saveInjectedPrompts(Json::array({prompt("a", "x")})));
        const Json opened = *find(wait(InjectedPromptActions::load(storage)), "a");
        wait(InjectedPromptActions::deleteIds(storage, {QStringLiteral("a")}));
        Json edited = opened;
        edited["content"] = "y";
        bool threw = false;
        try {
            wait(InjectedPromptActions::update(storage, opened, edited));
        } catch (const std::runtime_error &e) {
            threw = QString::fromUtf8(e.what()) == QLatin1String("Prompt not found") ||
                    QString::fromUtf8(e.what()) == QStringLiteral("找不到提示词");
        }
        QVERIFY(threw);
        QVERIFY(wait(InjectedPromptActions::load(storage)).empty());
    }

    void clearEmptiesTheList() {
        StorageService storage(Preferences::instance());
        wait(storage.lists().saveInjectedPrompts(Json::array({prompt("a", "x"), prompt("b", "y")})));
        wait(InjectedPromptActions::clear(storage));
        QVERIFY(wait(InjectedPromptActions::load(storage)).empty());
    }
};

KOVRA_TEST_MAIN(TestInjectedPromptActions)

#include "tst_injected_prompt_actions.moc"
