// The chat message widgets under a real X server, in English and Chinese: Markdown in custom
// colours, think and details blocks, bubbles of every kind, a long status bar, the input box in
// its states and avatars. Each screenshot is checked for drawn content. A bubble streamed chunk
// by chunk draws the same pixels as one given the whole reply.

#include "LanguageSwitch.h"
#include "ScreenShots.h"
#include "TestKit.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"
#include "widgets/avatar/AvatarWidget.h"
#include "widgets/chat/ChatBubble.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ChatStatusBar.h"
#include "widgets/markdown/DetailsWidget.h"
#include "widgets/markdown/MarkdownBubbleText.h"
#include "widgets/markdown/ThinkWidget.h"
#include "widgets/theme/AppTheme.h"

#include <QBuffer>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <memory>

namespace {
// Puts chat widgets into one throwaway window, draws that window into an image and checks how many
// colours the image holds. fresh() replaces the window and its column, a test adds widgets to
// m_column, and shoot() sizes, shows, grabs and saves the result. shoot() also ends the column
// with a stretch, so widgets go in between the two calls, with one shoot() for each fresh(). The
// Markdown text below serves twice: as a picture in custom colours and as the body of the reply
// that is streamed in pieces. Avatars and attached pictures are painted in memory and handed over
// as data URLs, so the tests read no picture files.
const char *kFixture = "# Heading one\n## Heading two\n### Heading three\n\n"
                       "Plain text with *emphasis*, **strong** and `inline code`, ~~struck~~, a [link](https://example.org) "
                       "and a footnote[^1].\n\n"
                       "| Name | Value |\n|:-----|------:|\n| HP | 10 |\n| MP | 5 |\n\n"
                       "- [x] done task\n- [ ] open task\n  - nested bullet\n\n"
                       "1. first\n2. second\n\n"
                       "> A quoted line\n> over two lines\n\n"
                       "```cpp\nint main() { return 0; }\n```\n\n---\n\n"
                       "![missing](rel://image_cache/missing.png)\n\n"
                       "中文段落与 **加粗** 文字。\n\n[^1]: The footnote text.\n";

// Paints a 64 by 64 checkerboard with squares of 16 pixels. The square's column and row numbers
// are added and an odd sum takes the second colour: pixel (20, 5) gives 1 + 0 = 1 and becomes b,
// while (20, 20) gives 1 + 1 = 2 and stays a.
QImage pictureOf(const QColor &a, const QColor &b) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(a);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x / 16 + y / 16) % 2) img.setPixelColor(x, y, b);
    return img;
}
// Encodes the picture as PNG into a byte array and wraps it in base64. Base64 is plain ASCII, so
// the Latin-1 conversion loses nothing.
QString dataUrl(const QImage &img) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}
} // namespace

class TestChatWidgetsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // Owned by the window as its layout. It dies with the window in cleanup() or in the next
    // fresh(), so it may be used only after a fresh() in the same test.
    QVBoxLayout *m_column = nullptr;

    // Assigning the new window deletes the one before it together with its widgets. Pointers to
    // widgets from an earlier part of a test are dead after this call.
    void fresh(int width = 640) {
        m_window = std::make_unique<QWidget>();
        m_window->setAutoFillBackground(true);
        QPalette pal = m_window->palette();
        pal.setColor(QPalette::Window, AppTheme::colors().surface);
        m_window->setPalette(pal);
        m_column = new QVBoxLayout(m_window.get());
        m_column->setContentsMargins(12, 12, 12, 12);
        m_column->setSpacing(12);
        m_window->resize(width, 200);
    }
    // A failed QVERIFY leaves only this helper. The failure is recorded, but the calling test goes
    // on with its next part.
    void shoot(const QString &name, int minColours = 8) {
        // The stretch takes the spare height, so the widgets above it keep their own heights when
        // the window is taller than they need.
        m_column->addStretch(1);
        m_window->show();
        QVERIFY(TestKit::flushEvents()); // the layout's pending requests, before it is measured
        m_window->adjustSize();
        // adjustSize() has just fitted the width to the contents, so at least 640 is enforced
        // here: contents 500 wide give 640, contents 900 wide stay at 900. heightForWidth()
        // returns -1 when nothing in the layout depends on the width, and then the size hint's
        // height wins.
        m_window->resize(std::max(m_window->width(), 640),
                         std::max(m_window->heightForWidth(m_window->width()), m_window->sizeHint().height()));
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Not a condition wait: lets layout, painting and animations settle for the picture.
        QTest::qWait(150);
        // grab() renders the widget itself instead of copying the screen, so another window lying
        // over this one does not get into the picture.
        const QImage shot = m_window->grab().toImage();
        QVERIFY(ScreenShots::save(shot, name));
        // Checked after saving, so a run with too few colours still leaves its picture to look at.
        QVERIFY2(ScreenShots::colourCount(shot) >= minColours, qPrintable(name));
    }
    static void setLanguage(const QString &code) { QVERIFY(TestKit::switchLanguage(code)); }
    // Builds the parameters of one bubble with fixed ids, names and avatars. Two calls with the
    // same arguments describe the same bubble, which the streaming comparison needs: its two
    // bubbles may differ only in how the text arrived.
    static ChatBubbleParams bubble(const QString &role, const QString &content, bool last) {
        ChatBubbleParams p;
        p.message = Json{{"id", "3"}, {"role", fromQString(role)}, {"content", fromQString(content)}, {"is_synced", 1}};
        p.role = Json{{"name", "Aria"},
                      {"avatar", fromQString(dataUrl(pictureOf(QColor(0xE9, 0x1E, 0x63), Qt::white)))},
                      {"language_params", "en"}};
        p.mask = Json{{"name", "Sam"}, {"avatar", fromQString(dataUrl(pictureOf(QColor(0x21, 0x96, 0xF3), Qt::white)))}};
        p.api = Json{{"speechModel", "tts-1"}};
        p.isUser = role == QLatin1String("user");
        p.isSystem = role == QLatin1String("system");
        // Empty content from anyone but the user means that the reply is still awaited: an empty
        // assistant text is pending, an empty user text is not.
        p.isPending = !p.isUser && content.isEmpty();
        p.isLastMessage = last;
        // The callbacks do nothing, so using a bubble's action changes no data here.
        p.onEdit = [](const Json &) {};
        p.onDelete = [](const Json &) {};
        p.onSpeak = [](const Json &) {};
        p.onUndoOrBacktrack = [](const QString &) {};
        p.onContinue = [] {};
        return p;
    }

private slots:
    // Runs once for the whole class. Both languages and the other tests therefore share this home
    // folder and the sync preference.
    void initTestCase() {
        ScreenShots::setUp();
        TestKit::freshHome();
        PathUtils::init();
        Preferences::instance().setBool(QStringLiteral("cloud_chat_sync_enabled"), true);
    }
    // Qt Test calls this after each data row, also after a failed one. It removes the last window,
    // which no later fresh() in that row would replace.
    void cleanup() { m_window.reset(); }

    void screens_data() { ScreenShots::bothLanguages(); }
    // Takes five pictures per language. The language is switched before the first widget is built,
    // and its code ends the picture names so that the two rows do not overwrite each other.
    void screens() {
        QFETCH(QString, language);
        setLanguage(language);
        const QString suffix = QLatin1Char('_') + language;

        // Markdown in custom colours.
        fresh();
        MarkdownBubbleOptions options;
        options.style.fontSize = 15;
        options.style.textColor = QColor(0xFF, 0xF3, 0xE0);
        options.style.italicTextColor = QColor(0x80, 0xDE, 0xEA);
        options.style.boldTextColor = QColor(0xFF, 0xCC, 0x80);
        options.style.blockquoteBackgroundColor = QColor(0x37, 0x47, 0x4F);
        // The text holds Chinese characters as UTF-8 bytes, so it has to be decoded as UTF-8. The
        // widget gets its parent when the layout takes it in.
        m_column->addWidget(new MarkdownBubbleText(QString::fromUtf8(kFixture), options));
        shoot(QStringLiteral("chat_markdown_gfm") + suffix, 30);

        // Think blocks: thinking, collapsed, open; nested details.
        fresh();
        // The think tag is never closed, which keeps this block in its thinking state.
        m_column->addWidget(new MarkdownBubbleText(QStringLiteral("Before.<think>Weighing the options")));
        // Kept in a variable to be expanded below. It joins the column only after the finished
        // block of the next line, which gives the picture its order of thinking, collapsed and
        // open.
        auto *open = new MarkdownBubbleText(
            QStringLiteral("<think>The user greets me.\nI should answer warmly.</think>Hello!"));
        m_column->addWidget(new MarkdownBubbleText(QStringLiteral("<think>Done thinking</think>The answer.")));
        m_column->addWidget(open);
        // The cast result is used without a check, so the text above must go on starting with the
        // think tag: only then is the first segment a ThinkWidget.
        qobject_cast<ThinkWidget *>(open->segmentWidgets().first())->setExpanded(true);
        auto *nested = new MarkdownBubbleText(QStringLiteral(
            "<details><summary>Outer summary</summary>Outer text\n<details><summary>Inner summary</summary>Inner **bold** text</details></details>"));
        m_column->addWidget(nested);
        auto *outer = qobject_cast<DetailsWidget *>(nested->segmentWidgets().first());
        outer->setExpanded(true);
        // Lets pending events run after the outer block is opened and before the segments of its
        // content are read.
        QApplication::processEvents();
        // Segment 0 is the text before the inner block and segment 1 is the block itself. value()
        // gives null when there is no such segment, and the inner block then simply stays closed.
        if (auto *inner = qobject_cast<DetailsWidget *>(outer->contentView()->segmentWidgets().value(1)))
            inner->setExpanded(true);
        shoot(QStringLiteral("chat_think_details") + suffix);

        // Bubbles: user, role with an open action row, system, pending.
        fresh(720);
        // Without side margins and spacing the bubbles touch the window's sides and each other.
        m_column->setContentsMargins(0, 12, 0, 12);
        m_column->setSpacing(0);
        m_column->addWidget(
            new ChatBubble(bubble(QStringLiteral("user"), QStringLiteral("Hi Aria, how are you today?"), false)));
        auto *role = new ChatBubble(bubble(QStringLiteral("assistant"),
                                           QStringLiteral("I'm *wonderful*, thank you! **Shall we** begin?"), true));
        m_column->addWidget(role);
        m_column->addWidget(
            new ChatBubble(bubble(QStringLiteral("system"), QStringLiteral("The scene moves to the harbour."), false)));
        // The empty content makes this the pending bubble.
        m_column->addWidget(new ChatBubble(bubble(QStringLiteral("assistant"), QString(), false)));
        role->toggleActionRow();
        // Not a condition wait: lets the action row's opening animation run for the picture.
        QTest::qWait(400);
        shoot(QStringLiteral("chat_bubbles") + suffix, 20);

        // A long status bar.
        fresh();
        auto *bar = new ChatStatusBar;
        Json fields = Json::object();
        fields["HP"] = "87";
        fields["MP"] = "12";
        // The values come in three shapes: plain, with a bar in the middle and with a bar in
        // front. Keep one of each so that the picture covers them.
        fields["Mood"] = "Calm|7";
        fields["Place"] = "Harbour";
        fields["Time"] = "Dusk";
        fields["Weather"] = "Light rain";
        fields["Gold"] = "|340";
        fields["Quest"] = "Find the lighthouse keeper";
        bar->setFields(fields);
        m_column->addWidget(bar);
        shoot(QStringLiteral("chat_status_bar") + suffix, 6);

        // The input box: plain, concise, pictures, suggestions, ring.
        ChatInputBox::resetQuickActionForTests();
        fresh(720);
        m_column->setSpacing(4);
        ChatInputBoxCallbacks cb;
        cb.onSend = [] {};
        cb.onRegenerate = [] {};
        cb.onSuggest = [] {};
        cb.onPickImages = [] {};
        cb.onNewTopic = [](std::optional<QString>) {};
        // Adds one box to the column with the shared callbacks. An empty text leaves the editor as
        // the state set it up.
        auto add = [&](ChatInputBoxState s, const QString &text = QString()) {
            auto *box = new ChatInputBox;
            box->setCallbacks(cb);
            box->setState(s);
            if (!text.isEmpty()) box->textEdit()->setPlainText(text);
            m_column->addWidget(box);
            return box;
        };
        // The base state of the five boxes. The later ones are copies that change only what they
        // are meant to show.
        ChatInputBoxState s;
        s.noMessages = false;
        s.messageTotal = 4;
        s.visionAvailable = true;
        add(s);
        ChatInputBoxState concise = s;
        concise.conciseMode = true;
        add(concise, QStringLiteral("Concise mode"));
        ChatInputBoxState pictures = s;
        pictures.imageRefs = {dataUrl(pictureOf(Qt::darkGreen, Qt::yellow)), dataUrl(pictureOf(Qt::darkBlue, Qt::cyan))};
        add(pictures, QStringLiteral("With two pictures"));
        ChatInputBoxState suggestions = s;
        suggestions.rolePlaySwitch = true;
        suggestions.suggestionsVisible = true;
        // One suggestion has text and one is empty, so both kinds are in the picture.
        suggestions.suggestions = {QStringLiteral("Let's set sail."), QString()};
        add(suggestions);
        ChatInputBoxState ring = s;
        ring.requestRunning = true;
        add(ring, QStringLiteral("Waiting for the reply"));
        // Not a condition wait: lets the processing ring turn for the picture.
        QTest::qWait(400);
        shoot(QStringLiteral("chat_input_box") + suffix, 20);
    }

    // Has no data rows and so runs once, which is why the picture name carries no language.
    void avatars() {
        fresh();
        auto *row = new QHBoxLayout;
        const QString picture = dataUrl(pictureOf(QColor(0x9C, 0x27, 0xB0), QColor(0xFF, 0xEB, 0x3B)));
        for (qreal size : {30.0, 50.0, 120.0}) row->addWidget(new AvatarWidget(picture, size, true, true));
        // An empty picture string shows the avatar that has no image, at the same size as the
        // middle one beside it.
        row->addWidget(new AvatarWidget(QString(), 50, true, true));
        row->addStretch(1);
        m_column->addLayout(row);
        shoot(QStringLiteral("avatar_sizes"), 10);
    }

    // A reply streamed chunk by chunk into a bubble draws what a bubble given the whole reply
    // draws: both side by side in one screenshot, the same size, the text pixel for pixel.
    void streamedBubbleEqualsWhole() {
        // The last code fence is never closed, and the status bar block follows directly on its
        // text. The streamed bubble therefore meets the block's tag while a fence is still open.
        const QString reply = QStringLiteral("<think>Weighing the ask.</think>\n\n") + QString::fromUtf8(kFixture) +
                              QStringLiteral("\n```\nan open fence at the end\nstill code") +
                              QStringLiteral("<statusBar><HP>10</HP></statusBar>");
        fresh(1100);
        auto *row = new QHBoxLayout;
        auto *streamed = new ChatBubble(bubble(QStringLiteral("assistant"), reply.left(1), true));
        // Grows the text by 1 to 23 characters a step, in the same sequence on each run. From 1
        // the end moves to 2, then by 1 + 37 % 23 = 15 to 17, then by 1 + 74 % 23 = 6 to 23, so
        // cuts fall inside tags and words. A step is never 0, and std::min makes the last one
        // deliver the whole reply.
        for (int end = 1, k = 0; end < reply.size(); ++k) {
            end = std::min<int>(int(reply.size()), end + 1 + (k * 37) % 23);
            streamed->setParams(bubble(QStringLiteral("assistant"), reply.left(end), true));
        }
        auto *whole = new ChatBubble(bubble(QStringLiteral("assistant"), reply, true));
        // The same fixed width makes both texts wrap alike. Aligning at the top leaves each bubble
        // its own height; stretched to the row's height, a difference between them would be hidden
        // from the size check below.
        for (ChatBubble *b : {streamed, whole}) {
            b->setFixedWidth(520);
            row->addWidget(b, 0, Qt::AlignTop);
        }
        m_column->addLayout(row);
        shoot(QStringLiteral("chat_bubble_streamed_and_whole"), 20);
        QCOMPARE(streamed->size(), whole->size());
        // The text, not the whole bubble: the pointer may rest over one bubble's hover buttons.
        QCOMPARE(streamed->text()->size(), whole->text()->size());
        QCOMPARE(streamed->text()->grab().toImage(), whole->text()->grab().toImage());
    }
};

KOVRA_TEST_MAIN(TestChatWidgetsScreen)
#include "tst_chat_widgets_screen.moc"
