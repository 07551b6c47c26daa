// Bubbles as a person uses them: the actions under the newest and older messages, Copy, the
// swipe to delete with its confirmation, the swipe to edit, the context menu, the simple forms,
// labels and badges, the action row scrolled into view, and a bubble reused for another message.

#include "Fakes.h"
#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatMessageModel.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/markdown/MarkdownView.h"
#include "widgets/markdown/ThinkWidget.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>
#include <memory>

namespace {
// Finds the delete confirmation by its object name among the visible top-level windows, or returns
// null, so that waitFor() can poll it until the dialog is up. The visibility check skips a dialog
// that was answered but still exists, which matters where one test opens two in a row.
QDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w);
            d && d->isVisible() && d->objectName() == QLatin1String("confirmDeleteDialog"))
            return d;
    }
    return nullptr;
}
// Drags from the middle of the bubble's ground.
void drag(ChatBubble *bubble, int dx) {
    // The events go to the surface, in its own coordinates. dx is the distance the pointer travels
    // across the row, to the right when positive.
    QWidget *target = bubble->bubbleSurface();
    const QPoint start = bubble->bubbleRect().center();
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    for (int i = 1; i <= 6; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        QTest::qWait(15);
        // Six equal steps: a dx of 400 gives 66, 133, 200, 266, 333 and 400.
        QPoint at = start + QPoint(dx * i / 6, 0);
        // The target moves with the drag: positions are corrected by its offset in the row.
        QWidget *moved = target;
        while (moved && !qobject_cast<SwipeRow *>(moved->parentWidget())) moved = moved->parentWidget();
        // moved is now the direct child of the SwipeRow that holds the target, or null when there
        // is no such row. If the row has already shifted it by 133 px and the pointer should be
        // 200 px from the start, the local position is only 67 px from it. Without this correction
        // the shift would be counted twice.
        if (moved) at -= QPoint(moved->x(), 0);
        QTest::mouseMove(target, at);
    }
    // Not a condition wait: held still before letting go, so the release is no fling.
    QTest::qWait(120);
    // The row has followed the last move, so the offset is read again. The release then lands at
    // the full dx as seen from the row.
    QWidget *moved = target;
    while (moved && !qobject_cast<SwipeRow *>(moved->parentWidget())) moved = moved->parentWidget();
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx - (moved ? moved->x() : 0), 0));
}
} // namespace

// Each test builds ChatBubbles from params(), places them in a fresh host window, drives them with
// mouse and hover events, and checks the bubble's accessors or the m_ members that the callbacks
// of params() fill. The bubbles are children of the host's window, so no test deletes one itself.
// The language and the cloud_chat_sync_enabled preference are global and outlive a bubble: init()
// sets English each time, and the tests that turn the preference on also set it back to false.
class TestChatBubble : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    // What the callbacks received, in call order. Edit, delete and speak get the whole message,
    // undo and backtrack only its id, and continue is merely counted. init() empties them, so a
    // test can compare sizes with absolute numbers.
    QList<Json> m_edited, m_deleted, m_spoken;
    QStringList m_undone;
    int m_continued = 0;

    // Builds the parameters of one message, with id "7", and derives the flags from its role. The
    // id is what the undo test expects back. With callbacks false the functions stay empty, which
    // makes a bubble with text read-only. The callbacks capture this, which is valid because
    // cleanup() destroys the window before the test object goes.
    ChatBubbleParams params(const QString &role, const QString &content, bool last = false, bool callbacks = true) {
        ChatBubbleParams p;
        p.message = Json{{"id", "7"},
                         {"role", fromQString(role)},
                         {"content", fromQString(content)},
                         {"timestamp", "2024-01-01T10:00:00.000"}};
        p.role = Json{{"name", "Alice"}, {"avatar", ""}};
        p.mask = Json{{"name", "Bob"}};
        p.isUser = role == QLatin1String("user");
        p.isSystem = role == QLatin1String("system");
        // A message that is not the user's and has no content yet counts as pending, so
        // params("assistant", "") gives the spinner.
        p.isPending = !p.isUser && content.isEmpty();
        p.isLastMessage = last;
        if (callbacks) {
            p.onEdit = [this](const Json &m) { m_edited << m; };
            p.onDelete = [this](const Json &m) { m_deleted << m; };
            p.onSpeak = [this](const Json &m) { m_spoken << m; };
            p.onUndoOrBacktrack = [this](const QString &id) { m_undone << id; };
            p.onContinue = [this] { ++m_continued; };
        }
        return p;
    }
    // No layout manages the bubble here, so it gets the height it asks for at the window's 600 px
    // before it is shown, and one round of events is run. Every bubble lies at the window's top
    // left corner, so a later one covers those made before it in the same test.
    ChatBubble *show(const ChatBubbleParams &p) {
        auto *b = new ChatBubble(p, m_host->window.get());
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        b->show();
        QApplication::processEvents();
        return b;
    }
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    // Runs once, ahead of the first init(), which already switches the language.
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    // Runs before every data row, not just once per test, so a row never sees the callbacks'
    // results or the language of the row before it. The window is exposed first, so that the
    // bubbles shown in it are really on screen.
    void init() {
        setLanguage("en");
        m_host = std::make_unique<WidgetTestHost>(QSize(600, 900), WidgetTestHost::Navigator::Without);
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
        m_edited.clear();
        m_deleted.clear();
        m_spoken.clear();
        m_undone.clear();
        m_continued = 0;
    }
    // A test that stopped early may leave its confirmation open. That is a top-level window of its
    // own, and openDialog() would find it in the next test, so dialogs are closed before the host
    // goes. The loop walks a copy of the widget list, so closing windows inside it is fine.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(w)) w->close();
        }
        m_host.reset();
    }

    // The captions are listed in the order of the row, because the test picks chips by position: 1
    // is Undo or Backtrack, 2 is Continue. Undo belongs to the newest reply and Backtrack to an
    // older one; a user's message offers Copy alone, even when it is the newest.
    void actions_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("last");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("newest reply") << "en"
                                      << "assistant" << true << QStringList{"Copy", "Undo", "Continue"};
        QTest::newRow("older reply") << "en"
                                     << "assistant" << false << QStringList{"Copy", "Backtrack", "Continue"};
        QTest::newRow("user") << "en"
                              << "user" << true << QStringList{"Copy"};
        QTest::newRow("newest reply, Chinese") << "zh"
                                               << "assistant" << true << QStringList{"复制", "撤销", "继续"};
        QTest::newRow("older reply, Chinese") << "zh"
                                              << "assistant" << false << QStringList{"复制", "回溯", "继续"};
    }
    void actions() {
        QFETCH(QString, language);
        QFETCH(QString, role);
        QFETCH(bool, last);
        QFETCH(QStringList, captions);
        setLanguage(language.toLatin1().constData());
        ChatBubble *b = show(params(role, QStringLiteral("Hello there"), last));
        QVERIFY(!b->isActionRowOpen());
        // bubbleRect() is in the surface's coordinates, so it serves directly as a click position.
        // Four pixels in from the corner is still on the bubble's ground.
        QTest::mouseClick(b->bubbleSurface(), Qt::LeftButton, {}, b->bubbleRect().topLeft() + QPoint(4, 4));
        QVERIFY(b->isActionRowOpen());
        QCOMPARE(b->actionCaptions(), captions);
        // The row grows to its 40 px over some time; its chips are clicked only when it has its
        // full height.
        QVERIFY(TestKit::waitFor([&] { return b->actionRow()->height() == 40; }));
        // False for a user's message, whose row holds Copy alone. For replies, Undo and Backtrack
        // both arrive in m_undone with the message's id.
        if (captions.size() > 1) {
            QTest::mouseClick(b->actionChip(captions[1]), Qt::LeftButton);
            QCOMPARE(m_undone, QStringList{QStringLiteral("7")});
            QVERIFY(b->isActionRowOpen()); // stays open
            QTest::mouseClick(b->actionChip(captions[2]), Qt::LeftButton);
            QCOMPARE(m_continued, 1);
            // Unlike Undo, Continue closes the row.
            QVERIFY(!b->isActionRowOpen());
        }
    }

    void copy_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en"
                            << "Copy to clipboard success";
        QTest::newRow("zh") << "zh"
                            << "已复制到剪贴板";
    }
    void copy() {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        setLanguage(language.toLatin1().constData());
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("**copy me**")));
        b->toggleActionRow();
        QVERIFY(TestKit::waitFor([&] { return b->actionRow()->height() == 40; }));
        // Copy is found as the first caption, not by its text, which changes with the language.
        QTest::mouseClick(b->actionChip(b->actionCaptions().first()), Qt::LeftButton);
        // The clipboard gets the Markdown source with its asterisks, not the text as rendered.
        QCOMPARE(TestKit::clipboard().text(), QStringLiteral("**copy me**"));
        QVERIFY(ToastUtils::host()->current());
        QCOMPARE(ToastUtils::host()->current()->message(), toast);
    }

    // Swipes the same bubble twice. No must leave the message alone and let the row slide back;
    // Yes must delete it exactly once. Both drags use the full 400 px.
    void swipeRightAsksBeforeDeleting() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("delete me")));
        QCOMPARE(b->form(), ChatBubble::Form::Swipeable);
        drag(b, 400);
        // Set inside the polling lambdas, where the assignment is also the condition: the wait
        // ends as soon as a dialog is found, and the pointer can then be used.
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = openDialog()); }));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Confirm Delete"));
        QVERIFY(dialog->findChildren<QLabel *>().size() >= 2);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmDeleteDialogNo")), Qt::LeftButton);
        // The row has to be back at rest before the next drag starts from the bubble's middle.
        QVERIFY(TestKit::waitFor([&] { return b->swipeRow()->isSettled(); }));
        QVERIFY(m_deleted.isEmpty());
        QVERIFY(!b->isActionRowOpen()); // a drag is no click

        drag(b, 400);
        QVERIFY(TestKit::waitFor([&] { return (dialog = openDialog()); }));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmDeleteDialogYes")), Qt::LeftButton);
        QVERIFY(TestKit::waitFor([&] { return m_deleted.size() == 1; }));
        // Not a condition wait: gives a second delete the chance to arrive; there must be none.
        QTest::qWait(100);
        QCOMPARE(m_deleted.size(), 1);
    }

    // An edit is not asked about: onEdit is called once for the whole gesture, no dialog appears,
    // and the row returns to rest without further input.
    void swipeLeftEditsAndSlidesBack() {
        ChatBubble *b = show(params(QStringLiteral("user"), QStringLiteral("edit me")));
        drag(b, -400);
        QVERIFY(TestKit::waitFor([&] { return b->swipeRow()->isSettled(); }));
        QCOMPARE(m_edited.size(), 1);
        QVERIFY(m_deleted.isEmpty());
        QVERIFY(!openDialog());
    }

    void contextMenuDeleteAsksTheSame() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("x"), true));
        QCOMPARE(b->contextMenuEntries(), (QStringList{"Copy", "Edit", "Delete", "Undo", "Continue"}));
        // The call has to return while the question is still open. If it ran a nested event loop
        // until the answer, the test would never reach the click on Yes. The dialog is found by
        // the same object name as after a swipe.
        b->triggerContextEntry(QStringLiteral("Delete"));
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = openDialog()); }));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmDeleteDialogYes")), Qt::LeftButton);
        QVERIFY(TestKit::waitFor([&] { return m_deleted.size() == 1; }));
    }

    // Goes through the forms a bubble can take: Simple for a pending reply (spinner) and for a
    // system note (text), Swipeable once a reply has content and callbacks, and Plain when it has
    // no callbacks.
    void simpleForms() {
        ChatBubble *pending = show(params(QStringLiteral("assistant"), QString()));
        QCOMPARE(pending->form(), ChatBubble::Form::Simple);
        QVERIFY(pending->showsSpinner());
        QVERIFY(!pending->hasNameLabel());
        QVERIFY(!pending->swipeRow());
        // A pending bubble has no actions, so the toggle has no effect.
        pending->toggleActionRow();
        QVERIFY(!pending->isActionRowOpen());
        ChatBubble *system = show(params(QStringLiteral("system"), QStringLiteral("note")));
        QCOMPARE(system->form(), ChatBubble::Form::Simple);
        QVERIFY(system->text());
        // The note is an ordinary MarkdownBubbleText, although the form is the same one that shows
        // the spinner.
        QCOMPARE(system->text()->content(), QStringLiteral("note"));
        // The first chunk turns the spinner into the normal form.
        pending->setParams(params(QStringLiteral("assistant"), QStringLiteral("Hi")));
        QCOMPARE(pending->form(), ChatBubble::Form::Swipeable);
        QCOMPARE(pending->text()->content(), QStringLiteral("Hi"));
        // Without callbacks: read-only.
        ChatBubble *readOnly = show(params(QStringLiteral("assistant"), QStringLiteral("r"), false, false));
        QCOMPARE(readOnly->form(), ChatBubble::Form::Plain);
        readOnly->toggleActionRow();
        // Reading actions survive without callbacks; Undo and Continue would have nothing to call.
        QCOMPARE(readOnly->actionCaptions(), QStringList{QStringLiteral("Copy")});
    }

    void labelsAndBadges() {
        // The synced badge needs both this preference and the message's is_synced. The last check
        // of the test shows the same parameters again with the preference off and expects no
        // badge.
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);
        auto p = params(QStringLiteral("assistant"), QStringLiteral("x"));
        p.message["is_synced"] = 1;
        p.api = Json{{"speechModel", "tts-1"}};
        p.role["language_params"] = "en";
        ChatBubble *role = show(p);
        QCOMPARE(role->nameLabelText(), QStringLiteral("Alice"));
        QVERIFY(role->hasVoiceBadge());
        QVERIFY(role->hasSyncedBadge());
        // The tag lies over the ground's top edge: a click there speaks and opens no actions.
        const QRect tag = role->nameLabelRect();
        // QRect::bottom() is the last row inside the rectangle, so bottom() - 1 is still on the
        // tag, while the bottom() + 2 used below is the second row under it, on the ground.
        QTest::mouseClick(role->bubbleSurface(), Qt::LeftButton, {}, QPoint(tag.center().x(), tag.bottom() - 1));
        QCOMPARE(m_spoken.size(), 1);
        QVERIFY(!role->isActionRowOpen());
        QTest::mouseClick(role->bubbleSurface(), Qt::LeftButton, {}, QPoint(tag.center().x(), tag.bottom() + 2));
        QCOMPARE(m_spoken.size(), 1);
        QVERIFY(role->isActionRowOpen());
        auto u = params(QStringLiteral("user"), QStringLiteral("x"));
        // The user_mask stored in the message goes before the current mask's name: this bubble
        // shows Masked, the next one, without the key, shows Bob.
        u.message["user_mask"] = "Masked";
        QCOMPARE(show(u)->nameLabelText(), QStringLiteral("Masked"));
        QCOMPARE(show(params(QStringLiteral("user"), QStringLiteral("x")))->nameLabelText(), QStringLiteral("Bob"));
        auto noName = params(QStringLiteral("assistant"), QStringLiteral("x"));
        noName.showRoleName = false;
        ChatBubble *bare = show(noName);
        QVERIFY(!bare->hasNameLabel());
        QCOMPARE(bare->bubbleRect().y(), 8); // no top margin
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), false);
        QVERIFY(!show(p)->hasSyncedBadge());
    }

    // The name tag lays out name, badges and 4 px gaps between them in its margins (8 px
    // beside a name, 4 px above and below); a badge that goes leaves no gap.
    void nameTagLayout_data() {
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("synced");
        QTest::newRow("name") << false << false;
        QTest::newRow("name, voice") << true << false;
        QTest::newRow("name, synced") << false << true;
        QTest::newRow("name, voice, synced") << true << true;
    }
    // Measures the tag twice: first by arithmetic on its rectangle, then by looking for ink column
    // by column in a rendering of it, so a badge drawn in the wrong place fails even when the
    // total width is right.
    void nameTagLayout() {
        QFETCH(bool, voice);
        QFETCH(bool, synced);
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);
        auto full = params(QStringLiteral("assistant"), QStringLiteral("x"));
        full.message["is_synced"] = 1;
        full.api = Json{{"speechModel", "tts-1"}};
        full.role["language_params"] = "en";
        auto p = full;
        if (!synced) p.message.erase("is_synced");
        // Taking away the api record, and with it speechModel, is enough to lose the voice badge,
        // though the role keeps its language_params.
        if (!voice) p.api = Json::object();
        // Shown with every badge first, then with the ones asked for (the same tag).
        ChatBubble *b = show(full);
        b->setParams(p);
        QApplication::processEvents();
        // Reset before the first check, so that a failed comparison below cannot leave it on for
        // later tests. The bubble is expected to keep the badges it was given in setParams().
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), false);
        QCOMPARE(b->hasVoiceBadge(), voice);
        QCOMPARE(b->hasSyncedBadge(), synced);
        const QRect tag = b->nameLabelRect();
        const QFontMetrics fm(b->nameLabelFont());
        QVERIFY(b->nameLabelFont().bold());
        const int nameW = fm.horizontalAdvance(QStringLiteral("Alice"));
        // The voice badge is 12 px wide and the synced badge 8, each with a 4 px gap before it.
        // Voice alone adds 16, synced alone 12, and both add 12 + 8 + 4 + 4 = 28.
        const int badges = (voice ? 12 : 0) + (synced ? 8 : 0) + (voice || synced ? 4 : 0) + (voice && synced ? 4 : 0);
        QCOMPARE(tag.width(), 8 + nameW + badges + 8);
        // The taller of the name's font and the badge decides: a font height of 15 with a 12 px
        // badge gives 4 + 15 + 4 = 23.
        QCOMPARE(tag.height(), 4 + std::max(fm.height(), voice ? 12 : 8) + 4);
        // The last four rows of the tag, bottom() - 3 to bottom(), lie on the ground; the rest
        // stands above it.
        QCOMPARE(tag.bottom() - 3, b->bubbleRect().top()); // over the ground's top edge
        // What is drawn where: ink in the name's and each badge's column, ground in the gaps.
        QImage shot(tag.size(), QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        // The region limits the rendering to the tag and puts its top left corner at 0,0 of the
        // image. Empty RenderFlags leave out child widgets and the window background, so the image
        // holds only what the surface paints itself.
        b->bubbleSurface()->render(&shot, QPoint(), QRegion(tag), QWidget::RenderFlags());
        const QRgb ground = shot.pixel(4, shot.height() / 2); // the left margin
        // Looks at the columns from up to but not including to, and skips the 4 px margins at top
        // and bottom. Any pixel that differs from the tag's plain fill counts as ink.
        auto inked = [&](int from, int to) {
            for (int x = from; x < to; ++x)
                for (int y = 4; y < shot.height() - 4; ++y)
                    if (shot.pixel(x, y) != ground) return true;
            return false;
        };
        QVERIFY(inked(8, 8 + nameW));
        // x walks along the expected layout. With a 30 px name and both badges it goes from 38
        // over the gap to 42, over the voice badge to 54, the gap to 58 and the synced badge to
        // 66, which is the tag's width of 74 less the right margin.
        int x = 8 + nameW;
        if (voice || synced) {
            QVERIFY2(!inked(x, x + 4), "gap after the name");
            x += 4;
        }
        if (voice) {
            QVERIFY2(inked(x, x + 12), "voice badge");
            x += 12;
            if (synced) {
                QVERIFY2(!inked(x, x + 4), "gap between the badges");
                x += 4;
            }
        }
        if (synced) {
            QVERIFY2(inked(x, x + 8), "synced badge");
            x += 8;
        }
        QCOMPARE(x, tag.width() - 8);
        QVERIFY2(!inked(x, x + 4), "right margin");
    }

    // The tag paints inside its rectangle: beside its square corner (a user's tag ends at the
    // ground's right edge) and under it (a reply's tag starts inside the ground) only what is
    // there without it.
    void nameTagStaysInItsRect_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("user") << "user";
        QTest::newRow("reply") << "assistant";
    }
    void nameTagStaysInItsRect() {
        QFETCH(QString, role);
        ChatBubble *b = show(params(role, QStringLiteral("A reply of some length to sit under the tag.")));
        const QRect tag = b->nameLabelRect(), box = b->bubbleRect();
        QVERIFY(!tag.isEmpty());
        // Two extra pixels on each side bring the tag's neighbouring columns and the row under it
        // into the image.
        const QRect area = tag.adjusted(-2, -2, 2, 2);
        QImage shot(area.size(), QImage::Format_ARGB32);
        shot.fill(Qt::transparent);
        b->bubbleSurface()->render(&shot, QPoint(), QRegion(area), QWidget::RenderFlags());
        // Takes surface coordinates, like tag and box, and shifts them into the image.
        auto at = [&](int x, int y) { return shot.pixel(x - area.left(), y - area.top()); };
        // Only the rows above the ground are checked. There the tag is the only thing painted, so
        // the columns on either side must be fully transparent; further down the ground may fill
        // them itself.
        for (int y = tag.top(); y < box.top(); ++y) {
            QCOMPARE(qAlpha(at(tag.left() - 1, y)), 0);
            QCOMPARE(qAlpha(at(tag.right() + 1, y)), 0);
        }
        if (role == QLatin1String("assistant")) {
            // The row under the tag is the ground's, as beside the tag.
            QImage ground(1, 1, QImage::Format_ARGB32);
            ground.fill(Qt::transparent);
            // The reference is one pixel of the ground in the same row, at the middle of the
            // bubble. The check below makes sure the point really lies on the ground.
            const QPoint beside(box.center().x(), tag.bottom() + 1);
            QVERIFY(!tag.contains(beside) && box.contains(beside));
            b->bubbleSurface()->render(&ground, QPoint(), QRegion(QRect(beside, QSize(1, 1))), QWidget::RenderFlags());
            // The first eight columns cover the area under the tag's left corner, where paint
            // running out of its rectangle would show against the plain ground.
            for (int x = tag.left(); x < tag.left() + 8; ++x) QCOMPARE(at(x, tag.bottom() + 1), ground.pixel(0, 0));
        }
    }

    void hoverButtons() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("x")));
        // If the real pointer happens to be over the window, the buttons may already be there. The
        // Leave makes the test start without them wherever the pointer is.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(b->bubbleSurface(), &leave);
        QVERIFY(b->hoverButtons().isEmpty());
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(b->bubbleSurface(), &enter);
        QCOMPARE(b->hoverButtons().size(), 2);
        // The first button is Edit, as the entry in m_edited shows.
        QTest::mouseClick(b->hoverButtons().first(), Qt::LeftButton);
        QCOMPARE(m_edited.size(), 1);
    }

    // Edit and Delete lie inside the bubble's row at every width, whole: beside a bubble that
    // leaves them room on its free side, else on its name tag's line (a long reply at the
    // window's first width).
    void hoverBarInsideTheRow_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("longText");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("beside");
        // For each language and role there are three widths with a long text, where the buttons do
        // not fit beside the bubble, and one short text at 400 px, where they must: 2 × 2 × 4 = 16
        // rows.
        for (const char *language : {"en", "zh"})
            for (const char *role : {"assistant", "user"}) {
                for (int width : {400, 260, 700})
                    QTest::addRow("%s, %s, long, %d", language, role, width)
                        << language << role << true << width << false;
                QTest::addRow("%s, %s, short, 400", language, role) << language << role << false << 400 << true;
            }
    }
    void hoverBarInsideTheRow() {
        QFETCH(QString, language);
        QFETCH(QString, role);
        QFETCH(bool, longText);
        QFETCH(int, width);
        QFETCH(bool, beside);
        setLanguage(language.toLatin1().constData());
        const QString text = longText ? QStringLiteral("The road winds past the mill and over the hill to the inn, "
                                                       "where the lanterns burn all night and the soup is warm. ")
                                            .repeated(3)
                                      : QStringLiteral("Hi");
        // Built by hand because show() always uses 600 px. The Enter is followed by a flush so
        // that the buttons have their final places when they are measured.
        auto *b = new ChatBubble(params(role, text), m_host->window.get());
        b->setGeometry(0, 0, width, b->heightForWidth(width));
        b->show();
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(b->bubbleSurface(), &enter);
        QVERIFY(TestKit::flushEvents());
        const QList<QWidget *> buttons = b->hoverButtons();
        QCOMPARE(buttons.size(), 2);
        QWidget *surface = b->bubbleSurface();
        const QRect row = surface->rect();
        const QRect box = b->bubbleRect();
        QRect bar;
        for (QWidget *button : buttons) {
            // Mapped to the surface, so that the buttons can be compared with the row, the ground
            // and the tag, which are all in its coordinates.
            const QRect at(button->mapTo(surface, QPoint(0, 0)), button->size());
            QVERIFY2(row.contains(at), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 in a row %6 px wide")
                                                      .arg(qobject_cast<QToolButton *>(button)->text())
                                                      .arg(at.x())
                                                      .arg(at.y())
                                                      .arg(at.width())
                                                      .arg(at.height())
                                                      .arg(row.width())));
            // Whole: as wide as its icon and caption need.
            QCOMPARE(at.width(), button->sizeHint().width());
            // Uniting with the null rectangle that bar starts as gives the other one, so after the
            // loop bar spans both buttons.
            bar |= at;
        }
        // A long text at 260 px enters neither branch: there the buttons must only lie inside the
        // row, have their full width and keep off the name tag.
        if (beside) {
            QVERIFY(!bar.intersects(box));
        } else if (width >= 400) {
            // By a long reply on its name tag's line, over none of its text.
            const auto *shown = b->findChild<MarkdownBubbleText *>();
            QVERIFY(shown);
            const QRect textAt(shown->mapTo(surface, QPoint(0, 0)), shown->size());
            // The bar starts above the ground's top edge and ends before the text's first row.
            QVERIFY2(bar.bottom() < textAt.top() && bar.top() < box.top(),
                     qPrintable(QStringLiteral("bar %1..%2, text from %3, bubble from %4")
                                    .arg(bar.top())
                                    .arg(bar.bottom())
                                    .arg(textAt.top())
                                    .arg(box.top())));
        }
        // Never over the name tag.
        QVERIFY(!bar.intersects(b->nameLabelRect()));
    }

    // Whatever the name tag holds (a name, the voice badge, the synced badge, a long name) and
    // at every width that leaves room for it, Edit and Delete lie over none of a long reply's
    // text and none of its tag, and inside the row.
    void hoverBarClearOfTextAndTag_data() {
        // Each language has five tag contents at three widths, plus the long name at 400 px only:
        // 2 × (5 × 3 + 1) = 32 rows. An empty name stands for a tag with the voice badge alone.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("voice");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<int>("width");
        for (const char *language : {"en", "zh"}) {
            for (int width : {400, 330, 260}) {
                QTest::addRow("%s, reply, name, %d", language, width) << language << "assistant"
                                                                      << "Seraphina" << false << false << width;
                QTest::addRow("%s, reply, name and voice, %d", language, width) << language << "assistant"
                                                                                << "Seraphina" << true << false << width;
                QTest::addRow("%s, reply, name, voice and synced, %d", language, width)
                    << language << "assistant"
                    << "Seraphina" << true << true << width;
                QTest::addRow("%s, reply, voice alone, %d", language, width) << language << "assistant"
                                                                             << "" << true << false << width;
                QTest::addRow("%s, own, mask name, %d", language, width) << language << "user"
                                                                         << "Traveller" << false << true << width;
            }
            QTest::addRow("%s, reply, long name and voice, 400", language)
                << language << "assistant"
                << "Lyra Valerian of the Silver" << true << false << 400;
        }
    }
    void hoverBarClearOfTextAndTag() {
        QFETCH(QString, language);
        QFETCH(QString, role);
        QFETCH(QString, name);
        QFETCH(bool, voice);
        QFETCH(bool, synced);
        QFETCH(int, width);
        setLanguage(language.toLatin1().constData());
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), synced);
        ChatBubbleParams p = params(role, QStringLiteral("The road winds past the mill and over the hill to the inn, "
                                                         "where the lanterns burn all night and the soup is warm. ")
                                              .repeated(3));
        p.message["is_synced"] = synced;
        // An empty name switches the role's name off instead of showing an empty one. The name
        // goes into both role and mask, so the same rows serve replies and the user's own
        // messages.
        p.showRoleName = !name.isEmpty();
        p.role = Json{{"name", fromQString(name)}, {"avatar", ""}};
        p.mask = Json{{"name", fromQString(name)}};
        if (voice) {
            p.api = Json{{"speechModel", "tts-1"}};
            p.role["language_params"] = "voice=alloy";
        }
        auto *b = new ChatBubble(p, m_host->window.get());
        b->setGeometry(0, 0, width, b->heightForWidth(width));
        b->show();
        QVERIFY(TestKit::flushEvents());
        QCOMPARE(b->hasVoiceBadge(), voice && role == QLatin1String("assistant"));
        QCOMPARE(b->hasSyncedBadge(), synced);
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(b->bubbleSurface(), &enter);
        QVERIFY(TestKit::flushEvents());
        QWidget *surface = b->bubbleSurface();
        const QRect tag = b->nameLabelRect();
        // The tag exists even without a name, as long as it has a badge to hold.
        QVERIFY(tag.isValid());
        const QRect text(b->text()->mapTo(surface, QPoint(0, 0)), b->text()->size());
        const QList<QWidget *> buttons = b->hoverButtons();
        QCOMPARE(buttons.size(), 2);
        for (QWidget *button : buttons) {
            const QRect at(button->mapTo(surface, QPoint(0, 0)), button->size());
            // Put together before the checks, so that whichever fails reports the button, the tag
            // and the text at once.
            const QString seen = QStringLiteral("%1 at %2,%3 %4x%5; tag %6,%7 %8x%9; text from %10,%11")
                                     .arg(qobject_cast<QToolButton *>(button)->text())
                                     .arg(at.x())
                                     .arg(at.y())
                                     .arg(at.width())
                                     .arg(at.height())
                                     .arg(tag.x())
                                     .arg(tag.y())
                                     .arg(tag.width())
                                     .arg(tag.height())
                                     .arg(text.x())
                                     .arg(text.y());
            QVERIFY2(!at.intersects(text), qPrintable(seen + QStringLiteral(": over the text")));
            QVERIFY2(!at.intersects(tag), qPrintable(seen + QStringLiteral(": over the tag")));
            QVERIFY2(surface->rect().contains(at), qPrintable(seen + QStringLiteral(": outside the row")));
            // A button squeezed to fit would pass the overlap checks, so its width must still be
            // what it asks for.
            QCOMPARE(at.width(), button->sizeHint().width());
        }
        // Named also when they show their icons alone.
        for (QWidget *button : buttons) QCOMPARE(button->toolTip(), qobject_cast<QToolButton *>(button)->text());
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), false);
    }

    // A tall message in a scrolled list, its name tag out of sight: Edit and Delete show in
    // the part of the bubble in sight, and stay there while the list scrolls under the pointer.
    void hoverBarInSightOfATallBubble_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("role");
        for (const char *language : {"en", "zh"})
            for (const char *role : {"assistant", "user"}) QTest::addRow("%s, %s", language, role) << language << role;
    }
    void hoverBarInSightOfATallBubble() {
        QFETCH(QString, language);
        QFETCH(QString, role);
        setLanguage(language.toLatin1().constData());
        // A local object, so it is destroyed at the end of the test, before cleanup() resets the
        // host that is its parent. setWidget() makes the bubble its child, and the bubble goes
        // with it.
        QScrollArea area(m_host->window.get());
        area.setGeometry(0, 0, 420, 300);
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // About 2,000 characters.
        auto *b = new ChatBubble(params(role, QStringLiteral("The road winds past the mill and over the hill to the "
                                                             "inn, where the lanterns burn all night. ")
                                                  .repeated(24)));
        area.setWidget(b);
        // A scroll area does not resize its widget unless told to, so the bubble keeps this size:
        // 400 px wide and as tall as its text needs.
        b->setGeometry(0, 0, 400, b->heightForWidth(400));
        area.show();
        QVERIFY(TestKit::flushEvents());
        // More than one and a half views tall, which leaves room to scroll the name tag out of
        // sight and to stop at clearly different parts of the bubble.
        QVERIFY(b->height() > 3 * area.viewport()->height() / 2);
        QWidget *surface = b->bubbleSurface();
        const auto check = [&](const char *when) {
            // The visible part in the surface's coordinates, worked out anew on each call because
            // scrolling moves the surface under the viewport. A button must lie in it and on the
            // bubble's ground as well.
            const QRect view(surface->mapFrom(area.viewport(), QPoint(0, 0)), area.viewport()->size());
            const QList<QWidget *> buttons = b->hoverButtons();
            QCOMPARE(buttons.size(), 2);
            for (QWidget *button : buttons) {
                const QRect at(button->mapTo(surface, QPoint(0, 0)), button->size());
                QVERIFY2(view.contains(at) && b->bubbleRect().contains(at),
                         qPrintable(QStringLiteral("%1: %2 at %3,%4 %5x%6, the list shows %7..%8 of the row, the "
                                                   "bubble is %9..%10")
                                        .arg(QLatin1String(when), qobject_cast<QToolButton *>(button)->text())
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(at.width())
                                        .arg(at.height())
                                        .arg(view.top())
                                        .arg(view.bottom())
                                        .arg(b->bubbleRect().top())
                                        .arg(b->bubbleRect().bottom())));
            }
        };
        area.verticalScrollBar()->setValue(b->height() / 3);
        // The precondition of the test: at a third of the way down nothing of the name tag is in
        // sight, so the buttons cannot be on its line.
        QVERIFY(!area.viewport()->rect().intersects(
            QRect(surface->mapTo(area.viewport(), b->nameLabelRect().topLeft()), b->nameLabelRect().size())));
        // Sent only once. The later checks expect the buttons to follow the scrolling without
        // another Enter.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(surface, &enter);
        QVERIFY(TestKit::flushEvents());
        check("hovered");
        // A failed check inside the lambda returns from the lambda alone, so the test has to stop
        // here itself.
        if (QTest::currentTestFailed()) return;
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QVERIFY(TestKit::flushEvents());
        check("scrolled down");
        if (QTest::currentTestFailed()) return;
        // Just far enough to leave the tag above the view again, this time near the top of the
        // bubble.
        area.verticalScrollBar()->setValue(b->nameLabelRect().bottom() + 20);
        QVERIFY(TestKit::flushEvents());
        check("scrolled up");
        if (QTest::currentTestFailed()) return;
        // After all the scrolling the button must still work for this message.
        QTest::mouseClick(b->hoverButtons().first(), Qt::LeftButton);
        QCOMPARE(m_edited.size(), 1);
    }

    // A new bubble lays its text out only at the width its owner gives it: before that, at
    // Qt's default width of a new widget, the text would take a line per word.
    void textLaidOutOnlyAtTheGivenWidth_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("callbacks");
        QTest::newRow("reply, swipeable") << "assistant" << true;
        QTest::newRow("user, swipeable") << "user" << true;
        QTest::newRow("reply, plain") << "assistant" << false;
    }
    void textLaidOutOnlyAtTheGivenWidth() {
        QFETCH(QString, role);
        QFETCH(bool, callbacks);
        const QString text = QStringLiteral("A reply long enough to wrap at any narrow width, %1.").arg(role);
        // show() is not used, because it would set the width at once, and the state before that is
        // what the next checks look at.
        auto *b = new ChatBubble(params(role, text, false, callbacks), m_host->window.get());
        // value(0) gives null for an empty list, which the check below turns into a failure
        // instead of a crash.
        auto *view = qobject_cast<MarkdownView *>(b->text()->segmentWidgets().value(0));
        QVERIFY(view);
        // QTextDocument reports -1 as long as no text width has been set.
        QCOMPARE(view->document()->textWidth(), -1.0); // not laid out yet
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        b->show();
        QApplication::processEvents();
        QCOMPARE(view->width(), b->text()->width());
        // Well above the 100 px of a new child widget, so the layout was made at the bubble's real
        // width. The height given before the layout must also still be what heightForWidth()
        // answers after it.
        QVERIFY(view->document()->textWidth() > 300);
        QCOMPARE(b->height(), b->heightForWidth(600));
    }

    // The user's own text keeps its line breaks as typed; a reply is Markdown, where a single
    // line break joins the lines of a paragraph.
    void userLineBreaksKept_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("shown");
        // (A paragraph is a block of its own: one line feed in the document's plain text.)
        QTest::newRow("user") << "user" << QStringLiteral("first line\nsecond line\nnew paragraph");
        QTest::newRow("reply") << "assistant" << QStringLiteral("first line second line\nnew paragraph");
    }
    void userLineBreaksKept() {
        QFETCH(QString, role);
        QFETCH(QString, shown);
        auto *b = new ChatBubble(params(role, QStringLiteral("first line\nsecond line\n\nnew paragraph")),
                                 m_host->window.get());
        // Read straight after construction: the document already holds its text, though the bubble
        // was never sized or shown.
        auto *view = qobject_cast<MarkdownView *>(b->text()->segmentWidgets().value(0));
        QVERIFY(view);
        QCOMPARE(view->document()->toPlainText(), shown);
    }

    void lastRowScrollsIntoView() {
        // Declared before the list, so that the list is destroyed first and never outlives its
        // model.
        ChatMessageModel model;
        ChatMessageList list(m_host->window.get());
        list.setModel(&model);
        list.setGeometry(0, 0, 600, 500);
        list.show();
        std::vector<Json> window;
        // Ids 0 to 11, even ones from the user and odd ones replies, so the newest message, 11, is
        // a reply. Together they are taller than the 500 px list, which can therefore scroll.
        for (int i = 0; i < 12; ++i)
            window.push_back(Json{{"id", std::to_string(i)},
                                  {"role", i % 2 ? "assistant" : "user"},
                                  {"content", "message " + std::to_string(i) + "\n\nwith two lines"}});
        model.setWindow(std::move(window));
        ChatMessageListData data;
        data.onEdit = [](const Json &) {};
        data.onDelete = [](const Json &) {};
        data.onUndoOrBacktrack = [](const QString &) {};
        list.setData(std::move(data));
        // The rows above the view are built and measured in the turns after the first frame.
        QVERIFY(TestKit::waitFor([&] { return list.builtRowCount() == list.rowCount(); }));
        list.scrollToEnd();
        ChatBubble *last = list.bubbleAt(11);
        QVERIFY(last);
        // scrollToEnd() has brought the list to its end for the closed row. Opening the row makes
        // the content taller, so a larger offset is the only way to show all of it.
        const int before = list.scrollOffset();
        QElapsedTimer sinceToggle;
        sinceToggle.start();
        last->toggleActionRow();
        QCOMPARE(list.scrollOffset(), before); // not at once
        // Not a condition wait: the scroll waits 320 ms for the row to open. 200 ms in it has not
        // begun; checked only while that delay has not run out, which a busy machine may overrun
        // (the timer may fire 5 % early).
        QTest::qWait(200);
        if (sinceToggle.elapsed() < 290) QCOMPARE(list.scrollOffset(), before);
        // While it is still growing the row counts as fully visible: the wait is for the scroll.
        QVERIFY(TestKit::waitFor([&] { return list.scrollOffset() > before && last->isActionRowFullyVisible(); }));
        QVERIFY(list.scrollOffset() > before);
    }

    // A bubble made over for another message (a list reuses the bubbles that leave its window)
    // looks as a new bubble of that message would, whatever the reader did with the first one.
    void recycledBubbleShowsAsANewOne_data() {
        // action is what the reader does to the first message before the reuse: open its think
        // block, its action row or its hover buttons, show the text in full, or nothing. Each is
        // state that must not carry over into the second message.
        QTest::addColumn<QString>("fromRole");
        QTest::addColumn<QString>("fromText");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("toRole");
        QTest::addColumn<QString>("toText");
        QTest::addColumn<bool>("callbacks"); // of the second message (the first has them)
        const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n");
        QTest::newRow("reply to reply") << "assistant" << table << ""
                                        << "assistant"
                                        << "Short." << true;
        QTest::newRow("reply to user") << "assistant"
                                       << "A reply."
                                       << ""
                                       << "user" << table << true;
        QTest::newRow("open think to think") << "assistant"
                                             << "<think>first</think>Answer"
                                             << "think"
                                             << "assistant"
                                             << "<think>second</think>Other" << true;
        QTest::newRow("open row") << "assistant"
                                  << "Row opened."
                                  << "row"
                                  << "assistant"
                                  << "Another." << true;
        QTest::newRow("hovered") << "user"
                                 << "Hovered."
                                 << "hover"
                                 << "user"
                                 << "Next." << true;
        // The new text starts with the old one, just as a growing reply does, but it belongs to
        // another message and must not be treated as a continuation.
        QTest::newRow("text growing from the old") << "assistant"
                                                   << "OK"
                                                   << ""
                                                   << "assistant"
                                                   << "OK, and more." << true;
        // long and longer are placeholders that the test replaces with generated texts. The first
        // is expanded to its full length; the second must come up shortened again although it
        // begins with the same text.
        QTest::newRow("shown in full to longer") << "assistant"
                                                 << "long"
                                                 << "more"
                                                 << "assistant"
                                                 << "longer" << true;
        QTest::newRow("system to reply") << "system"
                                         << "System note."
                                         << ""
                                         << "assistant" << table << true;
        QTest::newRow("swipeable to plain") << "assistant"
                                            << "Swipeable."
                                            << ""
                                            << "assistant"
                                            << "Plain." << false;
    }
    void recycledBubbleShowsAsANewOne() {
        QFETCH(QString, fromRole);
        QFETCH(QString, fromText);
        QFETCH(QString, action);
        QFETCH(QString, toRole);
        QFETCH(QString, toText);
        QFETCH(bool, callbacks);
        // Bodies past the part rendered at once ("Show more").
        QString body;
        while (body.size() < MarkdownView::kRenderChunk + 5000) body += QStringLiteral("A sentence of a long reply. ");
        // body is at least 5000 characters longer than MarkdownView::kRenderChunk, so a view does
        // not render it all at once and showMore() has something to do.
        if (fromText == QLatin1String("long")) fromText = body;
        if (toText == QLatin1String("longer")) toText = body + QStringLiteral("And a last one.");
        ChatBubble *b = show(params(fromRole, fromText));
        if (action == QLatin1String("think")) {
            auto *think = qobject_cast<ThinkWidget *>(b->text()->segmentWidgets().value(0));
            QVERIFY(think);
            think->setExpanded(true);
        } else if (action == QLatin1String("row")) {
            // The closed height is taken first, so the wait can tell when the row's full 40 px
            // have been added. The reuse then starts from a completely open row.
            const int closed = b->heightForWidth(600);
            b->toggleActionRow();
            QVERIFY(b->isActionRowOpen());
            QVERIFY(TestKit::waitFor([&] { return b->heightForWidth(600) >= closed + 40; }));
        } else if (action == QLatin1String("hover")) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(b->bubbleSurface(), &enter);
            QCOMPARE(b->hoverButtons().size(), 2);
        } else if (action == QLatin1String("more")) {
            auto *view = qobject_cast<MarkdownView *>(b->text()->segmentWidgets().value(0));
            QVERIFY(view && view->isTruncated());
            view->showMore();
            QVERIFY(!view->isTruncated());
        }
        QApplication::processEvents();
        b->hide();
        const ChatBubbleParams to = params(toRole, toText, false, callbacks);
        // The open row and the hover buttons must be gone as soon as recycle() returns, without
        // waiting for events or an animation.
        QVERIFY(b->recycle(to));
        QVERIFY(!b->isActionRowOpen());
        QVERIFY(b->hoverButtons().isEmpty());
        b->setGeometry(0, 0, 600, b->heightForWidth(600));
        b->show();
        // The reference: a new bubble built from the same parameters, with the size that the
        // reused one was just given.
        ChatBubble *fresh = show(to);
        QVERIFY(TestKit::flushEvents());
        // Whichever the pointer is over shows its hover buttons: compared without.
        for (ChatBubble *bubble : {b, fresh}) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(bubble->bubbleSurface(), &leave);
        }
        QCOMPARE(b->form(), fresh->form());
        QCOMPARE(b->height(), fresh->height());
        QCOMPARE(b->text()->segmentWidgets().size(), fresh->text()->segmentWidgets().size());
        for (int i = 0; i < fresh->text()->segmentWidgets().size(); ++i) {
            QWidget *mine = b->text()->segmentWidgets()[i];
            QWidget *theirs = fresh->text()->segmentWidgets()[i];
            // Checked segment by segment before the pictures, so that a difference in the think
            // block or in the rendered length is reported as such and not merely as unequal
            // images.
            if (auto *think = qobject_cast<ThinkWidget *>(mine))
                QCOMPARE(think->isExpanded(), qobject_cast<ThinkWidget *>(theirs)->isExpanded());
            if (auto *view = qobject_cast<MarkdownView *>(mine)) {
                QCOMPARE(view->renderedMarkdown(), qobject_cast<MarkdownView *>(theirs)->renderedMarkdown());
                QCOMPARE(view->isTruncated(), qobject_cast<MarkdownView *>(theirs)->isTruncated());
            }
        }
        // grab() renders each bubble by itself, so it does not matter that the new one covers the
        // reused one in the window.
        const QImage a = b->grab().toImage(), c = fresh->grab().toImage();
        QCOMPARE(a, c);
    }

    // A deletion asked for in a bubble that shows another message by the answer deletes the
    // message it was asked for.
    void deleteAnsweredAfterReuseDeletesTheAskedMessage() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("First.")));
        // A copy, because recycle() below replaces the parameters inside the bubble.
        const Json asked = b->params().message;
        b->triggerContextEntry(QStringLiteral("Delete"));
        QDialog *dialog = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (dialog = openDialog()); }));
        ChatBubbleParams other = params(QStringLiteral("assistant"), QStringLiteral("Second."));
        other.message["id"] = "8";
        // The reuse is accepted while the question is still open. The answer comes afterwards,
        // when the bubble already shows message 8, and must still delete message 7.
        QVERIFY(b->recycle(other));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmDeleteDialogYes")), Qt::LeftButton);
        QVERIFY(TestKit::waitFor([&] { return m_deleted.size() == 1; }));
        QVERIFY(m_deleted.first() == asked);
    }

    // A simple bubble given another message shows and measures the new text at once, before
    // the old one's deferred deletion has run.
    void simpleBubbleShowsItsNewTextAtOnce() {
        ChatBubble *b = show(params(QStringLiteral("system"), QStringLiteral("First note.")));
        // Stays usable up to the check of isHidden(), because no events run in between and the
        // deletion is deferred. After an event loop turn the pointer may dangle.
        MarkdownBubbleText *before = b->text();
        QVERIFY(b->recycle(params(QStringLiteral("system"), QStringLiteral("A second, much longer system note."))));
        QCOMPARE(b->text()->content(), QStringLiteral("A second, much longer system note."));
        QVERIFY(b->text() != before);
        QVERIFY(before->isHidden());
        // With 10000 px on offer the text wraps nowhere, so this is its natural width. The ground
        // must have grown to it from the width of the shorter first note.
        QVERIFY(b->bubbleRect().width() >= b->text()->preferredWidth(10000));
        // Reuse for a pending reply goes the other way: the text goes and the spinner comes, again
        // without events in between.
        QVERIFY(b->recycle(params(QStringLiteral("assistant"), QString())));
        QVERIFY(b->showsSpinner());
        QVERIFY(!b->text());
    }

    // A bubble in the middle of a swipe is not reused.
    void swipedBubbleIsNotRecycled() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("Swiped.")));
        QTest::mousePress(b->bubbleSurface(), Qt::LeftButton, {}, b->bubbleRect().center());
        // The button is still down and the pointer 60 px to the right, which is enough for the row
        // to take it as a drag.
        QTest::mouseMove(b->bubbleSurface(), b->bubbleRect().center() + QPoint(60, 0));
        QVERIFY(b->swipeRow()->isDragging());
        QVERIFY(!b->recycle(params(QStringLiteral("assistant"), QStringLiteral("Other."))));
        // Ends the drag, so the bubble is not torn down with the button still pressed.
        QTest::mouseRelease(b->bubbleSurface(), Qt::LeftButton, {}, b->bubbleRect().center() + QPoint(60, 0));
    }

    // The chips of the action row exist once it opens; captions follow the message before.
    void chipsMadeWhenTheRowOpens() {
        ChatBubble *b = show(params(QStringLiteral("assistant"), QStringLiteral("Hello"), true));
        QCOMPARE(b->actionCaptions(), (QStringList{"Copy", "Undo", "Continue"}));
        // The captions come from the message and its callbacks, so they can be asked for while the
        // row has no buttons at all.
        QVERIFY(b->actionRow()->findChildren<QPushButton *>().isEmpty());
        b->setParams(params(QStringLiteral("assistant"), QStringLiteral("Hello"), false));
        QCOMPARE(b->actionCaptions(), (QStringList{"Copy", "Backtrack", "Continue"}));
        // A click on the ground opens the row, and the three chips exist as soon as the click
        // returns. They carry the captions of the parameters set last, hence Backtrack.
        QTest::mouseClick(b->bubbleSurface(), Qt::LeftButton, {}, b->bubbleRect().topLeft() + QPoint(4, 4));
        QCOMPARE(b->actionRow()->findChildren<QPushButton *>().size(), 3);
        QVERIFY(b->actionChip(QStringLiteral("Backtrack")));
        b->setParams(params(QStringLiteral("assistant"), QStringLiteral("Hello"), true));
        // Now the row is open, so its chips must change along with the parameters. A replaced chip
        // would be counted by findChildren() until it is really deleted, so the test waits for the
        // number to be three.
        QVERIFY(TestKit::waitFor([&] { return b->actionRow()->findChildren<QPushButton *>().size() == 3; }));
        QVERIFY(b->actionChip(QStringLiteral("Undo")));
    }

    // The bubble's ground, painted whole or in parts, has the pixels of one rounded rectangle
    // in its colour (short and tall replies; parts that cut through a corner or the middle).
    void boxPaintsOneRoundedRectangle_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QRect>("part");
        QTest::newRow("one line, whole") << 1 << QRect();
        QTest::newRow("tall, whole") << 60 << QRect();
        // Parts are given relative to the ground's top left corner. Starting three rows down, this
        // one cuts through the corners, whose radius is 8 px.
        QTest::newRow("tall, through the top corners") << 60 << QRect(0, 3, 400, 150);
        QTest::newRow("tall, the middle") << 60 << QRect(5, 200, 300, 301);
        QTest::newRow("tall, through the bottom corners") << 60 << QRect(0, -1, 0, 0);
    }
    void boxPaintsOneRoundedRectangle() {
        QFETCH(int, lines);
        QFETCH(QRect, part);
        QStringList text;
        for (int i = 0; i < lines; ++i) text << QStringLiteral("Line %1 of the reply.").arg(i);
        // Blank lines between them make every line a paragraph of its own, so that 60 of them give
        // a tall bubble.
        auto bare = params(QStringLiteral("assistant"), text.join(QStringLiteral("\n\n")));
        bare.showRoleName = false; // the name tag, painted over the ground's top edge, is not part of it
        ChatBubble *b = show(bare);
        // The ground alone: the surface's own painting, without its children.
        QWidget *surface = b->bubbleSurface();
        const QRect box = b->bubbleRect();
        // Twice the corner radius of 8, so the upper and lower corners do not run into each other.
        QVERIFY(box.height() > 16);
        if (part.isValid() && part.width() == 0) part = QRect(0, box.height() - 100, box.width(), 97);
        if (!part.isValid()) part = QRect(QPoint(), box.size());
        QImage painted(box.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        // The region is in surface coordinates, while the target offset puts the pixels where they
        // belong on the full ground. Whatever lies outside the part stays transparent in both
        // images.
        surface->render(&painted, part.topLeft(), QRegion(part.translated(box.topLeft())), QWidget::RenderFlags());
        QImage expected(box.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            // params() sets no appearance, so a default-built one gives the same colour that the
            // bubble uses.
            p.setBrush(BubbleRules::bubbleBackground(BubbleAppearance(), false));
            // The expected picture is always the whole rounded rectangle, merely clipped. A part
            // painted as a smaller rectangle with corners of its own would differ at the cut.
            p.setClipRect(part);
            p.drawRoundedRect(QRectF(QPoint(), box.size()), 8, 8);
        }
        QCOMPARE(painted, expected);
    }
};

KOVRA_TEST_MAIN(TestChatBubble)
#include "tst_chat_bubble.moc"
