// The enhanced slider: steps as plain doubles that are never clamped, the typed-value
// dialog's pre-fill, hint, bounds and warning, and the buttons' enabled states.

#include "LanguageSwitch.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "l10n/GlobalLocalizationService.h"
#include "l10n/LocaleService.h"
#include "widgets/input/EnhancedSlider.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <memory>

using WidgetTest::toast;

class TestEnhancedSlider : public QObject {
    Q_OBJECT

    std::unique_ptr<WidgetTestHost> m_host; // the window with the toast host
    // Not owned: it is the host's window, and the parent of the sliders that make() creates, so
    // they are destroyed along with it.
    QWidget *m_window = nullptr;
    // What onChanged reported, in order, from all sliders of the current test.
    QList<double> m_reports;

    // Builds a shown slider whose callback only records the value and does not hand it back
    // through setValue(). That is why steps() can expect the slider's own value to stay as it was.
    EnhancedSlider *make(double value, double min, double max, double step, int decimals, int divisions = 10) {
        EnhancedSlider::Options o;
        o.value = value;
        o.min = min;
        o.max = max;
        o.step = step;
        o.decimalPlaces = decimals;
        o.divisions = divisions;
        o.onChanged = [this](double v) { m_reports << v; };
        auto *slider = new EnhancedSlider(o, m_window);
        slider->show();
        return slider;
    }

private slots:
    void initTestCase() { GlobalLocalizationService::instance().initialize(); }
    void init() {
        QVERIFY(TestKit::switchLanguage(QStringLiteral("en")));
        m_reports.clear();
        m_host = std::make_unique<WidgetTestHost>(QSize(400, 600), WidgetTestHost::Navigator::Without);
        m_window = m_host->window.get();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    void cleanup() {
        m_window = nullptr;
        m_host.reset();
    }

    void steps_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("plus");
        QTest::addColumn<QList<double>>("reported");
        // 0.95 + 0.1 is 1.05, past the maximum of 1. The step is dropped and not shortened to 1.
        QTest::newRow("above max: nothing, no clamp") << 0.95 << 0.1 << true << QList<double>{};
        // The sum is reported unrounded, although the slider is made with one decimal place.
        QTest::newRow("plain doubles") << 0.1 << 0.2 << true << QList<double>{0.30000000000000004};
        QTest::newRow("below min: nothing") << 0.05 << 0.1 << false << QList<double>{};
        QTest::newRow("minus") << 0.5 << 0.1 << false << QList<double>{0.4};
        // The bound is inclusive: a step that lands exactly on the maximum is reported.
        QTest::newRow("up to max itself") << 0.9 << 0.1 << true << QList<double>{0.9 + 0.1};
    }
    void steps() {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(bool, plus);
        QFETCH(QList<double>, reported);
        auto *slider = make(value, 0, 1, step, 1);
        if (plus) slider->plusButton()->click();
        else slider->minusButton()->click();
        QCOMPARE(m_reports, reported);
        // The value itself stays until the owner rebuilds.
        QCOMPARE(slider->value(), value);
    }

    void buttonsDisabledAtTheBounds() {
        auto *atMin = make(0, 0, 2, 0.1, 1);
        QVERIFY(!atMin->minusButton()->isEnabled());
        QVERIFY(atMin->plusButton()->isEnabled());
        auto *atMax = make(2, 0, 2, 0.1, 1);
        QVERIFY(atMax->minusButton()->isEnabled());
        QVERIFY(!atMax->plusButton()->isEnabled());
        // A value set from code must refresh the buttons but not call onChanged, as the empty list
        // below confirms.
        atMax->setValue(1.0);
        QVERIFY(atMax->plusButton()->isEnabled());
        QVERIFY(m_reports.isEmpty());
    }

    void dialogPrefill_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << 0.7 << 2 << "0.70";
        QTest::newRow("no point") << 12.0 << 0 << "12";
        QTest::newRow("one decimal") << 1.0 << 1 << "1.0";
    }
    void dialogPrefill() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        auto *slider = make(value, 0, 20, 1, decimals, 20);
        // Must return while the dialog is open, since the test goes on to read its field. A call
        // that blocked until closing would hang here.
        slider->showInputDialog();
        QVERIFY(slider->inputDialog());
        QCOMPARE(slider->inputField()->text(), text);
        slider->inputDialog()->reject();
    }

    void hintInBothLanguages() {
        auto *slider = make(5, 1, 20, 1, 0, 19);
        slider->showInputDialog();
        // The bounds show one decimal although the slider is made with none, so the hint does not
        // follow decimalPlaces as the pre-filled text does.
        QCOMPARE(slider->inputField()->placeholderText(), QStringLiteral("Input 1.0 - 20.0 between value"));
        slider->inputDialog()->reject();
        QVERIFY(TestKit::switchLanguage(QStringLiteral("zh")));
        // Same slider, new language: the hint has to follow the current language and not the one
        // at construction.
        QCOMPARE(slider->rangeHint(), QStringLiteral("输入 1.0 - 20.0 之间的数值"));
    }

    void typedValues_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("the maximum itself") << "20" << true;
        QTest::newRow("the minimum itself") << "1" << true;
        // Only the range is checked. With a step of 1 and no decimals, 2.5 is still reported as
        // 2.5.
        QTest::newRow("not snapped to the step") << "2.5" << true;
        QTest::newRow("just above") << "20.01" << false;
        QTest::newRow("below") << "0.5" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("lone point") << "." << false;
    }
    void typedValues() {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        auto *slider = make(5, 1, 20, 1, 0, 19);
        slider->showInputDialog();
        // Turns null when the dialog is deleted, so the wait below proves that an accepted dialog
        // is destroyed and not merely hidden.
        QPointer<QDialog> dialog = slider->inputDialog();
        slider->inputField()->setText(typed);
        slider->inputDialog()->findChild<QPushButton *>(QStringLiteral("SliderInputConfirm"))->click();
        if (accepted) {
            QCOMPARE(m_reports, QList<double>{typed.toDouble()});
            QVERIFY(TestKit::waitFor([&] { return !dialog; }));
        } else {
            // A refused value reports nothing and leaves the dialog open with the text as typed,
            // ready to be corrected. The warning repeats the words of the hint.
            QVERIFY(m_reports.isEmpty());
            QVERIFY(dialog && dialog->isVisible());
            QCOMPARE(slider->inputField()->text(), typed);
            QCOMPARE(toast(), QStringLiteral("Input 1.0 - 20.0 between value"));
            auto *t = ToastUtils::host()->current();
            QCOMPARE(t->options().kind, ToastWidget::Kind::Warning);
            QCOMPARE(t->options().durationMs, qint64(2000));
            dialog->reject();
        }
    }

    void fieldRefusesSignsAndExponents() {
        auto *slider = make(5, 1, 20, 1, 0, 19);
        slider->showInputDialog();
        QLineEdit *field = slider->inputField();
        field->clear();
        // Sent key by key, so each refused character is dropped alone: the minus, the e and the
        // second point go, and 1, 2, the point, 5 and 3 remain.
        QTest::keyClicks(field, QStringLiteral("-1e2.5.3"));
        QCOMPARE(field->text(), QStringLiteral("12.53"));
        slider->inputDialog()->reject();
    }

    void trackReports() {
        auto *slider = make(0, 0, 2, 0.1, 1, 20);
        // Twenty divisions over 0 to 2 make each position worth 0.1, so 7 stands for 0.7. The
        // tolerance is there because such a product need not be exactly 0.7 in doubles.
        slider->track()->setValue(7);
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(qAbs(m_reports[0] - 0.7) < 1e-9);
        m_reports.clear();
        // The other direction: 1.5 moves the track to 15. Moving it this way must not report, or
        // an owner that calls setValue() from onChanged would set off another report.
        slider->setValue(1.5);
        QCOMPARE(slider->track()->value(), 15);
        QVERIFY(m_reports.isEmpty());
    }
};

KOVRA_TEST_MAIN(TestEnhancedSlider)
#include "tst_enhanced_slider.moc"
