// The library's order and search, and single changes that re-read the stored list so a
// role changed elsewhere is never overwritten.
#include "TaskWait.h"
#include "TestKit.h"
#include "platform/Preferences.h"
#include "services/roles/RoleLibrary.h"
#include "services/roles/RoleRecord.h"
#include "services/storage/StorageService.h"

namespace {
Json J(const char *text) { return Json::parse(text); }
QStringList names(const std::vector<Json> &roles) {
    QStringList out;
    for (const Json &r : roles) out << (r.contains("name") ? RoleRecord::text(r, "name") : QStringLiteral("<none>"));
    return out;
}
// The stored order is deliberately unsorted and mixes upper and lower case, a role with no name,
// and pins given as the texts \"true\" and \"false\".
std::vector<Json> sample() {
    return RoleLibrary::toVector(J(R"([{"id":"1","name":"adam"},{"id":"2","name":"Zoe"},{"id":"3","name":"Alice"},
        {"id":"4"},{"id":"5","name":"Vitali","is_pinned":"true"},{"id":"6","name":"bob","is_pinned":"false"}])"));
}
Preferences &prefs() { return Preferences::instance(); }
} // namespace

// Runs the role library on small in-memory lists and on the list stored under role_configs. The
// in-memory tests check sorting, searching and single edits, both on plain JSON vectors and on
// shared records, which must give the same results. The stored tests write the preference text,
// run a change through updateStored and compare the text or the snapshots afterwards. The callback
// given to updateStored edits the list and reports whether anything changed, which decides whether
// it is stored.
class TestRoleLibrary : public QObject {
    Q_OBJECT

private slots:
    void init() { TestKit::freshHome(); }

    void sortOrder() {
        auto roles = sample();
        RoleLibrary::sortRoles(roles);
        // Pinned roles lead, then names compare by character code, so Zoe comes before adam. The
        // missing name sorts like empty text, ahead of Alice, and the pin text \"false\" counts as
        // unpinned.
        QCOMPARE(names(roles), (QStringList{"Vitali", "<none>", "Alice", "Zoe", "adam", "bob"}));
        // Shared records sort and filter alike.
        RoleRefs refs = RecordListStore::toRefs(RoleLibrary::toList(sample()));
        RoleLibrary::sortRoles(refs);
        QCOMPARE(names(RoleLibrary::toVector(refs)), names(roles));
        QCOMPARE(names(RoleLibrary::toVector(RoleLibrary::filterRoles(refs, QStringLiteral(" A ")))),
                 names(RoleLibrary::filterRoles(sample(), QStringLiteral(" A "))));
    }

    void search_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        // Only truly empty text returns the list untouched, in its stored order; the other
        // searches also sort what they find.
        QTest::newRow("empty keeps order") << "" << QStringList{"adam", "Zoe", "Alice", "<none>", "Vitali", "bob"};
        // \"ali\" is found inside Vitali as well as at the start of Alice. The pinned Vitali comes
        // first although Alice is stored before it.
        QTest::newRow("trimmed, any case") << " ALI " << QStringList{"Vitali", "Alice"};
        // Spaces are not empty text: the result is sorted, and the role without a name drops out.
        QTest::newRow("only spaces") << "   " << QStringList{"Vitali", "Alice", "Zoe", "adam", "bob"};
        QTest::newRow("no match") << "qq" << QStringList{};
    }
    void search() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QCOMPARE(names(RoleLibrary::filterRoles(sample(), text)), found);
    }

    void changesApplyToOneList() {
        auto roles = sample();
        QVERIFY(!RoleLibrary::togglePin(roles, QStringLiteral("none")));
        // Toggling reports the role's index and leaves it in place; re-sorting is a separate step.
        QCOMPARE(RoleLibrary::togglePin(roles, QStringLiteral("5")).value(), size_t(4));
        QVERIFY(!RoleRecord::isPinned(roles[4]));
        // No role has the id \"new\", so the one with the same name, Zoe at index 1, is replaced.
        // Next the id matches, which lets the name change to Zed in the same place. Fresh matches
        // neither way and goes to the front, making seven roles out of six.
        QCOMPARE(RoleLibrary::putCreated(roles, J(R"({"id":"new","name":"Zoe","desp":"d"})")), size_t(1));
        QCOMPARE(RoleRecord::text(roles[1], "desp"), QStringLiteral("d"));
        QCOMPARE(RoleLibrary::putCreated(roles, J(R"({"id":"new","name":"Zed"})")), size_t(1)); // same id, renamed
        QCOMPARE(RoleLibrary::putCreated(roles, J(R"({"id":"n2","name":"Fresh"})")), size_t(0));
        QCOMPARE(names(roles).first(), QStringLiteral("Fresh"));
        QCOMPARE(roles.size(), size_t(7));
        // For an unknown id replaceById reports failure, while putEdited accepts the role and
        // reports index 0.
        QVERIFY(!RoleLibrary::replaceById(roles, J(R"({"id":"gone","name":"x"})")));
        QCOMPARE(RoleLibrary::putEdited(roles, J(R"({"id":"gone","name":"x"})")), size_t(0));
    }

    void storedChangeSurvivesAPin() {
        prefs().setString("role_configs", R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
        StorageService storage(prefs());
        // Someone edits role b after the tab has loaded.
        prefs().setString("role_configs", R"([{"id":"a","name":"A"},{"id":"b","name":"B2","desp":"new"}])");
        // The change must be applied to the text as it is now. Working from the list as it stood
        // when the storage was created would write B back over B2 and lose its desp.
        TestKit::wait(RoleLibrary::updateStored(storage, [](std::vector<Json> &roles) {
            return RoleLibrary::togglePin(roles, QStringLiteral("a")).has_value();
        }));
        QCOMPARE(prefs().getString("role_configs"),
                 QStringLiteral(R"([{"id":"a","name":"A","is_pinned":"true"},{"id":"b","name":"B2","desp":"new"}])"));
    }

    // Moving one role after its pin or name changed gives what a full sort gives, equal
    // names included (they keep the order they had).
    void resortOneMatchesAFullSort_data() {
        // An empty name stands for toggling the pin; any other value is the new name.
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("pin") << "3"
                             << "";
        QTest::newRow("unpin") << "5"
                               << "";
        // Role 7 joins role 8, which is also called Alice and already pinned, so the order of
        // equals is tested among pinned roles too.
        QTest::newRow("pin among equal names") << "7"
                                               << "";
        QTest::newRow("rename to the end") << "1"
                                           << "zzz";
        QTest::newRow("rename to an equal name") << "2"
                                                 << "Alice";
        QTest::newRow("rename to the front") << "6"
                                             << "A";
    }
    void resortOneMatchesAFullSort() {
        QFETCH(QString, id);
        QFETCH(QString, name);
        RoleRefs roles = RecordListStore::toRefs(J(R"([{"id":"1","name":"adam"},{"id":"2","name":"Zoe"},
            {"id":"3","name":"Alice"},{"id":"4"},{"id":"5","name":"Vitali","is_pinned":"true"},
            {"id":"6","name":"bob"},{"id":"7","name":"Alice"},{"id":"8","name":"Alice","is_pinned":"true"}])"));
        // resortOne moves a single entry, so the rest of the list has to be in order before the
        // change.
        RoleLibrary::sortRoles(roles);
        // The search has no end check and relies on each data row naming an id from the list
        // above.
        size_t index = 0;
        while (RoleRecord::text(*roles[index], "id") != id) ++index;
        if (name.isEmpty()) {
            RoleLibrary::togglePin(roles, id);
        } else {
            // The record is copied, renamed and put back by id, because other lists may share the
            // one the reference points to.
            Json renamed = *roles[index];
            renamed["name"] = name.toStdString();
            RoleLibrary::replaceById(roles, renamed);
        }
        // The copy is taken after the change but before resortOne, so both sorts start from the
        // same order. Equal names are settled by that order.
        RoleRefs sorted = roles;
        RoleLibrary::sortRoles(sorted);
        const size_t at = RoleLibrary::resortOne(roles, index);
        QCOMPARE(RoleRecord::text(*roles[at], "id"), id);
        // Ids are compared, not names, since three roles are called Alice and a swap among them
        // would not show.
        auto ids = [](const RoleRefs &list) {
            QStringList out;
            for (const RoleRef &r : list) out << RoleRecord::text(*r, "id");
            return out;
        };
        QCOMPARE(ids(roles), ids(sorted));
    }

    // A change of shared records replaces only the changed role; snapshots taken before keep
    // what they held, and the stored text follows.
    void sharedChangeReplacesOnlyThatRole() {
        prefs().setString("role_configs", R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])");
        StorageService storage(prefs());
        // Holding this snapshot keeps the old records alive, so a different address for b below
        // does mean a new record.
        const RoleSnapshot before = storage.lists().roleSnapshot();
        TestKit::wait(RoleLibrary::updateStored(
            storage, [](RoleRefs &roles) { return RoleLibrary::setPinned(roles, QStringLiteral("b"), true); }));
        const RoleSnapshot after = storage.lists().roleSnapshot();
        // Addresses are compared, not contents: an equal copy of role a would fail here.
        QCOMPARE(after->at(0).get(), before->at(0).get());
        QVERIFY(after->at(1).get() != before->at(1).get());
        QVERIFY(!before->at(1)->contains("is_pinned"));
        QCOMPARE(prefs().getString("role_configs"),
                 QStringLiteral(R"([{"id":"a","name":"A"},{"id":"b","name":"B","is_pinned":"true"}])"));
        TestKit::wait(RoleLibrary::updateStored(
            storage, [](RoleRefs &roles) { return RoleLibrary::setPinned(roles, QStringLiteral("zz"), true); }));
        QCOMPARE(storage.lists().roleSnapshot().get(), after.get()); // nothing changed, nothing stored
    }

    void unreadableListWritesNothing() {
        prefs().setString("role_configs", "{oops");
        StorageService storage(prefs());
        bool failed = false;
        try {
            TestKit::wait(RoleLibrary::updateStored(storage, [](std::vector<Json> &roles) {
                // The callback would add a role and report a change. If the unreadable text were
                // taken for an empty list, this one role would overwrite it.
                RoleLibrary::putCreated(roles, Json{{"id", "x"}, {"name", "X"}});
                return true;
            }));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(prefs().getString("role_configs"), QStringLiteral("{oops"));
    }

    // Two chats belong to role r, and c2 is the later one. c3 is newer but has another role, and g
    // is newest of all but is a group chat, which does not count even though r takes part.
    void latestChat() {
        const std::vector<Json> chats = {
            J(R"({"id":"c1","updated_at":"2024-03-05T09:07:00.123","role":{"id":"r"}})"),
            J(R"({"id":"c2","updated_at":"2024-03-06T01:00:00.000","role":{"id":"r"}})"),
            J(R"({"id":"c3","updated_at":"2025-01-01T00:00:00.000","role":{"id":"other"}})"),
            J(R"({"id":"g","updated_at":"2026-01-01T00:00:00.000","is_group_chat":true,"roles":[{"id":"r"}]})")};
        QCOMPARE(RoleLibrary::latestChatOf(chats, QStringLiteral("r")).value_or(QString()), QStringLiteral("c2"));
        QVERIFY(!RoleLibrary::latestChatOf(chats, QStringLiteral("nobody")));
    }
};

KOVRA_TEST_MAIN(TestRoleLibrary)
#include "tst_role_library.moc"
