// The chat screens at the window's first size (400 × 800), in English and Chinese, as a new
// user meets them: a long reply's Edit and Delete in the window, a stopped message back in the
// input box from its first line, names too long for New conversation's chips and the Chat
// tab's lines cut with "…", and the group chat settings marking the chosen configuration as
// New conversation does. Each case keeps its picture.

#include "FirstChatWiring.h"
#include "GroupChatFakes.h"
#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TaskWait.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "app/MainWindow.h"
#include "core/Json.h"
#include "http/FakeHttpServer.h"
#include "pages/chat_list/ChatCard.h"
#include "pages/chat_list/ChatListPage.h"
#include "pages/chat_list/ChatRecordDialog.h"
#include "pages/chat_page/ChatDetailPage.h"
#include "pages/group_chat/ChatRoomPage.h"
#include "pages/group_chat/GroupChatSettingsPage.h"
#include "pages/home/MyHomePage.h"
#include "platform/Preferences.h"
#include "services/chat/pipeline/ChatPipeline.h"
#include "services/chat_list/ChatListController.h"
#include "services/group_chat/GroupChatSession.h"
#include "services/storage/StorageService.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatMessageList.h"
#include "widgets/group_chat/GroupChatBubble.h"
#include "widgets/group_chat/GroupChatInputBox.h"
#include "widgets/group_chat/GroupChatMessageList.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/navigation/HomeTabs.h"
#include "widgets/rows/LazyRowList.h"
#include "widgets/rows/SwipeRow.h"
#include "widgets/theme/AppTheme.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using TestKit::FakeHttpServer;
using TestKit::Response;
using TestKit::wait;
using WidgetTest::lineFitProblem;

namespace {
// Both values only set the size that startApp hands to showHome. The checks on the right edge read
// the window's real width instead, so they still hold if the window comes out at another size.
constexpr int kWidth = 400;
constexpr int kHeight = 800;
// Stored as the name of role "lyra" and compared again as the full text behind a shortened label,
// so the stored data and the expectations change together. It has to stay too wide for a chip for
// the shortening to be exercised.
const QString kLongRole = QStringLiteral("Lyra Valerian of the Silver Woods");
const QString kLongApi = QStringLiteral("Local model server on this machine");

// About 2,000 characters.
QString tallReply(const QString &language);

// Sample text for both kinds of long reply: used once as it stands, or repeated by tallReply. Any
// language code other than "zh" gets the English text.
QString longReply(const QString &language) {
    return language == QLatin1String("zh")
               ? QString::fromUtf8("穿过老磨坊，翻过小山，到那家灯笼彻夜通明的客栈去吧。那里有热汤和柔软的床铺，"
                                   "掌柜会给你讲北方王国的古老传说。")
               : QStringLiteral("Past the old mill and over the hill lies the inn where the lanterns burn all "
                                "night long. There is warm soup and a soft bed, and the keeper tells the old "
                                "tales of the northern kingdoms to anyone who stays up late enough.");
}

QString tallReply(const QString &language) {
    // The space added here keeps the repeated copies apart, so that lines can break between them.
    const QString reply = longReply(language) + QLatin1Char(' ');
    // The integer division rounds down and the added 1 lifts the total above 2,000 again. The
    // English piece with its space has 220 characters: 2000 / 220 = 9, plus 1 makes 10 copies, or
    // 2,200 characters.
    return reply.repeated(2000 / int(reply.size()) + 1);
}

// The pointer entering a widget, as the platform reports it.
void hover(QWidget *target) {
    // Halfway across and 5 pixels below the top edge, in the target's own coordinates. The same
    // point serves as the event's scene position; only the global position is mapped.
    const QPointF at(target->width() / 2.0, 5);
    QEnterEvent enter(at, at, target->mapToGlobal(at));
    // sendEvent delivers before it returns and does not move the real pointer. Callers still flush
    // events afterwards, so that layout and painting caused by the hover are done before they
    // measure.
    QCoreApplication::sendEvent(target, &enter);
}

// Where a widget lies in the window.
QRect inWindow(const QWidget *w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
} // namespace

// Each case runs once per language and builds its own world through startApp, which replaces the
// data root, the server and the window; cleanup takes them down again. The helpers that return a
// page or a bubble give null when a wait fails, and the case checks that before going on.
class TestChatFirstSizeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    // Members are destroyed in reverse order, which would end the server before the window.
    // cleanup therefore resets both by hand, the window first.
    std::unique_ptr<FakeHttpServer> m_server;

    // A fresh data root with a local model server, Seraphina and a role with a long name, the
    // configuration of that server, and the main window at its first size on its tabs.
    // With `voice`, the configuration has a speech model and Seraphina a voice.
    void startApp(const QString &language, bool voice = false) {
        // Must come before anything is stored: the configuration, the roles and a case's own
        // records all go into the data root made here.
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage(language));
        m_server = std::make_unique<FakeHttpServer>();
        QVERIFY(m_server->start());
        // The stored configuration belongs to this server, so the server has to be running by now.
        FirstChat::acceptAndStoreLocalServer(*m_server, kLongApi);
        StorageService storage(Preferences::instance());
        Json seraphina = Json{{"id", "seraphina"}, {"name", "Seraphina"}, {"desp", "A guardian of the forest glade"}};
        if (voice) {
            // The configuration list is read back, changed and saved as a whole. Index 0 is the
            // local server's configuration stored just above.
            Json apis = wait(storage.apiConfigs().getApiConfigs());
            apis[0]["speechModel"] = "tts-1";
            wait(storage.apiConfigs().saveApiConfigs(apis));
            // Has to be set before the role list is built below, because the JSON array takes a
            // copy of this object.
            seraphina["language_params"] = "voice=alloy";
        }
        // The order matters: openChat clicks the first role chip to get Seraphina, and
        // newConversationChips compares the chips with their full names by position. A role added
        // or moved here needs the same change there.
        wait(storage.lists().saveRoleConfigs(
            Json::array({seraphina, Json{{"id", "lyra"}, {"name", fromQString(kLongRole)}, {"desp", "A wanderer"}},
                         Json{{"id", "xing"}, {"name", "星辰旅人莉拉·瓦莱里安"}, {"desp", "旅人"}}})));
        // Made last, when the language, the configuration and the roles are already stored, so the
        // window's pages find them on their first load.
        m_window = std::make_unique<MainWindow>();
        QVERIFY(FirstChat::showHome(*m_window, QSize(kWidth, kHeight)));
    }

    // New conversation from the Chat tab's add button, loaded.
    ChatRecordDialog *openNewConversation() {
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        // The add button acts once the list has loaded.
        if (!TestKit::waitFor([] {
                // The page is looked up again on each poll, since it may not exist yet just after
                // the tab was tapped.
                ChatListPage *list = ChatListPage::live();
                return list && list->isVisible() && list->controller()->isInitialized() &&
                       !list->controller()->isLoading();
            }))
            return nullptr;
        ChatListPage::live()->addButton()->click();
        ChatRecordDialog *dialog = nullptr;
        TestKit::waitFor([&] {
            // The cast gives null while another page is on top, so the poll goes on until New
            // conversation is the current page, visible and loaded. The variable keeps what the
            // last poll found.
            dialog = qobject_cast<ChatRecordDialog *>(m_window->navigator()->currentPage());
            return dialog && dialog->isVisible() && dialog->isLoaded();
        });
        return dialog;
    }

    // Seraphina's new chat, saved from New conversation.
    ChatDetailPage *openChat() {
        ChatRecordDialog *dialog = openNewConversation();
        if (!dialog) return nullptr;
        // The first chip is Seraphina, because startApp stores her first. Choosing a role comes
        // before submit, which then saves the chat for that role.
        dialog->roleChips().first()->click();
        dialog->submit();
        return FirstChat::shownChatPage(*m_window);
    }

    void shot(const QString &name) { QVERIFY(ScreenShots::shoot(m_window.get(), name, 250, 12)); }

    // Seraphina's chat after one question answered with `reply`: the reply's bubble, shown.
    ChatBubble *answeredWith(const QString &reply) {
        // The answer is registered before the question is sent. It streams the whole reply as one
        // piece, and "[DONE]" then marks the end of the stream.
        m_server->on("POST", "/v1/chat/completions", Response::sse({FirstChat::replyPiece(reply), "[DONE]"}));
        ChatDetailPage *page = openChat();
        if (!page) return nullptr;
        page->setInputText(QStringLiteral("Where shall we rest tonight?"));
        page->sendMessage();
        // Neither condition is enough alone: the pipeline is also idle before the request starts,
        // and a count of 2 (the question and the reply) says nothing about whether the reply is
        // still streaming.
        if (!TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->messages().size() == 2; }))
            return nullptr;
        auto *list = page->findChild<ChatMessageList *>();
        ChatBubble *bubble = nullptr;
        // Index 0 is the question and index 1 the reply. The pointer may still be null when the
        // message exists but its bubble does not, so the lambda assigns and tests it on each poll.
        if (!TestKit::waitFor([&] { return (bubble = list->bubbleAt(1)) && bubble->isVisible(); })) return nullptr;
        TestKit::flushEvents();
        return bubble;
    }

    // What is wrong with the place of the hover buttons: outside the window, over the text or
    // the name tag, or (with a viewport) out of its sight; empty when nothing.
    static QString hoverBarProblem(ChatBubble *bubble, const QWidget *viewport = nullptr) {
        // Problems are collected rather than returned at the first one, so a failure names each
        // misplaced button with its rectangle.
        QStringList problems;
        const QList<QWidget *> buttons = bubble->hoverButtons();
        // A wrong number of buttons ends the check at once with the count; with no buttons the
        // loop below would find nothing to complain about.
        if (buttons.size() != 2) return QStringLiteral("%1 hover buttons").arg(buttons.size());
        const QWidget *surface = bubble->bubbleSurface();
        // The tag is a rectangle in the bubble surface's coordinates, not a widget, so inWindow
        // cannot place it. Its corner is mapped through the surface and its size kept, which puts
        // it in the same window coordinates as the buttons.
        const QRect tag(surface->mapTo(surface->window(), bubble->nameLabelRect().topLeft()),
                        bubble->nameLabelRect().size());
        const QRect text = inWindow(bubble->text());
        const QRect view = viewport ? inWindow(viewport) : QRect();
        for (QWidget *button : buttons) {
            const QRect at = inWindow(button);
            const QString name = qobject_cast<QToolButton *>(button)->text();
            const QString where =
                QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
            // QRect::right() is the last column inside the rectangle, left + width - 1. In a
            // window 400 wide, a button ending at column 399 passes and one ending at 400 is
            // reported.
            if (at.left() < 0 || at.right() >= button->window()->width())
                problems << where + QStringLiteral(" outside");
            // Skipped when a viewport is given: in the middle of a tall reply the text runs on
            // past the buttons, so there the rule is to stay in sight, not to keep clear of the
            // text.
            if (!viewport && at.intersects(text))
                problems << where + QStringLiteral(" over the text from %1,%2").arg(text.x()).arg(text.y());
            if (bubble->hasNameLabel() && at.intersects(tag))
                problems << where + QStringLiteral(" over the tag at %1,%2 %3x%4")
                                        .arg(tag.x())
                                        .arg(tag.y())
                                        .arg(tag.width())
                                        .arg(tag.height());
            // contains() asks for the whole button, so one cut by the list's top or bottom edge is
            // reported too.
            if (viewport && !view.contains(at))
                problems << where + QStringLiteral(" out of the list's sight %1..%2").arg(view.top()).arg(view.bottom());
        }
        return problems.join(QStringLiteral("; "));
    }

private slots:
    void initTestCase() { wireFirstChat(); }
    // Qt Test runs this after each language row, failed ones included. Toasts go first, while the
    // window still exists, then the window, then the server it talks to; the flush lets pending
    // events run out before the next row builds a new window.
    void cleanup() {
        ToastUtils::clearSnackBars();
        m_window.reset();
        m_server.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // Fills the "language" column that the cases fetch. Qt Test does not run slots ending in _data
    // as tests of their own, so the other _data slots can simply call this one.
    void languages_data() { ScreenShots::bothLanguages(); }

    // A long reply, hovered: Edit and Delete show whole inside the window.
    void longReplyHoverBar_data() { languages_data(); }
    void longReplyHoverBar() {
        QFETCH(QString, language);
        startApp(language);
        m_server->on("POST", "/v1/chat/completions",
                     Response::sse({FirstChat::replyPiece(longReply(language)), "[DONE]"}));
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        page->setInputText(QStringLiteral("Where shall we rest tonight?"));
        page->sendMessage();
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->messages().size() == 2; }));
        auto *list = page->findChild<ChatMessageList *>();
        QVERIFY(list);
        ChatBubble *reply = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (reply = list->bubbleAt(1)) && reply->isVisible(); }));
        QVERIFY(TestKit::flushEvents());
        // The event goes to the bubble's surface and not to the bubble itself, as sendEvent does
        // not pass an enter event on to child widgets.
        hover(reply->bubbleSurface());
        QVERIFY(TestKit::flushEvents());
        const QList<QWidget *> buttons = reply->hoverButtons();
        QCOMPARE(buttons.size(), 2);
        for (QWidget *button : buttons) {
            const QRect at = inWindow(button);
            QVERIFY2(at.left() >= 0 && at.right() < m_window->width(),
                     qPrintable(QStringLiteral("%1 at %2..%3")
                                    .arg(qobject_cast<QToolButton *>(button)->text())
                                    .arg(at.left())
                                    .arg(at.right())));
            // A button squeezed narrower than its size hint could lie inside the window and still
            // cut its label, so being inside is not enough.
            QCOMPARE(button->width(), button->sizeHint().width());
            // Over none of the reply's text.
            const auto *text = reply->findChild<MarkdownBubbleText *>();
            QVERIFY(text);
            // A text widget of height 0 shows nothing that could be covered, so it passes whatever
            // its position.
            QVERIFY2(!at.intersects(inWindow(text)) || text->height() == 0,
                     qPrintable(QStringLiteral("%1 over the text").arg(qobject_cast<QToolButton *>(button)->text())));
        }
        shot(QStringLiteral("chat_first_size_hover_%1").arg(language));
    }

    // Once Seraphina has a voice her tag shows the speaker icon; a long reply's Edit and Delete
    // still lie over none of its text and none of the tag.
    void voiceTagHoverBar_data() { languages_data(); }
    void voiceTagHoverBar() {
        QFETCH(QString, language);
        startApp(language, true);
        ChatBubble *reply = answeredWith(longReply(language));
        QVERIFY(reply);
        // Checks the setup: without the speaker icon the tag would be the plain one, and the case
        // would pass without testing the wider tag.
        QVERIFY(reply->hasVoiceBadge());
        hover(reply->bubbleSurface());
        QVERIFY(TestKit::flushEvents());
        const QString problem = hoverBarProblem(reply);
        // The picture is taken after the place is measured but before the verdict, so a failing
        // run leaves its picture too.
        shot(QStringLiteral("chat_first_size_voice_hover_%1").arg(language));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // A reply of about 2,000 characters, its name tag scrolled out of sight: hovered, Edit and
    // Delete show in the part of it in sight, and follow it as the list scrolls.
    void tallReplyHoverBar_data() { languages_data(); }
    void tallReplyHoverBar() {
        QFETCH(QString, language);
        startApp(language);
        ChatBubble *reply = answeredWith(tallReply(language));
        QVERIFY(reply);
        auto *list = LazyRowList::enclosing(reply);
        QVERIFY(list);
        // The list must have reached its end and come to rest, otherwise the positions measured
        // below would still be changing.
        QVERIFY(TestKit::waitFor([&] { return list->isAtEnd() && !list->isAnimating(); }));
        QVERIFY(TestKit::flushEvents());
        const QWidget *surface = reply->bubbleSurface();
        // A bottom edge above 0 in the viewport's coordinates means the whole tag is past the top.
        // With the tag in sight, the buttons could stay beside it and the case would prove
        // nothing.
        QVERIFY2(surface->mapTo(list->viewport(), reply->nameLabelRect().bottomLeft()).y() < 0,
                 "the reply's tag is in sight");
        hover(reply->bubbleSurface());
        QVERIFY(TestKit::flushEvents());
        QString problem = hoverBarProblem(reply, list->viewport());
        shot(QStringLiteral("chat_first_size_tall_hover_%1").arg(language));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // A wheel turn up under the pointer: the buttons stay in sight.
        list->scrollTo(list->scrollOffset() - 240);
        QVERIFY(TestKit::flushEvents());
        problem = hoverBarProblem(reply, list->viewport());
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("scrolled: ") + problem));
    }

    // Stop while the reply streams: the message is back in the input box from its first line,
    // every line of it in sight, the cursor at its end.
    void stoppedMessageBack_data() { languages_data(); }
    void stoppedMessageBack() {
        QFETCH(QString, language);
        startApp(language);
        m_server->on("POST", "/v1/chat/completions", FirstChat::slowReply());
        ChatDetailPage *page = openChat();
        QVERIFY(page);
        ChatInputBox *box = page->findChild<ChatInputBox *>();
        QPlainTextEdit *field = box->textEdit();
        const QString text = language == QLatin1String("zh")
                                 ? QString::fromUtf8(
                                       "我想知道老磨坊那边有什么，翻过那座灯笼彻夜通明的小山，我们今晚能去那里吗？我？")
                                 : QStringLiteral("I wonder what lies beyond the old mill, past the hill where the "
                                                  "lanterns burn all night. Could we go there tonight? I?");
        page->setInputText(text);
        QVERIFY(TestKit::flushEvents());
        // The height of the box while it holds the whole message. It is the measure at the end:
        // after the stop the box must have grown back to exactly this.
        const int typedHeight = field->height();
        page->sendMessage();
        QVERIFY(TestKit::waitFor([&] { return box->state().requestRunning; }));
        // Two pieces in: the input box has settled at one line by now.
        QVERIFY(TestKit::waitFor(
            [&] { return m_server->writtenPieces(QStringLiteral("/v1/chat/completions")).size() >= 3; }));
        QVERIFY(TestKit::flushEvents());
        // While the request runs, a click on this same button stops it; the wait above for
        // requestRunning makes sure it does not count as a second send.
        QTest::mouseClick(box->button(QStringLiteral("send")), Qt::LeftButton);
        QVERIFY(TestKit::waitFor([&] { return !page->pipeline()->isRequesting() && page->inputText() == text; }));
        QVERIFY(TestKit::flushEvents());
        // The abort's toast floats above the grown box, not over its text.
        if (ToastWidget *toast = ToastUtils::host() ? ToastUtils::host()->current() : nullptr) {
            const QRect boxRect(box->mapTo(box->window(), QPoint(0, 0)), box->size());
            // Retried, because the toast may still be moving to its place. The mapped point is the
            // first row below the toast, so equal to the box's top means touching without overlap.
            QTRY_VERIFY_WITH_TIMEOUT(toast->mapTo(toast->window(), QPoint(0, toast->height())).y() <= boxRect.top(),
                                     TestKit::kPatienceMs);
        }
        shot(QStringLiteral("chat_first_size_stopped_%1").arg(language));
        QCOMPARE(field->textCursor().position(), int(text.size()));
        QCOMPARE(field->verticalScrollBar()->value(), 0);
        // The character nearest the field's top left corner. An index under 4 means the first line
        // is at the top; a box scrolled down by a line would give a far larger index, and the
        // message quotes 12 characters from there.
        const int top = field->cursorForPosition(QPoint(1, 1)).position();
        QVERIFY2(top < 4, qPrintable(QStringLiteral("the field's top shows \"%1\"").arg(text.mid(top, 12))));
        QCOMPARE(field->height(), typedHeight);
    }

    // New conversation: names too long for their chips end in "…", whole in their tooltips.
    void newConversationChips_data() { languages_data(); }
    void newConversationChips() {
        QFETCH(QString, language);
        startApp(language);
        ChatRecordDialog *dialog = openNewConversation();
        QVERIFY(dialog);
        dialog->roleChips().first()->click();
        QVERIFY(TestKit::flushEvents());
        // In the order of the chips: the three roles as startApp stores them, then the one
        // configuration.
        const QStringList full = {QStringLiteral("Seraphina"), kLongRole, QString::fromUtf8("星辰旅人莉拉·瓦莱里安"),
                                  kLongApi};
        const QList<QPushButton *> chips = dialog->roleChips() + dialog->apiChips();
        // Guards the loop, which indexes both lists with the same i.
        QCOMPARE(chips.size(), full.size());
        QStringList problems;
        for (int i = 0; i < chips.size(); ++i) {
            // A chip may draw its name in a child label or as its own button text, so the fit is
            // measured on whichever one holds it.
            auto *label = chips[i]->findChild<QLabel *>();
            const QString problem = label ? lineFitProblem(label, label->text(), full[i], chips[i]->toolTip())
                                          : lineFitProblem(chips[i], chips[i]->text(), full[i], chips[i]->toolTip());
            if (!problem.isEmpty()) problems << problem;
        }
        shot(QStringLiteral("chat_first_size_new_conversation_%1").arg(language));
        // The guard turns null once the dialog is destroyed, so the wait can tell when it is gone.
        // The problems are already copied into strings, and the verdict comes after the dialog has
        // closed.
        QPointer<ChatRecordDialog> guard(dialog);
        dialog->cancel();
        QVERIFY(TestKit::waitFor([&] { return guard.isNull(); }));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The Chat tab: a long title and last message end in "…", whole in their tooltips.
    void chatListLines_data() { languages_data(); }
    void chatListLines() {
        QFETCH(QString, language);
        const QString title = QStringLiteral("An evening at the Gilded Goose with ") + kLongRole;
        const QString last = QString::fromUtf8("穿过老磨坊，翻过小山，到那家灯笼彻夜通明的客栈去吧");
        // Has to come before the record is saved, as it starts a fresh data root. The record is
        // then in place before the Chat tab is tapped.
        startApp(language);
        StorageService storage(Preferences::instance());
        Json record = Json{{"id", "evening"},
                           {"title", fromQString(title)},
                           {"role", {{"id", "lyra"}, {"name", fromQString(kLongRole)}}},
                           {"messages", Json::array({Json{{"role", "assistant"},
                                                          {"content", fromQString(last)},
                                                          {"timestamp", "2024-05-01T09:06:00.000"}}})}};
        wait(storage.chats().saveChatRecord(record));
        MyHomePage::current()->onTabTapped(HomeTabs::Chat);
        ChatCard *card = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            card = ChatListPage::live() ? ChatListPage::live()->findChild<ChatCard *>() : nullptr;
            // Comparing the title makes sure that the card found is already filled with this
            // record before its labels are measured.
            return card && card->isVisible() && card->title() == title;
        }));
        QVERIFY(TestKit::flushEvents());
        QStringList problems;
        // Title and message are the same in both language rows; only the surrounding interface
        // changes. Both labels are checked before the verdict, so one failure does not hide the
        // other.
        for (const auto &[label, full] : {std::pair<QLabel *, QString>(card->titleLabel(), title),
                                          std::pair<QLabel *, QString>(card->secondLineLabel(), last)}) {
            const QString problem = lineFitProblem(label, label->text(), full, label->toolTip());
            if (!problem.isEmpty()) problems << problem;
        }
        shot(QStringLiteral("chat_first_size_chat_list_%1").arg(language));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The group chat room at the first size: a long reply's hover bar in the window; the
    // settings mark the chosen configuration and mask as New conversation marks its choice.
    void groupChat_data() { languages_data(); }
    void groupChat() {
        QFETCH(QString, language);
        startApp(language);
        StorageService storage(Preferences::instance());
        const Json other = Json{{"id", "other"}, {"name", "Second server"}, {"apiSpec", "openai"}};
        Json apis = wait(storage.apiConfigs().getApiConfigs());
        // Added to the list read back, so the local server's configuration stays and the settings
        // page shows two chips, one chosen and one not.
        apis.push_back(other);
        wait(storage.apiConfigs().saveApiConfigs(apis));
        wait(storage.lists().saveMaskConfigs(
            Json::array({Json{{"id", "m1"}, {"name", "Sam"}}, Json{{"id", "m2"}, {"name", "Traveller"}}})));
        Json record = Json::object();
        record["id"] = "group-first-size";
        record["title"] = language == QLatin1String("zh") ? "周末聚会" : "Weekend party";
        record["is_group_chat"] = true;
        record["api"] = Json{{"id", "local"}, {"name", fromQString(kLongApi)}};
        record["mask"] = Json{{"id", "m1"}, {"name", "Sam"}};
        record["roles"] = Json::array({Json{{"name", "Seraphina"}, {"desp", "d"}}, Json{{"name", "Bob"}, {"desp", "d"}}});
        // The page and the test share this store. It holds the record and the messages, so the
        // room opens with its history and no request to the server.
        auto store = std::make_shared<FakeGroupStore>();
        store->stored = record;
        store->add("user", QStringLiteral("@Seraphina where shall we rest?"));
        store->add("assistant", longReply(language), "Seraphina");
        auto *room = new ChatRoomPage(record, false, store);
        m_window->navigator()->push(room);
        auto *list = room->findChild<GroupChatMessageList *>();
        GroupChatBubble *reply = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            // Cleared on each poll, so no pointer to a bubble that has since been replaced is
            // kept.
            reply = nullptr;
            for (GroupChatBubble *b : list->findChildren<GroupChatBubble *>())
                if (b->isVisible() && b->property("sender").toString() == QLatin1String("Seraphina")) reply = b;
            return reply != nullptr;
        }));
        QVERIFY(TestKit::flushEvents());
        hover(reply);
        QVERIFY(TestKit::flushEvents());
        auto *bar = reply->findChild<QWidget *>(QStringLiteral("groupBubbleActions"));
        QVERIFY(bar && bar->isVisible());
        QVERIFY(inWindow(bar).left() >= 0 && inWindow(bar).right() < m_window->width());
        shot(QStringLiteral("chat_first_size_group_hover_%1").arg(language));

        room->openSettings();
        auto *settings = qobject_cast<GroupChatSettingsPage *>(m_window->navigator()->currentPage());
        QVERIFY(settings);
        QVERIFY(TestKit::waitFor([&] { return settings->isLoaded(); }));
        QVERIFY(TestKit::flushEvents());
        const QColor primary = AppTheme::colors().primary;
        for (const char *name : {"groupApiChip", "groupMaskChip"}) {
            const QList<QPushButton *> chips = settings->findChildren<QPushButton *>(QString::fromLatin1(name));
            QCOMPARE(chips.size(), 2);
            for (QPushButton *chip : chips) {
                // The pixel one column in from the left edge, at half height, lies on the chip's
                // border. It must have the theme's primary colour exactly when the chip is
                // checked: an unmarked choice fails, and so does a marked chip that is not chosen.
                const QImage image = chip->grab().toImage();
                const bool bordered = QColor(image.pixel(1, image.height() / 2)) == primary;
                QVERIFY2(bordered == chip->isChecked(), qPrintable(chip->text()));
                QVERIFY(inWindow(chip).right() < m_window->width());
            }
        }
        shot(QStringLiteral("chat_first_size_group_settings_%1").arg(language));
    }

    // The group room: a reply of about 2,000 characters, its tag scrolled out of sight, shows
    // its hover bar in the part in sight; a turn stopped while a reply streams says "Request
    // aborted" above the composer, clear of its buttons and hint.
    void groupTallReplyAndStop_data() { languages_data(); }
    void groupTallReplyAndStop() {
        QFETCH(QString, language);
        startApp(language);
        m_server->on("POST", "/v1/chat/completions", FirstChat::slowReply());
        Json record = Json::object();
        record["id"] = "group-tall";
        record["title"] = language == QLatin1String("zh") ? "周末聚会" : "Weekend party";
        record["is_group_chat"] = true;
        // This record carries the complete configuration, with the running server's address. The
        // base address ends in /v1, and the request arrives at /v1/chat/completions, the path
        // registered above.
        record["api"] = Json{{"id", "local"},
                             {"apiSpec", "openai"},
                             {"apiKey", "sk-first-size"},
                             {"apiBaseUrl", m_server->url(QStringLiteral("/v1")).toString().toStdString()},
                             {"chatModel", "local-model"}};
        record["roles"] = Json::array({Json{{"name", "Seraphina"}, {"desp", "d"}}});
        auto store = std::make_shared<FakeGroupStore>();
        store->stored = record;
        store->add("user", QStringLiteral("@Seraphina where shall we rest?"));
        store->add("assistant", tallReply(language), "Seraphina");
        auto *room = new ChatRoomPage(record, false, store);
        m_window->navigator()->push(room);
        auto *list = room->findChild<GroupChatMessageList *>();
        GroupChatBubble *reply = nullptr;
        QVERIFY(TestKit::waitFor([&] {
            reply = nullptr;
            for (GroupChatBubble *b : list->findChildren<GroupChatBubble *>())
                if (b->isVisible() && b->property("sender").toString() == QLatin1String("Seraphina")) reply = b;
            // As in the one-to-one chat, the list must be at its end and at rest before the tag
            // and the bar are measured.
            return reply != nullptr && list->rows()->isAtEnd() && !list->rows()->isAnimating();
        }));
        QVERIFY(TestKit::flushEvents());
        QWidget *viewport = list->rows()->viewport();
        auto *tag = reply->findChild<QWidget *>(QStringLiteral("groupBubbleNameTag"));
        QVERIFY2(tag->mapTo(viewport, QPoint(0, tag->height())).y() < 0, "the reply's tag is in sight");
        hover(reply);
        QVERIFY(TestKit::flushEvents());
        auto *bar = reply->findChild<QWidget *>(QStringLiteral("groupBubbleActions"));
        QVERIFY(bar && bar->isVisible());
        // Both rectangles are taken now, because the message sent below changes the list.
        const QRect at = inWindow(bar), view = inWindow(viewport);
        shot(QStringLiteral("chat_first_size_group_tall_hover_%1").arg(language));
        // Checked with the toast's place at the end.
        const QString barProblem = view.contains(at) && at.right() < m_window->width()
                                       ? QString()
                                       : QStringLiteral("the bar at %1,%2 %3x%4, the list shows %5..%6")
                                             .arg(at.x())
                                             .arg(at.y())
                                             .arg(at.width())
                                             .arg(at.height())
                                             .arg(view.top())
                                             .arg(view.bottom());
        // The counterpart of the hover sent above: no real pointer leaves the bubble, so it has to
        // be told before the case turns to the composer.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(reply, &leave);

        auto *box = room->findChild<GroupChatInputBox *>();
        auto *send = box->findChild<QToolButton *>(QStringLiteral("groupSend"));
        box->field()->setPlainText(QStringLiteral("@Seraphina and tomorrow?"));
        send->click();
        QVERIFY(TestKit::waitFor(
            [&] { return m_server->writtenPieces(QStringLiteral("/v1/chat/completions")).size() >= 3; }));
        // The send button becomes the stop button while a turn runs, shown by its "stop" property.
        // The second click waits for that, as it would otherwise not mean stop.
        QVERIFY(TestKit::waitFor([&] { return send->property("stop").toBool(); }));
        send->click();
        const QString aborted = language == QLatin1String("zh") ? QString::fromUtf8("请求已中止")
                                                                : QStringLiteral("Request aborted");
        QVERIFY(TestKit::waitFor([&] { return WidgetTest::toast() == aborted; }));
        QVERIFY(TestKit::flushEvents());
        ToastWidget *toast = ToastUtils::host()->current();
        const QRect boxAt = inWindow(box);
        // The first row below the toast, in window coordinates. A toast at 700 with height 40
        // gives 740: a composer starting at 740 passes, and one starting at 739 is reported.
        const int toastBottom = toast->mapTo(toast->window(), QPoint(0, toast->height())).y();
        shot(QStringLiteral("chat_first_size_group_stopped_%1").arg(language));
        QStringList problems;
        // The bar's result from the first half joins the toast's here, after both pictures have
        // been taken.
        if (!barProblem.isEmpty()) problems << barProblem;
        if (toastBottom > boxAt.top())
            problems << QStringLiteral("the toast ends at %1, the composer starts at %2").arg(toastBottom).arg(boxAt.top());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }
};

KOVRA_TEST_MAIN(TestChatFirstSizeScreen)
#include "tst_chat_first_size_screen.moc"
