// The common texts list: display names, order changes and the marks that follow entries.
#include "TestKit.h"
#include "services/creator/CommonTextList.h"

#include <QTest>

namespace {
// The entries are named in alphabetical order, so a list of names in a check shows directly which
// positions moved or went away.
Json five() {
    Json list = Json::array();
    for (const char *n : {"A", "B", "C", "D", "E"})
        list.push_back(Json{{"name", n}, {"text", std::string("text ") + n}});
    return list;
}
// Goes from position to key to name, because the list identifies its entries by key and a position
// changes with each move or removal.
QStringList names(const CommonTextList &list) {
    QStringList out;
    for (int i = 0; i < list.size(); ++i) out << list.nameOf(list.keyAt(i));
    return out;
}
} // namespace

class TestCommonTextList : public QObject {
    Q_OBJECT
private slots:
    void displayName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A blank name falls back to the trimmed text, cut to ten characters: "Hello worl" is ten
        // with its space, and the dots follow.
        QTest::newRow("blank name, long text") << "  "
                                               << " Hello world, this is long"
                                               << "Hello worl...";
        QTest::newRow("name") << "Greeting"
                              << "whatever"
                              << "Greeting";
        QTest::newRow("trimmed name") << "  Hi  "
                                      << "x"
                                      << "Hi";
        QTest::newRow("short text still gets dots") << ""
                                                    << "Hi"
                                                    << "Hi...";
        QTest::newRow("empty text") << ""
                                    << ""
                                    << "...";
        // The emoji is the tenth character but takes two UTF-16 units, so cutting after ten units
        // would leave half of it.
        QTest::newRow("no surrogate cut")
            << "" << QString::fromUtf8("123456789😀tail") << QString::fromUtf8("123456789😀...");
    }
    void displayName() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QTEST(CommonTextList::displayName(name, text), "shown");
    }

    void loadKeepsOtherKeysAndSkipsNonObjects() {
        CommonTextList list;
        // The number 5 is dropped, so position 1 is the entry without a name. It reads as an empty
        // name, yet saving adds no name field, and the unknown field "extra" survives.
        list.load(Json::parse(R"([{"name":"a","text":"t","extra":1}, 5, {"text":"only"}])"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.nameOf(list.keyAt(1)), QString());
        QCOMPARE(dumpJson(list.toJson()), QStringLiteral(R"([{"name":"a","text":"t","extra":1},{"text":"only"}])"));
    }

    void batchDeleteOfPositionsZeroAndTwo() {
        CommonTextList list;
        list.load(five());
        list.toggleSelected(list.keyAt(0));
        // Removing position 0 moves C from position 2 to 1. Marks kept by position would then
        // delete D instead.
        list.toggleSelected(list.keyAt(2));
        QCOMPARE(list.selectedCount(), 2);
        list.removeSelected();
        QCOMPARE(names(list), QStringList({"B", "D", "E"}));
        QCOMPARE(list.selectedCount(), 0);
    }

    void marksFollowEntries() {
        CommonTextList list;
        list.load(five());
        const auto a = list.keyAt(0), c = list.keyAt(2), e = list.keyAt(4);
        list.toggleSelected(c);
        list.toggleExpanded(e);
        list.remove(a); // C is now at position 1, E at 3
        QVERIFY(list.isSelected(c));
        QVERIFY(list.isExpanded(e));
        list.moveFirst(e);
        QVERIFY(list.isExpanded(e));
        // The order is now E, B, C, D, so position 3, where E stood before the move, holds D,
        // which must not have inherited the mark.
        QVERIFY(!list.isExpanded(list.keyAt(3)));
        list.removeSelected();
        QCOMPARE(names(list), QStringList({"E", "B", "D"}));
        // A removed entry takes its marks with it.
        list.remove(e);
        // The key no longer belongs to an entry, and the query answers false for it.
        QVERIFY(!list.isExpanded(e));
    }

    void insertReplaceMoveClear() {
        CommonTextList list;
        list.load(five());
        const auto k = list.insertFirst(QStringLiteral("N"), QStringLiteral("new"));
        QCOMPARE(list.indexOf(k), 0);
        list.replace(k, QStringLiteral("M"), QStringLiteral("changed"));
        QCOMPARE(list.textOf(k), QStringLiteral("changed"));
        // After the insertion the order is M, A, B, C, D, E, so position 3 is C. The replacement
        // kept both the key and the place of the new entry.
        const auto c = list.keyAt(3);
        list.moveFirst(c);
        QCOMPARE(names(list), QStringList({"C", "M", "A", "B", "D", "E"}));
        list.clear();
        QVERIFY(list.isEmpty());
        QCOMPARE(dumpJson(list.toJson()), QStringLiteral("[]"));
    }
};

KOVRA_TEST_MAIN(TestCommonTextList)
#include "tst_common_text_list.moc"
