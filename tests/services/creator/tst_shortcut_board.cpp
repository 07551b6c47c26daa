// The shortcut groups: first start, drops on tiles and on free space, ids that are not shown.
#include "TestKit.h"
#include "services/creator/ShortcutBoard.h"

#include <QTest>

namespace {
// Empty parts are skipped, so an empty text gives an empty list rather than a list with one empty
// id.
QStringList ids(const char *text) { return QString::fromLatin1(text).split(u',', Qt::SkipEmptyParts); }
const char *kDefault = "chat,common_texts,mcp,livepage,knowledge";
} // namespace

class TestShortcutBoard : public QObject {
    Q_OBJECT
private slots:
    void firstStart() {
        // An empty stored list stands for the default favourites, and the remaining known tiles
        // form the other group.
        const ShortcutBoard board({});
        QCOMPARE(board.favorites(), ids(kDefault));
        QCOMPARE(board.others(), ids("masks,custom_prompts,injected_prompts,eventbook"));
    }

    // The written column is the drop's return value. Favorites is the complete list including ids
    // without a tile, and shown is the part of it that is displayed.
    void drops_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target"); // a tile id, or "@favorites" / "@others" for free space
        QTest::addColumn<bool>("written");
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("others");
        const QStringList d = ids(kDefault);
        // A tile dropped on another lands directly after it: masks on chat goes from the other
        // group to index 1 of the favourites.
        QTest::newRow("other onto first favourite")
            << d << "masks"
            << "chat" << true << ids("chat,masks,common_texts,mcp,livepage,knowledge")
            << ids("chat,masks,common_texts,mcp,livepage,knowledge") << ids("custom_prompts,injected_prompts,eventbook");
        // The dragged tile is taken out first and then placed after the target. With chat gone,
        // mcp is at index 1, so chat ends at index 2. The next row moves upwards by the same rule.
        QTest::newRow("first favourite onto third") << d << "chat"
                                                    << "mcp" << true << ids("common_texts,mcp,chat,livepage,knowledge")
                                                    << ids("common_texts,mcp,chat,livepage,knowledge")
                                                    << ids("masks,custom_prompts,injected_prompts,eventbook");
        QTest::newRow("third favourite onto first") << d << "mcp"
                                                    << "chat" << true << ids("chat,mcp,common_texts,livepage,knowledge")
                                                    << ids("chat,mcp,common_texts,livepage,knowledge")
                                                    << ids("masks,custom_prompts,injected_prompts,eventbook");
        // Free space has no target tile, so the dragged one is appended to the end of the group.
        QTest::newRow("favourite onto the others' free space")
            << d << "knowledge"
            << "@others" << true << ids("chat,common_texts,mcp,livepage") << ids("chat,common_texts,mcp,livepage")
            << ids("masks,custom_prompts,injected_prompts,eventbook,knowledge");
        QTest::newRow("other onto the favourites' free space")
            << d << "eventbook"
            << "@favorites" << true << ids("chat,common_texts,mcp,livepage,knowledge,eventbook")
            << ids("chat,common_texts,mcp,livepage,knowledge,eventbook") << ids("masks,custom_prompts,injected_prompts");
        QTest::newRow("favourite onto an other tile") << d << "chat"
                                                      << "masks" << true << ids("common_texts,mcp,livepage,knowledge")
                                                      << ids("common_texts,mcp,livepage,knowledge")
                                                      << ids("masks,chat,custom_prompts,injected_prompts,eventbook");
        // The unknown id zzz stays at the front of the stored list but is not shown, so masks is
        // inserted after chat at index 2 of the full list and index 1 of the visible one. Defaults
        // absent from the stored list, such as mcp, appear among the others.
        QTest::newRow("stored id not shown keeps its place")
            << ids("zzz,chat,common_texts") << "masks"
            << "chat" << true << ids("zzz,chat,masks,common_texts") << ids("chat,masks,common_texts")
            << ids("knowledge,custom_prompts,injected_prompts,eventbook,mcp,livepage");
        QTest::newRow("tile onto itself")
            << d << "mcp"
            << "mcp" << false << d << d << ids("masks,custom_prompts,injected_prompts,eventbook");
        // The order of the others does change on the board, yet the drop returns false because the
        // favourites stay the same.
        QTest::newRow("reorder within the others is not stored")
            << d << "masks"
            << "eventbook" << false << d << d << ids("custom_prompts,injected_prompts,eventbook,masks");
        // Unlike a drop from the other group, this does not append: mcp keeps its place and
        // nothing is reported as changed.
        QTest::newRow("favourite onto its own group's free space")
            << d << "mcp"
            << "@favorites" << false << d << d << ids("masks,custom_prompts,injected_prompts,eventbook");
    }
    void drops() {
        QFETCH(QStringList, stored);
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(bool, written);
        ShortcutBoard board(stored);
        bool changed = false;
        // The @ prefix marks a group in the target column; any other value is a tile id and goes
        // through dropOnTile.
        if (target == QLatin1String("@favorites"))
            changed = board.dropOnGroup(dragged, ShortcutBoard::Group::Favorites);
        else if (target == QLatin1String("@others")) changed = board.dropOnGroup(dragged, ShortcutBoard::Group::Others);
        else changed = board.dropOnTile(dragged, target);
        QCOMPARE(changed, written);
        QTEST(board.favorites(), "favorites");
        QTEST(board.shownFavorites(), "shown");
        QTEST(board.others(), "others");
    }

    void everyFavouriteMovedOut() {
        ShortcutBoard board({});
        // Loops over a separate list of the defaults, because the board's own favourites shrink
        // with each drop. Each of the five moves has to report a change, including the one that
        // empties the group.
        for (const QString &id : ids(kDefault)) QVERIFY(board.dropOnGroup(id, ShortcutBoard::Group::Others));
        QVERIFY(board.favorites().isEmpty());
        // An empty stored list gives the defaults at the next start.
        QCOMPARE(ShortcutBoard(board.favorites()).favorites(), ids(kDefault));
    }
};

KOVRA_TEST_MAIN(TestShortcutBoard)
#include "tst_shortcut_board.moc"
