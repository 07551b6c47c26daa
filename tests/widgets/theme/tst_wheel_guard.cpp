// The wheel over a form: over a combo box, slider or spin box without the focus it scrolls the
// form and leaves the value; with the focus it changes the value. The rule comes with the
// application's theme, so every form has it.

#include "TestKit.h"
#include "widgets/theme/AppTheme.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>

namespace {
// One notch of the wheel towards the user (down the page, lower values) over a widget's middle.
void wheelDown(QWidget *widget) {
    const QPointF at = QRectF(widget->rect()).center();
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}
} // namespace

class TestWheelGuard : public QObject {
    Q_OBJECT

    std::unique_ptr<QScrollArea> m_form;
    QWidget *m_control = nullptr;
    QLineEdit *m_other = nullptr;

    int value() const {
        if (auto *c = qobject_cast<QComboBox *>(m_control)) return c->currentIndex();
        if (auto *s = qobject_cast<QSlider *>(m_control)) return s->value();
        return static_cast<QSpinBox *>(m_control)->value();
    }

private slots:
    void initTestCase() { AppTheme::apply(*qApp, QColor(0x67, 0x50, 0xa4)); }

    void wheelScrollsTheForm_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("combo box") << "combo";
        QTest::newRow("slider") << "slider";
        QTest::newRow("spin box") << "spin";
    }
    void wheelScrollsTheForm() {
        QFETCH(QString, kind);
        m_form = std::make_unique<QScrollArea>();
        m_form->resize(300, 300);
        m_form->setWidgetResizable(true);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        m_other = new QLineEdit(body);
        column->addWidget(m_other);
        if (kind == QLatin1String("combo")) {
            auto *combo = new QComboBox(body);
            combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
            combo->setCurrentIndex(1);
            m_control = combo;
        } else if (kind == QLatin1String("slider")) {
            auto *slider = new QSlider(Qt::Horizontal, body);
            slider->setRange(0, 100);
            slider->setValue(50);
            m_control = slider;
        } else {
            auto *spin = new QSpinBox(body);
            spin->setRange(0, 100);
            spin->setValue(50);
            m_control = spin;
        }
        column->addWidget(m_control);
        column->addSpacing(2000);
        m_form->setWidget(body);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        m_other->setFocus();
        QVERIFY(TestKit::waitFor([this] { return m_other->hasFocus(); }));
        // A wheel alone does not take the focus.
        QVERIFY(m_control->focusPolicy() != Qt::WheelFocus);

        const int before = value();
        QScrollBar *bar = m_form->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        wheelDown(m_control);
        QCOMPARE(value(), before);
        QVERIFY(bar->value() > 0);

        // With the focus, the wheel is the control's.
        bar->setValue(0);
        m_control->setFocus();
        QVERIFY(TestKit::waitFor([this] { return m_control->hasFocus(); }));
        wheelDown(m_control);
        QVERIFY(value() != before);
        QCOMPARE(bar->value(), 0);
        m_form.reset();
    }
};

KOVRA_TEST_MAIN(TestWheelGuard)
#include "tst_wheel_guard.moc"
