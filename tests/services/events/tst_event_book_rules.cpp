// The rules under the event book screens: number labels and proposals, the clash test, the
// searches, links, the completion fill-in, the exchange file forms, the event dialog's
// record and a chat's event state changes.
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/events/ChatEventBookState.h"
#include "services/events/EventBookExchange.h"
#include "services/events/EventBookRules.h"
#include "services/events/EventDraft.h"
#include "services/events/EventState.h"

#include <QRegularExpression>

// Records compare by their compact text (key order included).
#define JCOMPARE(a, b) QCOMPARE(dumpJson(a), dumpJson(b))

namespace {
// Dereferences the parse result without checking it, so it is meant for literals that are known to
// parse.
Json J(const char *text) { return *parseJson(std::string(text)); }
Json events(std::initializer_list<Json> list) { return Json(list); }
// A null number leaves the "number" key out instead of storing null. Whole and real numbers keep
// their kind, so 20.0 is stored as a real, which the clash test below relies on.
Json ev(const char *id, Json number, const char *title = "", const char *desp = "") {
    Json e = Json::object();
    e["id"] = id;
    if (!number.is_null()) e["number"] = number;
    e["title"] = title;
    e["desp"] = desp;
    return e;
}
// Keeps the order of the list, so comparing the result checks both which events were picked and
// how they were sorted.
QStringList ids(const std::vector<Json> &list) {
    QStringList out;
    for (const Json &e : list) out << str(e, "id");
    return out;
}
// The default completion criterion, compared character for character, circled digits included. It
// only matches while the language is English, because the stored text follows the language in
// force when the default is filled in.
const QString kCriterionEn = QStringLiteral(
    "Both of the following conditions must be met: ① The historical conversation has covered the main plot of the "
    "description ② The conversation has progressed to the last node of the current plot");
} // namespace

class TestEventBookRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // QTest runs this before every test function and every data row. Switching back to English
    // here matters because completionFillIn leaves the language on Chinese.
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    // The proposal is the next multiple of ten strictly above the highest number: 9 gives 10, 25
    // gives 30, and 30 gives 40 because 30 itself is taken.
    void nextNumber_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("empty") << "[]" << qint64(10);
        QTest::newRow("9") << R"([{"number":9}])" << qint64(10);
        QTest::newRow("10") << R"([{"number":3},{"number":10}])" << qint64(20);
        QTest::newRow("25") << R"([{"number":25}])" << qint64(30);
        QTest::newRow("30") << R"([{"number":30},{}])" << qint64(40);
        // With nothing above zero the result is the same as for an empty list, so -5 leads to 10
        // and not to 0.
        QTest::newRow("only negative") << R"([{"number":-5}])" << qint64(10);
        QTest::newRow("real 20.0") << R"([{"number":20.0}])" << qint64(30);
        // A number stored as text takes part by its value: "25" gives 30, just as the number 25
        // does.
        QTest::newRow("text") << R"([{"number":"25"}])" << qint64(30);
    }
    void nextNumber() {
        QFETCH(QString, list);
        QFETCH(qint64, expected);
        JCOMPARE(EventBookRules::nextEventNumber(*parseJson(list)), expected);
    }

    // The label drops the fraction of a whole real (10.0 shows as "10") but keeps a true one
    // (1.5). Numeric text is accepted, and an absent or unreadable number shows as "0".
    void numberLabels_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("label");
        QTest::newRow("integer") << R"({"number":10})"
                                 << "10";
        QTest::newRow("whole real") << R"({"number":10.0})"
                                    << "10";
        QTest::newRow("fraction") << R"({"number":1.5})"
                                  << "1.5";
        QTest::newRow("text") << R"({"number":"1.5"})"
                              << "1.5";
        QTest::newRow("absent") << R"({})"
                                << "0";
        QTest::newRow("garbage") << R"({"number":"x"})"
                                 << "0";
    }
    void numberLabels() {
        QFETCH(QString, event);
        QFETCH(QString, label);
        QCOMPARE(EventBookRules::numberLabel(*parseJson(event)), label);
    }

    // The third argument is the id of an event to leave out of the search, which is how an event
    // being edited avoids clashing with itself.
    void numberClash() {
        const Json list = events({ev("a", 10, "T"), ev("b", 20.0, "U")});
        QCOMPARE(str(*EventBookRules::numberClash(list, 10, std::nullopt), "id"), QStringLiteral("a"));
        // Numbers are compared by value, so 20 finds the event that stores the real 20.0.
        QCOMPARE(str(*EventBookRules::numberClash(list, 20, std::nullopt), "id"), QStringLiteral("b"));
        // Leaving out "a" removes the only holder of 10. Leaving out "b" in the next check changes
        // nothing, since "a" still holds it.
        QVERIFY(!EventBookRules::numberClash(list, 10, QStringLiteral("a")));
        QVERIFY(EventBookRules::numberClash(list, 10, QStringLiteral("b")));
        QVERIFY(!EventBookRules::numberClash(list, 30, std::nullopt));
    }

    void editorSearchAndOrder() {
        const std::vector<Json> list{ev("x", 30, "Night"), ev("d", 12, "Dawn", "sun"), ev("y", 5, "First"),
                                     ev("z", 5, "Second", "Dawn light")};
        // An empty search returns everything sorted by number. "y" and "z" share the number 5 and
        // stay in the order of the input list, so the sort has to be stable.
        QCOMPARE(ids(EventBookRules::filteredEvents(list, {})), (QStringList{"y", "z", "d", "x"}));
        QCOMPARE(ids(EventBookRules::filteredEvents(list, "   ")), (QStringList{"y", "z", "d", "x"}));
        // The search text is trimmed and its case ignored, and it is looked for in title and
        // description alike: "d" matches by its title, "z" by its description. The hits are sorted
        // too, so 5 comes before 12.
        QCOMPARE(ids(EventBookRules::filteredEvents(list, " DAWN ")), (QStringList{"z", "d"}));
        // "d" has the number 12, yet the editor's search does not look at numbers.
        QVERIFY(EventBookRules::filteredEvents(list, "12").empty());
        // The dialog's checklist also finds the number's text.
        QVERIFY(EventBookRules::checklistMatches(list[1], "12"));
        QVERIFY(!EventBookRules::checklistMatches(list[0], "12"));
    }

    // The search reaches into the book's meta, here the author. The second book has no author at
    // all, so a missing field has to count as no match and not as an error. A search of blanks
    // returns every book.
    void librarySearch() {
        const std::vector<Json> books{Json{{"id", "1"}, {"meta", {{"name", "A"}, {"author", "Alice"}}}},
                                      Json{{"id", "2"}, {"meta", {{"name", "B"}, {"desp", "x"}}}}};
        QCOMPARE(EventBookRules::filteredBooks(books, "  ALICE ").size(), size_t(1));
        QCOMPARE(EventBookRules::filteredBooks(books, "  ").size(), size_t(2));
        QVERIFY(EventBookRules::filteredBooks(books, "zzz").empty());
    }

    // Each link goes through two separate rules: whether it is accepted as an author link, and
    // what text is handed on for opening. A refused link still gets an openable form.
    void links_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("opened");
        QTest::newRow("bare") << "example.com" << false << "https://example.com";
        // The scheme is recognised whatever its case, and the link is then passed on unchanged,
        // without lowering its letters.
        QTest::newRow("capitals") << "HTTPS://x.org" << true << "HTTPS://x.org";
        QTest::newRow("mailto") << "MailTo:a@b.c" << true << "MailTo:a@b.c";
        QTest::newRow("ftp") << "ftp://x" << false << "https://ftp://x";
        QTest::newRow("empty") << "" << true << "https://";
    }
    void links() {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        QFETCH(QString, opened);
        QCOMPARE(EventBookRules::authorLinkAccepted(link), accepted);
        QCOMPARE(EventBookRules::launchableLink(link), opened);
    }

    // The four events differ in which completion keys they have and whether those are empty or
    // null, because an absent key, an empty text and a null lead to different results.
    void completionFillIn() {
        Json a = Json{{"id", "a"}};
        Json b = Json{{"id", "b"}, {"compeletCondition", ""}};
        Json c = Json{{"id", "c"}, {"compeletCondition", nullptr}};
        Json d = Json{{"id", "d"}, {"completeType", nullptr}};
        // The loop goes through pointers so that the four named events themselves are changed; a
        // list of values would only fill copies.
        for (Json *e : {&a, &b, &c, &d}) EventBookRules::fillCompletion(*e);
        QCOMPARE(str(a, "completeType"), QStringLiteral("prompt"));
        QCOMPARE(str(a, "compeletCondition"), kCriterionEn);
        QCOMPARE(str(b, "compeletCondition"), kCriterionEn);
        // A null condition counts as present and is kept, whereas the empty text of "b" was
        // replaced by the default.
        QVERIFY(c["compeletCondition"].is_null());
        // The completeType key is there, if only as null, so the whole event is left alone and
        // gets no condition either.
        JCOMPARE(d, (Json{{"id", "d"}, {"completeType", nullptr}}));
        QVERIFY(TestKit::switchLanguage("zh"));
        // A fresh event is needed here: the ones above already hold the English text and would not
        // be filled again.
        Json z = Json{{"id", "z"}};
        EventBookRules::fillCompletion(z);
        QVERIFY(str(z, "compeletCondition").startsWith(QStringLiteral("同时满足以下两个条件")));
    }

    // The file name is the cleaned book name, an underscore and the given time in milliseconds.
    // The space turns into an underscore, while the "!" leaves no trace, not even a second
    // underscore.
    void exportForm() {
        QCOMPARE(EventBookExchange::exportFileName("My Book!", 1700000000000LL),
                 QStringLiteral("My_Book_1700000000000.json"));
        // Only id, meta and events are written, in that order; the key "extra" does not reach the
        // exported text.
        const Json book{{"id", "b"}, {"meta", {{"name", "N"}}}, {"events", Json::array()}, {"extra", 1}};
        QCOMPARE(EventBookExchange::exportText(book), QStringLiteral(R"({"id":"b","meta":{"name":"N"},"events":[]})"));
    }

    // Ok rows give the name and event count that are read. For the other rows those two columns
    // are fillers, since the test returns before it looks at them. The status travels as an int,
    // which a QTest column takes without a meta-type declaration.
    void importAsNew_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("count");
        using S = EventBookExchange::NewBookRead::Status;
        QTest::newRow("plain") << R"({"name":"N","events":[{"id":"e1"}]})" << int(S::Ok) << "N" << 1;
        // The name in meta wins over the one at the top level. A null events value is accepted as
        // an empty list, while the "no events" row shows that a missing key is refused.
        QTest::newRow("meta name first") << R"({"name":"T","meta":{"name":"M"},"events":null})" << int(S::Ok) << "M" << 0;
        // The placeholder for a missing name is this Chinese word even though init has set the
        // language to English.
        QTest::newRow("no name") << R"({"events":[]})" << int(S::Ok) << "未知" << 0;
        QTest::newRow("list") << R"([{"events":[]}])" << int(S::InvalidFormat) << "" << 0;
        QTest::newRow("no events") << R"({"name":"N"})" << int(S::InvalidFormat) << "" << 0;
        QTest::newRow("events object") << R"({"events":{}})" << int(S::InvalidFormat) << "" << 0;
        // Text that does not parse is Failed and carries an error message; text that parses but
        // has the wrong shape is InvalidFormat.
        QTest::newRow("broken") << R"({"events":[)" << int(S::Failed) << "" << 0;
    }
    void importAsNew() {
        QFETCH(QString, text);
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(int, count);
        const auto read = EventBookExchange::readNewBook(text);
        QCOMPARE(int(read.status), status);
        if (read.status == EventBookExchange::NewBookRead::Status::Failed) QVERIFY(!read.error.isEmpty());
        if (read.status != EventBookExchange::NewBookRead::Status::Ok) return;
        QCOMPARE(read.sourceName, name);
        QCOMPARE(int(read.eventCount), count);
        // Holds for the null events row as well, so an accepted record can be used as a list
        // without another check.
        QVERIFY(read.record["events"].is_array());
    }

    void merge() {
        using S = EventBookExchange::MergeRead::Status;
        // A merge needs at least one event, so the empty and null lists that readNewBook accepts
        // end here as NoEvents.
        QCOMPARE(EventBookExchange::readMerge(R"({"events":[]})").status, S::NoEvents);
        QCOMPARE(EventBookExchange::readMerge(R"({"events":null})").status, S::NoEvents);
        // An element that is not an object fails the whole read. An object in place of the list is
        // Failed here too, whereas readNewBook calls it InvalidFormat.
        QCOMPARE(EventBookExchange::readMerge(R"({"events":[1]})").status, S::Failed);
        QCOMPARE(EventBookExchange::readMerge(R"({"events":{}})").status, S::Failed);
        QCOMPARE(EventBookExchange::readMerge(R"([])").status, S::InvalidFormat);
        const auto read = EventBookExchange::readMerge(
            R"({"meta":{"name":"N"},"events":[{"id":"e1"},{"id":"e9","completeType":"none"},{"title":"no id"}]})");
        QCOMPARE(read.status, S::Ok);
        QCOMPARE(read.sourceName, QStringLiteral("N"));
        // Of the three events read, "e1" is dropped because the book already has that id. "e9" and
        // the event without an id remain, in file order.
        const Json kept = EventBookExchange::newEvents(Json::array({Json{{"id", "e1"}}}), read.events);
        QCOMPARE(kept.size(), size_t(2));
        QCOMPARE(str(kept[0], "id"), QStringLiteral("e9"));
        QCOMPARE(str(kept[0], "completeType"), QStringLiteral("none"));
        // The event without an id also lacks a completion type, and has received the default by
        // this point; "e9" kept its own "none".
        QCOMPARE(str(kept[1], "completeType"), QStringLiteral("prompt"));
        // An existing event whose id is not text makes the comparison throw instead of being
        // skipped, so a caller has to be ready for the exception.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 EventBookExchange::newEvents(Json::array({Json{{"id", 5}}}), read.events));
    }

    // The draft keeps the number as typed text, and save reads and checks it against the list
    // passed in. The steps below change one field at a time to reach each outcome.
    void draftProposalsAndChecks() {
        QCOMPARE(EventDraft::forNew(Json::array()).numberText, QStringLiteral("10"));
        const Json list = events({ev("a", 10, "T")});
        EventDraft d = EventDraft::forNew(list);
        QCOMPARE(d.numberText, QStringLiteral("20"));
        d.numberText = "abc";
        QCOMPARE(d.save(list).status, EventDraft::Outcome::Status::NotInteger);
        d.numberText = "1.5";
        QCOMPARE(d.save(list).status, EventDraft::Outcome::Status::NotInteger);
        // A leading plus sign is allowed, so the number check passes and the empty title is
        // reported next. The number is therefore checked before the title.
        d.numberText = "+20";
        QCOMPARE(d.save(list).status, EventDraft::Outcome::Status::EmptyTitle);
        // Blanks alone count as a title; only a truly empty one is refused.
        d.title = "  ";
        auto ok = d.save(list);
        QCOMPARE(ok.status, EventDraft::Outcome::Status::Ok);
        JCOMPARE(ok.record["number"], Json(20));
        // Negative whole numbers are valid when typed, although the proposals start at 10.
        d.numberText = "-3";
        JCOMPARE(d.save(list).record["number"], Json(-3));
        d.numberText = "10";
        const auto clash = d.save(list);
        QCOMPARE(clash.status, EventDraft::Outcome::Status::NumberClash);
        // The outcome carries the event that holds the number, so that the caller can name it.
        QCOMPARE(str(clash.clash, "title"), QStringLiteral("T"));
        // Editing keeps its own number without a clash.
        EventDraft edit = EventDraft::forEdit(list[0], list, {});
        QCOMPARE(edit.save(list).status, EventDraft::Outcome::Status::Ok);
        // An event stored without a number opens with "0", the same text its label shows.
        QCOMPARE(EventDraft::forEdit(Json{{"id", "n"}}, list, {}).numberText, QStringLiteral("0"));
    }

    void draftRecord() {
        EventDraft d = EventDraft::forNew(Json::array());
        d.title = "T";
        d.backgroundImage = "  http://x/y.png ";
        const Json r = d.save(Json::array()).record;
        QStringList keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys << toQString(it.key());
        // Checks the exact keys and their order, so adding, dropping or moving a field in the
        // saved record fails here.
        QCOMPARE(keys, (QStringList{"id", "number", "title", "desp", "processPrompt", "unlockType", "unlockCondition",
                                    "completeType", "compeletCondition", "backgroundImage", "knowledgeBook"}));
        // A new event gets a random (version 4) UUID in lower case and without braces: the third
        // group starts with 4 and the fourth with 8, 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(str(r, "id"))
                    .hasMatch());
        QCOMPARE(str(r, "completeType"), QStringLiteral("prompt"));
        QCOMPARE(str(r, "compeletCondition"), kCriterionEn);
        QCOMPARE(str(r, "unlockType"), QStringLiteral("none"));
        QCOMPARE(str(r, "unlockCondition"), QString());
        QCOMPARE(str(r, "backgroundImage"), QStringLiteral("http://x/y.png"));
        // An edit drops keys the dialog does not write.
        const Json old{{"id", "e"}, {"number", 1}, {"title", "x"}, {"extra", 1}};
        const Json edited = EventDraft::forEdit(old, Json::array({old}), {}).save(Json::array({old})).record;
        QVERIFY(!edited.contains("extra"));
        // An edit keeps the stored id instead of making a new one; chat states refer to events by
        // id.
        QCOMPARE(str(edited, "id"), QStringLiteral("e"));
    }

    void draftEncodings() {
        const Json e1 = ev("e1", 1, "One");
        const Json e2 = ev("e2", 2, "Two");
        const Json list = events({e1, e2});
        EventDraft d = EventDraft::forNew(list);
        d.title = "T";
        d.unlockType = "events";
        // Selected events are saved as a text holding a JSON list of their ids, in the order of
        // selection. Here "e2" comes first although its number is higher.
        d.unlockSelection = Json::array({e2, e1});
        d.completeType = "status";
        d.completeRows = Json::array({Json{{"key", "hp"}, {"op", "gt"}, {"value", "5"}}});
        Json r = d.save(list).record;
        QCOMPARE(str(r, "unlockCondition"), QStringLiteral(R"(["e2","e1"])"));
        QCOMPARE(str(r, "compeletCondition"), QStringLiteral(R"([{"key":"hp","op":"gt","value":"5"}])"));

        // Stored keywords: shown, kept while in force, not offered once changed.
        const Json kw{{"id", "k"}, {"number", 3}, {"title", "K"}, {"unlockType", "keywords"}, {"unlockCondition", "w"}};
        EventDraft k = EventDraft::forEdit(kw, list, {});
        QCOMPARE(k.keywordText, QStringLiteral("w"));
        QVERIFY(k.offeredUnlockTypes().contains("keywords"));
        QCOMPARE(str(k.save(list).record, "unlockCondition"), QStringLiteral("w"));
        k.unlockType = "none";
        QVERIFY(!k.offeredUnlockTypes().contains("keywords"));

        // A stored "events" completion is written as "none" with "".
        const Json ce{{"id", "c"},
                      {"number", 4},
                      {"title", "C"},
                      {"completeType", "events"},
                      {"compeletCondition", R"(["e1","gone"])"},
                      {"unlockType", "status"},
                      {"unlockCondition", R"([{"key":"hp","op":"gt","value":5}])"}};
        EventDraft c = EventDraft::forEdit(ce, list, {});
        // "gone" is not in the event list, so of the two stored ids only "e1" becomes part of the
        // selection.
        QCOMPARE(c.completeSelection.size(), size_t(1));
        JCOMPARE(c.unlockRows[0]["value"], Json(5));
        r = c.save(list).record;
        QCOMPARE(str(r, "completeType"), QStringLiteral("none"));
        QCOMPARE(str(r, "compeletCondition"), QString());
        // An untouched non-text value is written back as read.
        QCOMPARE(str(r, "unlockCondition"), QStringLiteral(R"([{"key":"hp","op":"gt","value":5}])"));
        // A broken stored list leaves the rows empty.
        const Json broken{{"id", "b"}, {"unlockType", "status"}, {"unlockCondition", "[oops"}};
        QVERIFY(EventDraft::forEdit(broken, list, {}).unlockRows.empty());
    }

    void draftKnowledgeBooks() {
        const std::vector<Json> withMeta{Json{{"fileName", "a.txt"}}};
        // "gone.txt" drops out because no metadata entry has that file name, and the repeated
        // "a.txt" is listed once.
        const QStringList usable = EventDraft::usableKnowledgeBooks({"a.txt", "gone.txt", "a.txt"}, withMeta);
        QCOMPARE(usable, QStringList{"a.txt"});
        const Json stored{{"id", "e"}, {"number", 1}, {"title", "x"}, {"knowledgeBook", "gone.txt"}};
        // The stored book is not among the usable ones, so the draft opens with no book, and
        // saving then clears the reference in the record as well.
        EventDraft d = EventDraft::forEdit(stored, Json::array({stored}), usable);
        QCOMPARE(d.knowledgeBook, QString());
        QCOMPARE(str(d.save(Json::array({stored})).record, "knowledgeBook"), QString());
    }

    void chatStateOpening() {
        const std::vector<Json> books{Json{{"id", "B1"}}, Json{{"id", "B2"}}};
        // The older form keeps the event states at the top level. Opening it removes that key and
        // makes the states readable through the selected book, B1.
        ChatEventBookState legacy(J(R"({"enabled":true,"eventBookId":"B1","events":{"e1":{"is_unlocked":true}}})"),
                                  books);
        QVERIFY(!legacy.data().contains("events"));
        QVERIFY(EventState::flag(legacy.eventState("e1"), "is_unlocked"));
        // B9 is not among the known books, so the stored id does not count as a selection.
        ChatEventBookState gone(J(R"({"enabled":true,"eventBookId":"B9"})"), books);
        QVERIFY(!gone.selectedBookId());
        // Event data that is not an object is replaced by an empty one, which has nothing worth
        // saving until a change is made.
        ChatEventBookState none(Json(5), books);
        JCOMPARE(none.data(), Json::object());
        QVERIFY(!none.saveable());
    }

    void chatStateChanges() {
        const std::vector<Json> books{Json{{"id", "B1"}}, Json{{"id", "B2"}}};
        ChatEventBookState s(Json::object(), books);
        // Switching on without a selection picks the first book and creates its empty state entry
        // at once.
        s.setEnabled(true, books);
        JCOMPARE(s.data(), J(R"({"enabled":true,"eventBookId":"B1","eventBooks":{"B1":{"events":{}}}})"));
        ChatEventBookState empty(Json::object(), {});
        empty.setEnabled(true, {});
        QVERIFY(!empty.saveable());
        // Selecting the book that is already selected reports false, meaning nothing changed.
        QVERIFY(!s.selectBook("B1"));
        s.updateEventStatus("e1", "is_active", true);
        // At most one event is active: setting "e2" active takes the flag away from "e1".
        s.updateEventStatus("e2", "is_active", true);
        QVERIFY(!EventState::flag(s.eventState("e1"), "is_active"));
        QVERIFY(EventState::flag(s.eventState("e2"), "is_active"));
        s.updateEventStatus("e2", "is_complete", true);
        s.updateEventStatus("e2", "is_unlocked", false);
        // After both calls is_active is false, although neither of them named that flag.
        JCOMPARE(s.eventState("e2"), J(R"({"is_active":false,"is_complete":true,"is_unlocked":false})"));
        QVERIFY(s.selectBook("B2"));
        // Goes into the entry for B2, as changes apply to the selected book. The reset of B1
        // further down must leave it in place, hence the size of 1 at the end.
        s.updateEventStatus("x", "is_unlocked", true);
        QVERIFY(s.selectBook("B1"));
        s.resetSelectedBook();
        JCOMPARE(s.data()["eventBooks"]["B1"]["events"], Json::object());
        QCOMPARE(s.data()["eventBooks"]["B2"]["events"].size(), size_t(1));
    }
};

KOVRA_TEST_MAIN(TestEventBookRules)
#include "tst_event_book_rules.moc"
