// The injected prompt edit screen: the checks of Save, the record it hands back (trimming,
// key order, depth kept for "relative"), the depth slider and the group pick-list.
#include "Fakes.h"
#include "LanguageSwitch.h"
#include "PromptPageTestUtil.h"
#include "TestKit.h"
#include "l10n/GlobalLocalizationService.h"
#include "pages/prompts/PromptEditScreen.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/input/TextareaWithFullScreen.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

using namespace PromptTest;

namespace {
// Names run from group0 to group(n-1) in order, so the fourth row of a list built from them is
// "group3", which pickList clicks on.
QStringList groups(int n) {
    QStringList out;
    for (int i = 0; i < n; ++i) out << QStringLiteral("group%1").arg(i);
    return out;
}
} // namespace

// Each test opens a real screen through open(), works on its fields by object name, calls save()
// and then looks at m_result. Home, language and host window are renewed around every test, so a
// test can rely on English texts and an empty store.
class TestPromptEditScreen : public QObject {
    Q_OBJECT
    std::unique_ptr<WidgetTestHost> m_host;
    // Filled by the screen's callback and emptied by open(), so an empty value after save() means
    // the screen refused to save.
    std::optional<Json> m_result;

    // The screen gets no parent and is therefore a top-level window: resetting m_host does not
    // free it, and cleanup() has to look for it among the application's windows. The callback
    // captures this test object.
    PromptEditScreen *open(PromptEditScreen::Values values) {
        m_result.reset();
        auto *screen = new PromptEditScreen(std::move(values), [this](Json r) { m_result = std::move(r); });
        screen->resize(600, 900);
        screen->show();
        return screen;
    }
    void fill(PromptEditScreen *s, const QString &name, const QString &content) {
        s->findChild<QLineEdit *>("PromptEditName")->setText(name);
        s->findChild<TextareaWithFullScreen *>("PromptEditContent")->setText(content);
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        TestKit::freshHome();
        QVERIFY(TestKit::switchLanguage("en"));
        m_host = std::make_unique<WidgetTestHost>(QSize(640, 480), WidgetTestHost::Navigator::Without);
    }
    // deleteLater() only queues the deletion, so the events are flushed at the end to let the
    // screens go before the next test looks for widgets by name.
    void cleanup() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<PromptEditScreen *>(w)) w->deleteLater();
        m_host.reset();
        QVERIFY(TestKit::flushEvents());
    }

    // With both fields empty the warning is about the name, which fixes the order of the checks:
    // name first, then content. Text made of spaces and line breaks counts as empty in either
    // field.
    void checks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("warning");
        QTest::newRow("blank content") << "n"
                                       << " \n "
                                       << "Content cannot be empty";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Name cannot be empty";
        QTest::newRow("blank name") << "   "
                                    << "c"
                                    << "Name cannot be empty";
    }
    void checks() {
        QFETCH(QString, name);
        QFETCH(QString, content);
        QFETCH(QString, warning);
        // A QPointer turns null when its widget is deleted. Events are flushed before the last
        // check, so a screen that had queued its own deletion after a refused save would be
        // noticed.
        QPointer<PromptEditScreen> s = open({});
        fill(s, name, content);
        s->save();
        QCOMPARE(toast(), warning);
        QVERIFY(!m_result);
        QVERIFY(TestKit::flushEvents());
        QVERIFY(s);
    }

    // The name "  N  " comes back as "N" and a group of three spaces as "", while the content "  x
    // " keeps its spaces. Depth 7 stays in the record although "relative" hides the depth row.
    void recordOfAnEdit() {
        PromptEditScreen::Values v;
        v.id = "42";
        v.position = "chat_history";
        v.depth = 7;
        v.role = "user";
        v.enableStatus = "manual";
        auto *s = open(v);
        fill(s, "  N  ", "  x  ");
        s->findChild<QLineEdit *>("PromptEditGroup")->setText("   ");
        QVERIFY(s->findChild<QWidget *>("PromptEditDepthRow")->isVisible());
        auto *position = s->findChild<QComboBox *>("PromptEditPosition");
        position->setCurrentIndex(position->findData("relative"));
        // QComboBox emits activated() for a choice by the user, not for setCurrentIndex(), so the
        // signal is sent by hand to run what a real choice would run.
        emit position->activated(position->currentIndex());
        QVERIFY(!s->findChild<QWidget *>("PromptEditDepthRow")->isVisible());
        s->save();
        QVERIFY(m_result);
        // Comparing the dumped text checks the order of the keys as well as their values.
        QCOMPARE(
            dumpJson(*m_result),
            R"({"id":"42","name":"N","content":"  x  ","role":"user","position":"relative","depth":7,"enableStatus":"manual","group":""})");
    }
    void addHasNoIdAndKeepsUnknownRole() {
        PromptEditScreen::Values v;
        v.role = "narrator";
        auto *s = open(v);
        fill(s, "n", "c");
        s->save();
        QVERIFY(m_result);
        QVERIFY(!m_result->contains("id"));
        QCOMPARE(str(*m_result, "role"), "narrator");
        // The first key shows that the record keeps insertion order: sorted by name, "content"
        // would come before "name".
        QCOMPARE(m_result->begin().key(), std::string("name"));
    }

    // The track's positions are not the depth itself: its top end reads 100 and its bottom end
    // reads 1, so a depth of 0 cannot be chosen with it.
    void depthSlider() {
        PromptEditScreen::Values v;
        v.position = "chat_history";
        auto *s = open(v);
        auto *slider = s->findChild<EnhancedSlider *>("PromptEditDepth");
        QVERIFY(slider);
        auto *track = slider->track();
        track->setValue(track->maximum());
        QCOMPARE(s->findChild<QLabel *>("PromptEditDepthText")->text(), "100");
        // What depth belongs to this position is left open; the label just has to show a whole
        // number, not a fraction.
        track->setValue(37);
        const QString mid = s->findChild<QLabel *>("PromptEditDepthText")->text();
        bool whole = false;
        mid.toInt(&whole);
        QVERIFY(whole);
        track->setValue(0);
        QCOMPARE(s->findChild<QLabel *>("PromptEditDepthText")->text(), "1");
        fill(s, "n", "c");
        s->save();
        QVERIFY(m_result);
        // A depth written as 1.0 would fail here even though its value equals 1.
        QVERIFY((*m_result)["depth"].is_number_integer());
        QCOMPARE(intValue(*m_result, "depth"), qint64(1));
    }

    // The counts 10 and 11 sit on both sides of the limit at which the list gets its search field.
    void pickList_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("title");
        QTest::newRow("10") << "en" << 10 << false << "Select group (10 groups)";
        QTest::newRow("11") << "en" << 11 << true << "Select group (11 groups)";
        QTest::newRow("11 zh") << "zh" << 11 << true << QStringLiteral("选择分组 (11个)");
    }
    void pickList() {
        QFETCH(QString, lang);
        QFETCH(int, count);
        QFETCH(bool, search);
        QFETCH(QString, title);
        // The language is changed before the screen and its dialog are built, so their texts are
        // made in it. init() goes back to English for the next row.
        QVERIFY(TestKit::switchLanguage(lang));
        PromptEditScreen::Values v;
        v.knownGroups = groups(count);
        auto *s = open(v);
        QVERIFY(click(s, "PromptEditGroupPick"));
        QDialog *d = dialog("GroupPickDialog");
        QVERIFY(d);
        QCOMPARE(d->findChild<QLabel *>("GroupPickTitle")->text(), title);
        auto *field = d->findChild<QLineEdit *>("GroupPickSearch");
        QCOMPARE(field != nullptr, search);
        // Reading the field needs no further null check: the comparison above ends the test unless
        // a field exists exactly when one is expected.
        if (search && lang == "en") QCOMPARE(field->placeholderText(), "Search group...");
        QCOMPARE(d->findChildren<QWidget *>("GroupPickRow").size(), count);
        // value(3) gives null instead of asserting when there are too few rows.
        QVERIFY(click(d->findChildren<QWidget *>("GroupPickRow").value(3), "GroupPickName"));
        QCOMPARE(s->findChild<QLineEdit *>("PromptEditGroup")->text(), "group3");
    }
    void pickListSearchAndCopy() {
        PromptEditScreen::Values v;
        // Ten groups and one more make eleven, enough for the search field to exist.
        v.knownGroups = groups(10) << "xabcx";
        auto *s = open(v);
        QVERIFY(click(s, "PromptEditGroupPick"));
        QDialog *d = dialog("GroupPickDialog");
        QVERIFY(d);
        d->findChild<QLineEdit *>("GroupPickSearch")->setText("ABC");
        // "ABC" finds "xabcx", so the search ignores case and matches inside a name.
        // findChildren() also returns hidden widgets, so rows that do not match must be gone from
        // the dialog at once, not just hidden.
        QCOMPARE(d->findChildren<QWidget *>("GroupPickRow").size(), 1);
        QCOMPARE(d->findChild<QPushButton *>("GroupPickName")->text(), "xabcx");
        QVERIFY(click(d, "GroupPickCopy"));
        QCOMPARE(TestKit::clipboard().text(), "xabcx");
        QCOMPARE(toast(), "Copy to clipboard success");
        d->findChild<QLineEdit *>("GroupPickSearch")->setText("zzz");
        QVERIFY(d->findChildren<QWidget *>("GroupPickRow").isEmpty());
        QCOMPARE(d->findChild<QLabel *>("GroupPickNone")->text(), "No matching group");
        QVERIFY(click(d, "GroupPickCancel"));
        // Searching and copying leave the group field alone; picking a name is what fills it, as
        // pickList shows.
        QCOMPARE(s->findChild<QLineEdit *>("PromptEditGroup")->text(), QString());
    }
    void noGroupsNoButton() {
        auto *s = open({});
        // findChild() would find a hidden button too, so this checks that none is created.
        QVERIFY(!s->findChild<QToolButton *>("PromptEditGroupPick"));
    }
};

KOVRA_TEST_MAIN(TestPromptEditScreen)
#include "tst_prompt_edit_screen.moc"
