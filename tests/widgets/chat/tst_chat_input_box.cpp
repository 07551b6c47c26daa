// The input box: which buttons show and act in each state, sending with Enter (Shift+Enter
// adds a line), the stop button while a request runs, the concise quick button with its stored choice, suggestions, the
// new-topic title dialog and the processing ring's painter.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "platform/Preferences.h"
#include "widgets/chat/ChatInputBox.h"
#include "widgets/chat/ProcessingBorderOverlay.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

Q_DECLARE_METATYPE(ChatInputBoxState)

namespace {
QDialog *dialogNamed(const char *name) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->objectName() == QLatin1String(name))
            return d;
    }
    return nullptr;
}
} // namespace

class TestChatInputBox : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host;
    ChatInputBox *m_box = nullptr;
    int m_sends = 0, m_regens = 0, m_suggests = 0, m_picks = 0, m_stops = 0;
    QList<std::optional<QString>> m_topics;
    QList<QPair<QString, bool>> m_picked;

    ChatInputBoxCallbacks callbacks(bool regenerate = true) {
        ChatInputBoxCallbacks cb;
        cb.onSend = [this] { ++m_sends; };
        if (regenerate) cb.onRegenerate = [this] { ++m_regens; };
        cb.onSuggest = [this] { ++m_suggests; };
        cb.onPickImages = [this] { ++m_picks; };
        cb.onNewTopic = [this](std::optional<QString> t) { m_topics << t; };
        cb.onPickSuggestion = [this](const QString &t, bool f) { m_picked << qMakePair(t, f); };
        cb.onStop = [this] { ++m_stops; };
        return cb;
    }
    bool shown(const char *name) const { return !m_box->button(QString::fromLatin1(name))->isHidden(); }
    bool active(const char *name) const {
        return m_box->button(QString::fromLatin1(name))->property("active").toBool();
    }
    bool dimmed(const char *name) const {
        return m_box->button(QString::fromLatin1(name))->property("dimmed").toBool();
    }
    static void setLanguage(const char *code) { QVERIFY(TestKit::switchLanguage(QString::fromLatin1(code))); }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        setLanguage("en");
        TestKit::freshHome();
        ChatInputBox::resetQuickActionForTests();
        m_host = std::make_unique<WidgetTestHost>(QSize(600, 400), WidgetTestHost::Navigator::Without);
        m_box = new ChatInputBox(m_host->window.get());
        m_box->setGeometry(0, 100, 600, 300);
        m_box->setCallbacks(callbacks());
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host->window.get()));
        m_sends = m_regens = m_suggests = m_picks = m_stops = 0;
        m_topics.clear();
        m_picked.clear();
    }
    void cleanup() { m_host.reset(); }

    void buttons() {
        ChatInputBoxState s;
        s.rolePlaySwitch = true;
        s.newTopicSwitch = false;
        s.noMessages = false;
        s.messageTotal = 4;
        m_box->setState(s);
        // Role play, messages, empty field: the suggestion button.
        QVERIFY(shown("suggest"));
        QVERIFY(!shown("send"));
        QTest::keyClicks(m_box->textEdit(), QStringLiteral("h"));
        QVERIFY(shown("send"));
        QVERIFY(!shown("suggest"));
        m_box->textEdit()->clear();

        // New-topic switch on, no messages: neither active, regenerate hidden.
        s = ChatInputBoxState();
        s.newTopicSwitch = true;
        s.noMessages = true;
        m_box->setState(s);
        QVERIFY(shown("newTopic"));
        QVERIFY(!active("newTopic"));
        QVERIFY(!shown("regenerate"));
        // Switch off, no messages: regenerate shown, dimmed.
        s.newTopicSwitch = false;
        m_box->setState(s);
        QVERIFY(shown("regenerate"));
        QVERIFY(dimmed("regenerate"));
        QVERIFY(!active("regenerate"));
        // Two messages, a user message last (no regenerate callback): white but inert.
        m_box->setCallbacks(callbacks(false));
        s.noMessages = false;
        s.messageTotal = 2;
        m_box->setState(s);
        QVERIFY(!dimmed("regenerate"));
        QVERIFY(!active("regenerate"));
        QTest::mouseClick(m_box->button(QStringLiteral("regenerate")), Qt::LeftButton);
        QCOMPARE(m_regens, 0);
        // Pictures only with a vision model; the send button inactive for blank text.
        QVERIFY(!shown("pictures"));
        s.visionAvailable = true;
        m_box->setState(s);
        QVERIFY(shown("pictures"));
        QVERIFY(!active("send"));
        QTest::keyClicks(m_box->textEdit(), QStringLiteral("   "));
        QVERIFY(!active("send"));
        s.imageRefs = {QStringLiteral("/nonexistent.png")};
        m_box->setState(s);
        QVERIFY(active("send"));
        QCOMPARE(m_box->pictureChips().size(), 1);
    }

    // An inactive button says why in its tooltip; the send button names its keys.
    void tooltipsSayWhy() {
        ChatInputBoxState s;
        s.newTopicSwitch = false;
        s.noMessages = false;
        s.messageTotal = 1;
        m_box->setState(s);
        QCOMPARE(m_box->button(QStringLiteral("regenerate"))->toolTip(),
                 QStringLiteral("Regenerate (needs a reply first)"));
        QCOMPARE(m_box->button(QStringLiteral("send"))->toolTip(), QStringLiteral("Send (Enter)"));
        s.messageTotal = 2;
        m_box->setState(s);
        QCOMPARE(m_box->button(QStringLiteral("regenerate"))->toolTip(), QStringLiteral("Regenerate"));
        s.requestRunning = true;
        m_box->setState(s);
        QCOMPARE(m_box->button(QStringLiteral("regenerate"))->toolTip(),
                 QStringLiteral("Regenerate (wait for the current request)"));
        QCOMPARE(m_box->button(QStringLiteral("send"))->toolTip(), QStringLiteral("Stop (Esc)"));
        setLanguage("zh");
        m_box->setState(s);
        QCOMPARE(m_box->button(QStringLiteral("send"))->toolTip(), QStringLiteral("停止 (Esc)"));
        QCOMPARE(m_box->button(QStringLiteral("regenerate"))->toolTip(), QStringLiteral("重写（请等待当前请求完成）"));
        s.requestRunning = false;
        s.newTopicSwitch = true;
        s.noMessages = true;
        m_box->setState(s);
        QCOMPARE(m_box->button(QStringLiteral("send"))->toolTip(), QStringLiteral("发送 (Enter)"));
        QCOMPARE(m_box->button(QStringLiteral("newTopic"))->toolTip(), QStringLiteral("新话题（需要先有消息）"));
    }

    // Text an input method is still composing is not part of the message: neither Enter nor
    // Ctrl+Enter sends until it is committed.
    void compositionIsNotSent() {
        m_box->setState(ChatInputBoxState());
        QPlainTextEdit *field = m_box->textEdit();
        field->setFocus();
        QInputMethodEvent composing(QStringLiteral("ni"), {});
        QApplication::sendEvent(field, &composing);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_sends, 0);
        QVERIFY(!active("send"));
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("你"));
        QApplication::sendEvent(field, &commit);
        QCOMPARE(field->toPlainText(), QStringLiteral("你"));
        QVERIFY(active("send"));
        field->setPlainText(QStringLiteral("你"));
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_sends, 1);
    }

    // While a request runs the send button is a stop button: shown also where the suggestion
    // button stood, active, and it stops instead of sending; the hint names the keys.
    void stopButtonWhileRequesting() {
        ChatInputBoxState s;
        s.rolePlaySwitch = true;
        s.noMessages = false;
        s.messageTotal = 2;
        s.busy = true;
        s.requestRunning = true;
        m_box->setState(s);
        QToolButton *send = m_box->button(QStringLiteral("send"));
        QVERIFY(shown("send"));
        QVERIFY(!shown("suggest"));
        QVERIFY(active("send"));
        QVERIFY(send->property("stop").toBool());
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(m_stops, 1);
        QCOMPARE(m_sends, 0);
        // Enter in the field does not send while the request runs.
        m_box->textEdit()->setPlainText(QStringLiteral("next"));
        QTest::keyClick(m_box->textEdit(), Qt::Key_Return);
        QCOMPARE(m_sends, 0);
        s.busy = s.requestRunning = false;
        m_box->setState(s);
        QVERIFY(!send->property("stop").toBool());
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(m_sends, 1);
        QCOMPARE(m_stops, 1);
        auto *hint = m_box->findChild<QLabel *>(QStringLiteral("sendHint"));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("Enter to send, Shift+Enter for a new line"));
        setLanguage("zh");
        m_box->setState(s);
        QCOMPARE(hint->text(), QStringLiteral("Enter 发送，Shift+Enter 换行"));
    }

    void emptyCallbacksAreInert() {
        ChatInputBoxState s;
        s.visionAvailable = true;
        s.noMessages = false;
        s.messageTotal = 3;
        s.rolePlaySwitch = true;
        m_box->setCallbacks(ChatInputBoxCallbacks{});
        m_box->setState(s);
        QVERIFY(!active("pictures"));
        QVERIFY(!active("newTopic"));
        QVERIFY(!active("suggest"));
    }

    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("sends");
        QTest::newRow("enter") << "hi" << int(Qt::NoModifier) << false << 1;
        QTest::newRow("keypad enter") << "hi" << int(Qt::KeypadModifier) << false << 1;
        QTest::newRow("shift+enter adds a line") << "hi" << int(Qt::ShiftModifier) << false << 0;
        QTest::newRow("ctrl+enter") << "hi" << int(Qt::ControlModifier) << false << 1;
        QTest::newRow("meta+enter") << "hi" << int(Qt::MetaModifier) << false << 1;
        QTest::newRow("blank text") << "  " << int(Qt::NoModifier) << false << 0;
        QTest::newRow("busy") << "hi" << int(Qt::NoModifier) << true << 0;
    }
    void keys() {
        QFETCH(QString, text);
        QFETCH(int, modifiers);
        QFETCH(bool, busy);
        QFETCH(int, sends);
        ChatInputBoxState s;
        s.busy = busy;
        m_box->setState(s);
        m_box->textEdit()->setPlainText(text);
        m_box->textEdit()->moveCursor(QTextCursor::End);
        const Qt::Key key = modifiers == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
        QTest::keyClick(m_box->textEdit(), key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_sends, sends);
        // Only Shift+Enter changes the text: one plain line break at the cursor.
        QCOMPARE(m_box->textEdit()->toPlainText(), modifiers == Qt::ShiftModifier ? text + QStringLiteral("\n") : text);
    }

    void storedRegenerateFallsBackToMore() {
        Preferences::instance().setString(QStringLiteral("concise_left_action_id"), QStringLiteral("regenerate"));
        ChatInputBoxState s;
        s.conciseMode = true;
        s.noMessages = false;
        s.messageTotal = 1;
        m_box->setState(s);
        QVERIFY(shown("quick"));
        QVERIFY(!shown("pictures"));
        QTRY_COMPARE_WITH_TIMEOUT(Preferences::instance().getString(QStringLiteral("concise_left_action_id")),
                                  QStringLiteral("more"), TestKit::kPatienceMs);
        QCOMPARE(ChatInputBox::quickActionId(), QStringLiteral("more"));
        QCOMPARE(Preferences::instance().getString(QStringLiteral("concise_left_action_id")), QStringLiteral("more"));
    }

    void storedIdIsTaken() {
        Preferences::instance().setString(QStringLiteral("concise_left_action_id"), QStringLiteral("regenerate"));
        ChatInputBoxState s;
        s.conciseMode = true;
        s.noMessages = false;
        s.messageTotal = 3;
        m_box->setState(s);
        QTRY_COMPARE_WITH_TIMEOUT(ChatInputBox::quickActionId(), QStringLiteral("regenerate"), TestKit::kPatienceMs);
        QTest::mouseClick(m_box->button(QStringLiteral("quick")), Qt::LeftButton);
        QCOMPARE(m_regens, 1);
    }

    void longPressSwitches_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en"
                            << "        Quick button switched to Regenerate";
        QTest::newRow("zh") << "zh"
                            << "        快捷按钮已切换为 重写";
    }
    void longPressSwitches() {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        setLanguage(language.toLatin1().constData());
        ChatInputBoxState s;
        s.conciseMode = true;
        s.noMessages = false;
        s.messageTotal = 3;
        s.newTopicSwitch = false;
        m_box->setState(s);
        // The stored choice is read by a zero timer.
        QCoreApplication::processEvents();
        QToolButton *quick = m_box->button(QStringLiteral("quick"));
        QTest::mousePress(quick, Qt::LeftButton);
        // Held until the long press has acted (its toast), then let go.
        QTRY_VERIFY_WITH_TIMEOUT(ToastUtils::host()->current(), TestKit::kPatienceMs);
        QTest::mouseRelease(quick, Qt::LeftButton);
        QCOMPARE(ChatInputBox::quickActionId(), QStringLiteral("regenerate"));
        QCOMPARE(m_regens, 0); // a long press does not act
        QCOMPARE(ToastUtils::host()->current()->message(), toast);
        QCOMPARE(Preferences::instance().getString(QStringLiteral("concise_left_action_id")),
                 QStringLiteral("regenerate"));
    }

    void longPressWithOnlyMoreKeepsMore() {
        ChatInputBoxState s;
        s.conciseMode = true;
        m_box->setState(s);
        // The stored choice is read by a zero timer.
        QCoreApplication::processEvents();
        QToolButton *quick = m_box->button(QStringLiteral("quick"));
        QTest::mousePress(quick, Qt::LeftButton);
        // Held until the long press has acted (its toast), then let go.
        QTRY_VERIFY_WITH_TIMEOUT(ToastUtils::host()->current(), TestKit::kPatienceMs);
        QTest::mouseRelease(quick, Qt::LeftButton);
        QCOMPARE(ChatInputBox::quickActionId(), QStringLiteral("more"));
        QCOMPARE(ToastUtils::host()->current()->message(),
                 QStringLiteral("        Quick button switched to More options"));
    }

    void suggestions() {
        ChatInputBoxState s;
        s.suggestionsVisible = true;
        s.suggestions = {QString(), QStringLiteral("Sure!")};
        m_box->setState(s);
        const auto views = m_box->suggestionViews();
        QCOMPARE(views.size(), 2);
        QTest::mouseClick(views[0], Qt::LeftButton);
        QCOMPARE(m_picked.size(), 0);
        QCOMPARE(m_sends, 0);
        QTest::mouseClick(views[1], Qt::LeftButton);
        QCOMPARE(m_picked.size(), 1);
        QCOMPARE(m_picked[0].first, QStringLiteral("Sure!"));
        QCOMPARE(m_picked[0].second, false);
        QCOMPARE(m_sends, 1);
        QTest::mouseClick(views[1], Qt::RightButton);
        QCOMPARE(m_picked.size(), 2);
        QCOMPARE(m_picked[1].second, true);
        QCOMPARE(m_sends, 1);
    }

    void newTopicTitle_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("answer"); // "<none>" for no title
        QTest::newRow("cancel") << "T" << true << "__CANCEL__";
        QTest::newRow("blank") << "  " << false << "<none>";
        QTest::newRow("trimmed") << " T " << false << "T";
    }
    void newTopicTitle() {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(QString, answer);
        std::optional<std::optional<QString>> got;
        ChatInputBox::askNewTopicTitle(m_box, [&](std::optional<QString> a) { got = a; });
        QDialog *d = nullptr;
        QVERIFY(TestKit::waitFor([&] { return (d = dialogNamed("newTopicDialog")); }));
        QCOMPARE(d->windowTitle(), QStringLiteral("New topic title"));
        d->findChild<QLineEdit *>(QStringLiteral("title"))->setText(typed);
        QTest::mouseClick(d->findChild<QPushButton *>(cancel ? QStringLiteral("cancel") : QStringLiteral("continue")),
                          Qt::LeftButton);
        QVERIFY(TestKit::waitFor([&] { return got.has_value(); }));
        QCOMPARE(got->value_or(QStringLiteral("<none>")), answer);
    }

    void ringPainter_data() {
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<qreal>("length");
        QTest::addColumn<qreal>("tail");
        QTest::addColumn<qreal>("head");
        QTest::newRow("start") << 0.0 << 200.0 << 0.0 << 0.0;
        QTest::newRow("early: tail clamped") << 0.1 << 200.0 << 0.0 << 20.0;
        QTest::newRow("half") << 0.5 << 200.0 << 64.0 << 100.0;
        QTest::newRow("wraps") << 1.25 << 200.0 << 14.0 << 50.0;
    }
    void ringPainter() {
        QFETCH(qreal, progress);
        QFETCH(qreal, length);
        QFETCH(qreal, tail);
        QFETCH(qreal, head);
        const auto [t, h] = ProcessingBorderPainter::tailAndHead(progress, length);
        QCOMPARE(t, tail);
        QCOMPARE(h, head);
    }

    // The glow is blurred on a smaller copy: it must stay close to a full-size blur of the
    // same ring (drawn at an opacity of at most 0.2, so 10 levels here are 2 on screen).
    void glowCloseToFullSizeBlur_data() {
        QTest::addColumn<int>("level");
        for (int level = 0; level <= 4; ++level) QTest::newRow(qPrintable(QString::number(level))) << level;
    }
    void glowCloseToFullSizeBlur() {
        QFETCH(int, level);
        const QSize size(848, 107);
        const QImage got = ProcessingBorderPainter::glow(size, 12, level);
        ProcessingBorderPainter::setGlowShrink(1);
        const QImage want = ProcessingBorderPainter::glow(size, 12, level);
        ProcessingBorderPainter::setGlowShrink(0);
        QCOMPARE(got.size(), want.size());
        int worst = 0, peakGot = 0, peakWant = 0;
        double sum = 0;
        for (int y = 0; y < want.height(); ++y) {
            const auto *g = reinterpret_cast<const QRgb *>(got.constScanLine(y));
            const auto *w = reinterpret_cast<const QRgb *>(want.constScanLine(y));
            for (int x = 0; x < want.width(); ++x) {
                QCOMPARE(qRed(g[x]), qAlpha(g[x])); // still white
                const int d = std::abs(qAlpha(g[x]) - qAlpha(w[x]));
                worst = std::max(worst, d);
                sum += d;
                peakGot = std::max(peakGot, qAlpha(g[x]));
                peakWant = std::max(peakWant, qAlpha(w[x]));
            }
        }
        const double mean = sum / (want.width() * want.height());
        QVERIFY2(worst <= 10 && mean <= 2, qPrintable(QStringLiteral("worst %1, mean %2").arg(worst).arg(mean)));
        QVERIFY(peakWant > 10);
        QVERIFY(std::abs(peakGot - peakWant) <= 6);
    }

    void ringRepaintsOnlyOnNewProgress() {
        ProcessingBorderPainter a, b;
        a.progress = 0.3;
        b.progress = 0.3;
        b.radius = 20;
        QVERIFY(!b.shouldRepaint(a));
        b.progress = 0.31;
        QVERIFY(b.shouldRepaint(a));
        ChatInputBoxState s;
        s.requestRunning = true;
        m_box->setState(s);
        QVERIFY(!m_box->ring()->isHidden());
        QVERIFY(TestKit::waitFor([&] { return m_box->ring()->isAnimating(); }));
        s.requestRunning = false;
        m_box->setState(s);
        QVERIFY(m_box->ring()->isHidden());
        QVERIFY(!m_box->ring()->isAnimating());
    }
};

KOVRA_TEST_MAIN(TestChatInputBox)
#include "tst_chat_input_box.moc"
