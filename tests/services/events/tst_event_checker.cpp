// The event engine without storage: the unlock and activation passes over a chat record, the
// status operators with their number reading, and the condition texts in both languages.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "core/LogHandler.h"
#include "l10n/GlobalLocalizationService.h"
#include "services/events/EventChecker.h"
#include "services/events/EventState.h"

#include <QTest>

namespace {

// Throws on text that does not parse, so it is only for the literals in this file.
Json j(const char *text) { return Json::parse(text); }

// The smallest chat record the passes work on. Both passes write into eventData, so tests that
// compare before and after copy the record first.
Json record(Json eventData) {
    Json r = Json::object();
    r["id"] = "c1";
    r["eventData"] = std::move(eventData);
    return r;
}

// Switched on with a book chosen but without any eventBooks entry, like a chat where no event has
// changed state yet.
Json enabledData(const char *bookId = "b1") {
    Json d = Json::object();
    d["enabled"] = true;
    d["eventBookId"] = bookId;
    return d;
}

Json book(Json events, const char *id = "b1") {
    Json b = Json::object();
    b["id"] = id;
    b["meta"] = Json{{"name", "Book"}};
    b["events"] = std::move(events);
    return b;
}

// A null number or condition leaves its key out, so tests can tell an absent field from an empty
// one. The default type "none" unlocks without any condition.
Json ev(const char *id, Json number, const char *unlockType = "none", Json unlockCondition = Json()) {
    Json e = Json::object();
    e["id"] = id;
    if (!number.is_null()) e["number"] = std::move(number);
    e["title"] = std::string("T") + id;
    e["unlockType"] = unlockType;
    if (!unlockCondition.is_null()) e["unlockCondition"] = std::move(unlockCondition);
    return e;
}

Json message(const char *role, const QString &content) {
    return Json{{"role", role}, {"content", fromQString(content)}};
}

// Reads through a const reference, which does not add missing keys, so the state entry of the book
// has to exist already. The result is a copy, and changing it does not touch the record.
Json states(const Json &r, const char *bookId = "b1") { return r["eventData"]["eventBooks"][bookId]["events"]; }

} // namespace

class TestEventChecker : public QObject {
    Q_OBJECT
    QStringList m_log;

private slots:
    void initTestCase() {
        GlobalLocalizationService::instance().initialize();
        // The captured lines let a test check what was logged. The lambda holds this object's
        // pointer, which is why cleanupTestCase takes it out again.
        setLogCapture([this](const QString &line) { m_log << line; });
    }
    void cleanupTestCase() {
        setLogCapture({});
        TestKit::switchLanguage("en");
    }
    void init() {
        // Emptied before every data row, so that a line found in the log was written by the row
        // being tested.
        m_log.clear();
        QVERIFY(TestKit::switchLanguage("en"));
    }

    void newChatUnlocksBothAndActivatesLowest() {
        Json r = record(enabledData());
        const std::vector<Json> books{book(Json::array({ev("e10", 10), ev("e20", 20)}))};
        // With no live data, messages or notebook entries, only events that need no input can
        // unlock. Both do, and they are reported in book order.
        const auto unlocked = EventChecker::autoUnlockEventsSync(r, books, Json::object(), {}, {});
        QCOMPARE(unlocked.unlocked, (QStringList{"e10", "e20"}));
        Json next = unlocked.record;
        const auto activated = EventChecker::autoActivateEventSync(next, books);
        QCOMPARE(activated.activated, std::optional<QString>(QStringLiteral("e10")));
        // Compared as dumped text, so the order of the keys counts too. Activation also writes
        // is_active as false on "e20", the unlocked event it did not choose.
        const Json expected = j(
            "{\"e10\":{\"is_unlocked\":true,\"is_active\":true},\"e20\":{\"is_unlocked\":true,\"is_active\":false}}");
        QCOMPARE(states(activated.record).dump(), expected.dump());
        // The record passed in is changed in place and is also returned in the result; both have
        // to show the same states.
        QCOMPARE(states(next).dump(), expected.dump());
        // The caller's record of the unlock pass sees the unlock as well.
        QVERIFY(EventState::flag(states(r)["e20"], "is_unlocked"));
    }

    // Each row describes one event "x" by its unlock type and condition, plus the inputs that the
    // condition may read. The conditions are mostly JSON stored inside a JSON string, hence the
    // double escaping.
    void unlockRules_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("condition"); // JSON of the parameter; "" for absent
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("stateMap");
        QTest::addColumn<QString>("liveData");
        QTest::addColumn<QString>("notebookValue");
        QTest::addColumn<bool>("unlocks");
        // An empty string stands for an absent input, and the test then leaves that input out
        // altogether.
        const QString none;
        // Keywords match with their case, so "Hello" is not found in "hello world".
        QTest::newRow("keyword case counts") << "keywords"
                                             << "\"Hello\""
                                             << "hello world" << none << none << none << false;
        QTest::newRow("keyword whole text") << "keywords"
                                            << "\"a,b\""
                                            << "xa,by" << none << none << none << true;
        // The keyword text is searched for as one piece. "a" and "b" both occur in the message,
        // but "a,b" does not, so the comma does not separate keywords.
        QTest::newRow("keyword split") << "keywords"
                                       << "\"a,b\""
                                       << "a and b" << none << none << none << false;
        QTest::newRow("keyword found") << "keywords"
                                       << "\"a,b\""
                                       << "xa,b" << none << none << none << true;
        // An empty list of required events is met at once, and the next row shows the same for a
        // missing condition.
        QTest::newRow("events empty") << "events"
                                      << "\"[]\""
                                      << "" << none << none << none << true;
        QTest::newRow("events absent") << "events"
                                       << ""
                                       << "" << none << none << none << true;
        QTest::newRow("events complete") << "events"
                                         << "\"[\\\"e1\\\"]\""
                                         << ""
                                         << "{\"e1\":{\"is_complete\":true}}" << none << none << true;
        // Only a real boolean counts as complete; the text "true" does not.
        QTest::newRow("events text flag") << "events"
                                          << "\"[\\\"e1\\\"]\""
                                          << ""
                                          << "{\"e1\":{\"is_complete\":\"true\"}}" << none << none << false;
        // The id has no entry among the chat's states, so it counts as not complete and the
        // condition fails.
        QTest::newRow("events ghost") << "events"
                                      << "\"[\\\"ghost\\\"]\""
                                      << ""
                                      << "{\"e1\":{\"is_complete\":true}}" << none << none << false;
        QTest::newRow("events not json") << "events"
                                         << "\"not json\""
                                         << "" << none << none << none << false;
        // The list has no conditions, yet the event stays locked because there are no status
        // values at all. The next row has the same empty list and unlocks once a status bar
        // provides a value.
        QTest::newRow("status without values") << "status"
                                               << "\"[]\""
                                               << "plain" << none << none << none << false;
        QTest::newRow("status with bar") << "status"
                                         << "\"[]\""
                                         << "<statusBar><HP>3</HP></statusBar>" << none << none << none << true;
        // The part of the key after "livepage." is a path into the live data: quest, then stage,
        // gives 3, which is at least 2. There is no message here, so live data alone is enough to
        // test the condition.
        QTest::newRow("status livepage")
            << "status"
            << "\"[{\\\"key\\\":\\\"livepage.quest.stage\\\",\\\"op\\\":\\\"gte\\\",\\\"value\\\":\\\"2\\\"}]\""
            << "" << none << "{\"quest\":{\"stage\":3}}" << none << true;
        // The key "notebook.gold" reads the notebook entry "gold". Its text "120" is compared as a
        // number with 100.
        QTest::newRow("status notebook") << "status"
                                         << "\"[{\\\"key\\\":\\\"notebook.gold\\\",\\\"op\\\":\\\"gt\\\",\\\"value\\\":100}]\""
                                         << "" << none << none << "120" << true;
        // An element that is not an object makes the condition fail, even though status values are
        // present.
        QTest::newRow("status non-object") << "status"
                                           << "\"[1]\""
                                           << "<statusBar><HP>3</HP></statusBar>" << none << none << none << false;
        // No value could exist under a key that is not text, but the "empty" operator does not
        // turn that into a match; the condition fails.
        QTest::newRow("status key not text") << "status"
                                             << "\"[{\\\"key\\\":3,\\\"op\\\":\\\"empty\\\"}]\""
                                             << "<statusBar><HP>3</HP></statusBar>" << none << none << none << false;
        // An event with a type the engine does not know stays locked, in contrast to "none".
        QTest::newRow("unknown type") << "odd"
                                      << ""
                                      << "" << none << none << none << false;
    }
    void unlockRules() {
        QFETCH(QString, type);
        QFETCH(QString, condition);
        QFETCH(QString, newest);
        QFETCH(QString, stateMap);
        QFETCH(QString, liveData);
        QFETCH(QString, notebookValue);
        QFETCH(bool, unlocks);
        Json data = enabledData();
        if (!stateMap.isEmpty())
            data["eventBooks"] = Json{{"b1", Json{{"events", Json::parse(stateMap.toStdString())}}}};
        Json r = record(data);
        Json e = ev("x", 1, type.toUtf8().constData(),
                    condition.isEmpty() ? Json() : Json::parse(condition.toStdString()));
        // Gives the "events" rows a real event to refer to. Its keyword appears in none of the
        // messages, so the pass never unlocks it by itself.
        Json e1 = ev("e1", 0, "keywords", "never-there");
        const std::vector<Json> books{book(Json::array({e1, e}))};
        std::vector<Json> messages;
        if (!newest.isEmpty()) messages.push_back(message("assistant", newest));
        std::vector<Json> notebook;
        if (!notebookValue.isEmpty()) notebook.push_back(Json{{"key", "gold"}, {"value", fromQString(notebookValue)}});
        const Json live = liveData.isEmpty() ? Json::object() : Json::parse(liveData.toStdString());
        const auto result = EventChecker::autoUnlockEventsSync(r, books, live, messages, notebook);
        // Looks only at "x", so a row says nothing about other events in the book.
        QCOMPARE(result.unlocked.contains(QStringLiteral("x")), unlocks);
        // An unreadable events condition is logged as well as refused. The log text is Chinese
        // although the language is English, so it does not follow the language setting.
        if (QByteArray(QTest::currentDataTag()) == "events not json")
            QVERIFY(m_log.join('\n').contains(QStringLiteral("解析事件解锁条件失败: ")));
    }

    // A condition that cannot be read locks only its own event, and the pass goes on to "ok". The
    // last event has no id and is not reported, even though it has no condition.
    void unlockOtherEventsStillTested() {
        Json r = record(enabledData());
        const std::vector<Json> books{
            book(Json::array({ev("bad", 1, "events", "not json"), ev("ok", 2), Json{{"number", 3}}}))};
        const auto result = EventChecker::autoUnlockEventsSync(r, books, Json::object(), {}, {});
        QCOMPARE(result.unlocked, QStringList{"ok"});
    }

    // Each row breaks one step on the way to a usable event list: the switch, the type of the book
    // id, the lookup of the book, and the type of its events.
    void passesDoNothingWithoutSelection_data() {
        QTest::addColumn<QString>("eventData");
        QTest::newRow("disabled") << "{\"enabled\":false,\"eventBookId\":\"b1\"}";
        QTest::newRow("numeric book id") << "{\"enabled\":true,\"eventBookId\":7}";
        QTest::newRow("missing book") << "{\"enabled\":true,\"eventBookId\":\"b9\"}";
        QTest::newRow("events object") << "{\"enabled\":true,\"eventBookId\":\"b2\"}";
    }
    void passesDoNothingWithoutSelection() {
        QFETCH(QString, eventData);
        Json r = record(Json::parse(eventData.toStdString()));
        const Json before = r;
        Json objectEvents = book(Json::object(), "b2");
        // The same event as in "b1", but held in an object instead of a list. Only the shape of
        // the container can keep it from unlocking.
        objectEvents["events"] = Json{{"e1", ev("e1", 1)}};
        const std::vector<Json> books{book(Json::array({ev("e1", 1)})), objectEvents};
        const auto unlocked = EventChecker::autoUnlockEventsSync(r, books, Json::object(), {}, {});
        QVERIFY(unlocked.unlocked.isEmpty());
        const auto activated = EventChecker::autoActivateEventSync(r, books);
        QVERIFY(!activated.activated);
        // Comparing the whole record shows that the passes also leave no empty state entry behind.
        QCOMPARE(r.dump(), before.dump());
    }

    // The pass counts the active events first. Exactly one is reported as it stands; with none or
    // several, the unlocked and not yet complete event with the lowest number is chosen.
    void activation_data() {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("stateMap");
        QTest::addColumn<QString>("activated"); // "" for none
        QTest::addColumn<QString>("after");     // expected state map, "" for unchanged
        // The single active event is kept even though it is complete, and "e2" is not moved up.
        // Ending an event's active state is therefore not left to this pass.
        QTest::newRow("one active complete")
            << "[{\"id\":\"e1\",\"number\":1},{\"id\":\"e2\",\"number\":2}]"
            << "{\"e1\":{\"is_active\":true,\"is_complete\":true},\"e2\":{\"is_unlocked\":true}}"
            << "e1"
            << "";
        // An active id that the book no longer contains still counts as the one active event and
        // blocks "e1".
        QTest::newRow("one active not in book") << "[{\"id\":\"e1\",\"number\":1}]"
                                                << "{\"gone\":{\"is_active\":true},\"e1\":{\"is_unlocked\":true}}"
                                                << "gone"
                                                << "";
        // Both are candidates, so the lower number decides: "e2" with 1 stays active, and "e1"
        // with 5 is switched off.
        QTest::newRow("two active")
            << "[{\"id\":\"e1\",\"number\":5},{\"id\":\"e2\",\"number\":1}]"
            << "{\"e1\":{\"is_unlocked\":true,\"is_active\":true},\"e2\":{\"is_unlocked\":true,\"is_active\":true}}"
            << "e2"
            << "{\"e1\":{\"is_unlocked\":true,\"is_active\":false},\"e2\":{\"is_unlocked\":true,\"is_active\":true}}";
        // Both are active but neither is unlocked, so nothing can be chosen. The states then stay
        // as they are, with both flags still set.
        QTest::newRow("no candidate") << "[{\"id\":\"e1\",\"number\":5},{\"id\":\"e2\",\"number\":1}]"
                                      << "{\"e1\":{\"is_active\":true},\"e2\":{\"is_active\":true}}"
                                      << ""
                                      << "";
        // The numbers read as 10 for "A", 3 for "B" from its text and 0 for "C", which has none,
        // so "C" is the lowest.
        QTest::newRow("numbers by value")
            << "[{\"id\":\"A\",\"number\":10.0},{\"id\":\"B\",\"number\":\"3\"},{\"id\":\"C\"}]"
            << "{\"A\":{\"is_unlocked\":true},\"B\":{\"is_unlocked\":true},\"C\":{\"is_unlocked\":true}}"
            << "C"
            << "";
        // The same book once "C" is complete: it is no longer a candidate, and "B" with 3 comes
        // before "A" with 10.
        QTest::newRow("after C completes")
            << "[{\"id\":\"A\",\"number\":10.0},{\"id\":\"B\",\"number\":\"3\"},{\"id\":\"C\"}]"
            << "{\"A\":{\"is_unlocked\":true},\"B\":{\"is_unlocked\":true},\"C\":{\"is_unlocked\":true,\"is_active\":false,\"is_complete\":true}}"
            << "B"
            << "";
        // "x" and "y" both have the number 2, and the order in the book decides, not the order in
        // the state map, where "y" is first. "z" would read as 0 but is not unlocked.
        QTest::newRow("ties keep book order")
            << "[{\"id\":\"x\",\"number\":2},{\"id\":\"y\",\"number\":2.0},{\"id\":\"z\",\"number\":\"abc\"}]"
            << "{\"y\":{\"is_unlocked\":true},\"x\":{\"is_unlocked\":true}}"
            << "x"
            << "";
    }
    void activation() {
        QFETCH(QString, events);
        QFETCH(QString, stateMap);
        QFETCH(QString, activated);
        QFETCH(QString, after);
        Json data = enabledData();
        data["eventBooks"] = Json{{"b1", Json{{"events", Json::parse(stateMap.toStdString())}}}};
        Json r = record(data);
        const std::vector<Json> books{book(Json::parse(events.toStdString()))};
        const auto result = EventChecker::autoActivateEventSync(r, books);
        // No activated event turns into an empty string here, which matches the "" in the expected
        // column.
        QCOMPARE(result.activated.value_or(QString()), activated);
        // Without an expected map, rows that activate nothing and rows whose name starts with
        // "one" must leave the states unchanged; for the others only the flag of the activated
        // event is checked. The name of a new row therefore decides how strictly it is tested.
        if (!after.isEmpty()) QCOMPARE(states(result.record).dump(), Json::parse(after.toStdString()).dump());
        else if (activated.isEmpty() || QByteArray(QTest::currentDataTag()).startsWith("one"))
            QCOMPARE(states(result.record).dump(), Json::parse(stateMap.toStdString()).dump());
        else QVERIFY(EventState::flag(states(result.record)[fromQString(activated)], "is_active"));
    }

    // Every row tests one condition on the key HP. The value column is JSON so that a row can give
    // either text or a number, since the two may compare differently.
    void operators_data() {
        QTest::addColumn<QString>("current"); // "<absent>" for none
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("value"); // JSON
        QTest::addColumn<bool>("holds");
        QTest::newRow("60 gte 50") << "60"
                                   << "gte"
                                   << "\"50\"" << true;
        // Ordering operators need a number on both sides; a word does not count as 0, it makes the
        // condition fail.
        QTest::newRow("sixty gte 50") << "sixty"
                                      << "gte"
                                      << "\"50\"" << false;
        QTest::newRow("absent gte") << "<absent>"
                                    << "gte"
                                    << "\"50\"" << false;
        // "empty" is met by a value that does not exist.
        QTest::newRow("absent empty") << "<absent>"
                                      << "empty"
                                      << "\"\"" << true;
        // A missing value fails "neq" as well. It is not treated as different from "x".
        QTest::newRow("absent neq") << "<absent>"
                                    << "neq"
                                    << "\"x\"" << false;
        // For a value with bars, the part after the first bar is compared: "2|80" gives 80. The
        // next row shows that it is the second part and not the last, as "3|100|x" gives 100.
        QTest::newRow("2|80 eq 80") << "2|80"
                                    << "eq"
                                    << "\"80\"" << true;
        QTest::newRow("3|100|x eq 100") << "3|100|x"
                                        << "eq"
                                        << "\"100\"" << true;
        QTest::newRow("abc gt 1") << "abc"
                                  << "gt"
                                  << "1" << false;
        // Compared as numbers. As text, "10" would sort before "9.5" and the row would fail.
        QTest::newRow("10 gt 9.5") << "10"
                                   << "gt"
                                   << "9.5" << true;
        // "eq" compares texts. The real operand is written as "80.0", which differs from "80"
        // although the numbers are the same; the next row has the matching text.
        QTest::newRow("80 eq 80.0 real") << "80"
                                         << "eq"
                                         << "80.0" << false;
        QTest::newRow("80.0 eq 80.0") << "80.0"
                                      << "eq"
                                      << "80.0" << true;
        // An operator that is not known does not hold. The condition text, by contrast, shows such
        // an operator as "Equal to".
        QTest::newRow("between") << "5"
                                 << "between"
                                 << "\"1\"" << false;
        // The value is one more than the largest signed 64-bit integer, so reading it as such an
        // integer would fail or wrap.
        QTest::newRow("beyond 64 bits") << "9223372036854775808"
                                        << "gt"
                                        << "\"1\"" << true;
        // Hexadecimal text is not read as 16, and "inf" in the next row is not read as infinity.
        // Both count as no number.
        QTest::newRow("hex") << "0x10"
                             << "gt"
                             << "\"1\"" << false;
        QTest::newRow("infinity") << "inf"
                                  << "gt"
                                  << "\"1\"" << false;
        // Blanks around the number are ignored and exponents are understood: 1e3 is 1000, which
        // satisfies "gte".
        QTest::newRow("exponent") << " 1e3 "
                                  << "gte"
                                  << "\"1000\"" << true;
        // Every text contains the empty text, so an empty operand is always met when a value
        // exists.
        QTest::newRow("contains empty") << "abc"
                                        << "contains"
                                        << "\"\"" << true;
        // Case counts here too: "abc" does not contain "B".
        QTest::newRow("notcontains") << "abc"
                                     << "notcontains"
                                     << "\"B\"" << true;
        QTest::newRow("notempty") << "x"
                                  << "notempty"
                                  << "\"\"" << true;
        // A condition without a value compares against the text "null", so a status that reads
        // "null" equals it.
        QTest::newRow("absent value reads null") << "null"
                                                 << "eq"
                                                 << "<absent>" << true;
    }
    void operators() {
        QFETCH(QString, current);
        QFETCH(QString, op);
        QFETCH(QString, value);
        QFETCH(bool, holds);
        EventChecker::StatusValues values;
        // For "<absent>" the key is never inserted, which differs from inserting an empty string.
        if (current != QLatin1String("<absent>")) values.insert(QStringLiteral("HP"), current);
        Json condition{{"key", "HP"}, {"op", fromQString(op)}};
        if (value != QLatin1String("<absent>")) condition["value"] = Json::parse(value.toStdString());
        QCOMPARE(EventChecker::conditionHolds(condition, values), holds);
    }

    // A real in the live data keeps its fraction when turned into text, so 80.0 becomes "80.0".
    // With the text comparison of "eq", only rule "b" matches.
    void livePageRealKeepsItsFraction() {
        Json r = record(enabledData());
        auto rule = [](const char *id, const char *operand) {
            return ev(id, 1, "status",
                      fromQString(QStringLiteral("[{\"key\":\"livepage.p.v\",\"op\":\"eq\",\"value\":\"%1\"}]")
                                      .arg(QLatin1String(operand))));
        };
        const std::vector<Json> books{book(Json::array({rule("a", "80"), rule("b", "80.0")}))};
        const auto result = EventChecker::autoUnlockEventsSync(r, books, j("{\"p\":{\"v\":80.0}}"), {}, {});
        QCOMPARE(result.unlocked, QStringList{"b"});
    }

    // Text is trimmed and read as a number, so " 7 " gives 7. Anything that cannot be read gives
    // 0, which puts such events first when the lowest number is chosen.
    void eventNumbers_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<double>("number");
        QTest::newRow("integer") << "{\"number\":10}" << 10.0;
        QTest::newRow("real") << "{\"number\":10.0}" << 10.0;
        QTest::newRow("text") << "{\"number\":\" 7 \"}" << 7.0;
        QTest::newRow("word") << "{\"number\":\"seven\"}" << 0.0;
        QTest::newRow("list") << "{\"number\":[1]}" << 0.0;
        QTest::newRow("absent") << "{}" << 0.0;
    }
    void eventNumbers() {
        QFETCH(QString, event);
        QFETCH(double, number);
        QCOMPARE(EventState::eventNumber(Json::parse(event.toStdString())), number);
    }

    void conditionTexts_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameter"); // JSON; "" for absent
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // 25 letters, five more than the 20 that a condition text shows, so the cut is visible.
        const QString twentyFive = QStringLiteral("abcdefghijklmnopqrstuvwxy");
        // A single required event is looked up in the book's events and shown with its number and
        // title.
        QTest::newRow("one event") << "events"
                                   << "\"[\\\"e2\\\"]\""
                                   << "Complete event: #3 Gate"
                                   << "完成事件: #3 Gate";
        // An id that is not in the book still gives a text, with "?" for the number and a
        // placeholder for the title.
        QTest::newRow("ghost event") << "events"
                                     << "\"[\\\"ghost\\\"]\""
                                     << "Complete event: #? Unknown event"
                                     << "完成事件: #? 未命名事件";
        // From several ids on, only their count is shown. None of these three exists in the book,
        // which makes no difference to the text.
        QTest::newRow("three events") << "events"
                                      << "\"[\\\"a\\\",\\\"b\\\",\\\"c\\\"]\""
                                      << "Complete multiple events: 3 events"
                                      << "完成多个事件: 3个";
        QTest::newRow("events parse error") << "events"
                                            << "\"x\""
                                            << "Complete other events parse error"
                                            << "完成其他事件（解析错误）";
        QTest::newRow("events empty") << "events"
                                      << ""
                                      << "No other events to select"
                                      << "没有可选择的其他事件";
        // Cut after 20 characters, "a" to "t", with no mark to show that something is left out.
        QTest::newRow("keywords cut") << "keywords" << QStringLiteral("\"%1\"").arg(twentyFive)
                                      << "Keywords match: " + twentyFive.left(20)
                                      << "关键词匹配: " + twentyFive.left(20);
        QTest::newRow("no keywords") << "keywords"
                                     << ""
                                     << "No keywords condition"
                                     << "无关键词条件";
        QTest::newRow("prompt") << "prompt"
                                << "\"short\""
                                << "Prompt recognition: short"
                                << "提示词识别: short";
        QTest::newRow("notempty") << "status"
                                  << "\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"notempty\\\"}]\""
                                  << "Key hp is not empty"
                                  << "键hp不为空";
        QTest::newRow("empty") << "status"
                               << "\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"empty\\\"}]\""
                               << "Key hp is empty"
                               << "键hp为空";
        QTest::newRow("gte") << "status"
                             << "\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"gte\\\",\\\"value\\\":\\\"50\\\"}]\""
                             << "hp Greater than or equal to 50"
                             << "hp 大于等于 50";
        // An unknown operator is worded as "Equal to". This is only the display; conditionHolds
        // refuses such an operator.
        QTest::newRow("unknown op") << "status"
                                    << "\"[{\\\"key\\\":\\\"hp\\\",\\\"op\\\":\\\"xyz\\\",\\\"value\\\":\\\"1\\\"}]\""
                                    << "hp Equal to 1"
                                    << "hp 等于 1";
        // Several conditions are summed up by their count, so the missing operators and values of
        // these two do not matter.
        QTest::newRow("two conditions") << "status"
                                        << "\"[{\\\"key\\\":\\\"a\\\"},{\\\"key\\\":\\\"b\\\"}]\""
                                        << "Status condition multiple: 2"
                                        << "满足2个状态条件";
        QTest::newRow("status parse error") << "status"
                                            << "\"x\""
                                            << "Status condition parse error"
                                            << "状态条件解析错误";
        QTest::newRow("none") << "none"
                              << ""
                              << "No condition direct trigger"
                              << "无需条件，可直接触发";
        QTest::newRow("odd") << "odd"
                             << ""
                             << "Unknown condition"
                             << "未知条件";
    }
    void conditionTexts() {
        QFETCH(QString, type);
        QFETCH(QString, parameter);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const Json bookEvents = j("[{\"id\":\"e2\",\"number\":3,\"title\":\"Gate\"}]");
        // A null parameter stands for an absent condition, as the rows with "" intend.
        const Json p = parameter.isEmpty() ? Json() : Json::parse(parameter.toStdString());
        QCOMPARE(EventChecker::getConditionText(p, type, bookEvents), english);
        // The same call has to give the other language straight after the switch, so the texts
        // must not be kept from the first call. init returns to English before the next row.
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(EventChecker::getConditionText(p, type, bookEvents), chinese);
    }

    // Without a completeType the event is completed by hand, and the stored condition "x" is
    // ignored. A missing unlockType reads like "none".
    void completeTextOfEventWithoutType() {
        const Json e = j("{\"id\":\"e1\",\"compeletCondition\":\"x\"}");
        QCOMPARE(EventChecker::getCompleteConditionText(e, Json::array()), QStringLiteral("Manual complete"));
        QCOMPARE(EventChecker::getUnlockConditionText(e, Json::array()), QStringLiteral("No condition direct trigger"));
        QVERIFY(TestKit::switchLanguage("zh"));
        QCOMPARE(EventChecker::getCompleteConditionText(e, Json::array()), QStringLiteral("手动完成，由用户标记"));
    }
};

KOVRA_TEST_MAIN(TestEventChecker)
#include "tst_event_checker.moc"
