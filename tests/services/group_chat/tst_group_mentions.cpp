// Who a group message addresses and the removal of name brackets from replies.

#include "TestKit.h"
#include "services/group_chat/GroupMentions.h"

#include <QTest>

// Each "_data" slot fills a table whose rows Qt Test hands one at a time to the slot without that
// suffix, so a new case needs only a new row. The mention rows give the full expected list because
// order and repeats matter as much as membership.
class TestGroupMentions : public QObject {
    Q_OBJECT
private slots:
    void mentions_data() {
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QStringList abc{"Alice", "Bob", "Carol"};
        QTest::newRow("two in order") << abc << "@Alice hello @Bob" << QStringList{"Alice", "Bob"};
        QTest::newRow("first mention decides, once") << abc << "@Bob hi @Alice @Bob" << QStringList{"Bob", "Alice"};
        // The name runs up to white space, so the text compared here is "Alice,", which equals no
        // role.
        QTest::newRow("comma belongs to the name") << abc << "@Alice, hi" << QStringList{};
        QTest::newRow("unknown name") << abc << "@Dave hi" << QStringList{};
        QTest::newRow("no mention") << abc << "hi" << QStringList{};
        QTest::newRow("ideographic space ends it")
            << abc << QString::fromUtf8("@Alice\u3000你好") << QStringList{"Alice"};
        QTest::newRow("inside a word") << abc << "x@Bob" << QStringList{"Bob"};
        QTest::newRow("line break ends it") << abc << "@Carol\nhi" << QStringList{"Carol"};
        // A second "@" does not end a name: this reads as "Alice@Bob" and finds neither role. In
        // "x@Bob" above, the "@" starts a mention although no blank precedes it.
        QTest::newRow("glued mentions") << abc << "@Alice@Bob hi" << QStringList{};
        const QStringList anns{"Ann", "Ann", "Mary Ann"};
        QTest::newRow("shared name once") << anns << "@Ann hi" << QStringList{"Ann"};
        // The name stops at the blank, leaving "Mary", so a role with a blank in its name cannot
        // be addressed.
        QTest::newRow("name with a blank") << anns << "@Mary Ann" << QStringList{};
    }
    void mentions() {
        QFETCH(QStringList, roles);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(GroupMentions::findMentionedRoles(text, roles), expected);
    }

    void brackets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The colon and blank after a bracket go with it: dropping "【Alice】: " and "【Bob】 " leaves
        // "Hello, " and "there".
        QTest::newRow("every span") << QString::fromUtf8("【Alice】: Hello, 【Bob】 there") << "Hello, there";
        QTest::newRow("none") << "plain"
                              << "plain";
        QTest::newRow("not across lines") << QString::fromUtf8("【a\nb】 x") << QString::fromUtf8("【a\nb】 x");
        QTest::newRow("empty brackets stay") << QString::fromUtf8("【】x") << QString::fromUtf8("【】x");
    }
    void brackets() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(GroupMentions::filterRolePrefix(text), expected);
    }
};

KOVRA_TEST_MAIN(TestGroupMentions)
#include "tst_group_mentions.moc"
