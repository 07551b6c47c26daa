// Swipe rows: a drag past 40 % asks the confirmation, whose answer decides between sliding out
// and springing back; a short slow drag springs back without asking; a fling asks; a click
// that is no drag reaches the content. The edit-or-delete row: a drag to the left edits once
// and springs back, a drag to the right asks first and slides out only when the row went.

#include "TestKit.h"
#include "widgets/rows/SwipeRow.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <memory>

namespace {
// Drags the content by dx; positions are given in the content's own coordinates, which move
// with it, so each is corrected by how far the content has already moved.
void drag(QWidget *target, int dx, int steps, int stepDelayMs, int holdMs) {
    const QPoint start(target->width() / 2, target->height() / 2);
    QTest::mousePress(target, Qt::LeftButton, {}, start);
    for (int i = 1; i <= steps; ++i) {
        // Not a condition wait: paces the moves like a hand (the row reads the drag's speed).
        if (stepDelayMs) QTest::qWait(stepDelayMs);
        QTest::mouseMove(target, start + QPoint(dx * i / steps - target->x(), 0));
    }
    // Not a condition wait: held still before letting go (longer on a busy machine, still held).
    if (holdMs) QTest::qWait(holdMs);
    QTest::mouseRelease(target, Qt::LeftButton, {}, start + QPoint(dx - target->x(), 0));
}

// The user's answer to a delete question, given when the test says.
class Answer : public QObject {
    Q_OBJECT
signals:
    void given(bool yes);
};
} // namespace

class TestSwipeRow : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    SwipeRow *m_row = nullptr;
    QPushButton *m_button = nullptr;
    QList<SwipeRow::Direction> m_asked, m_dismissed;
    std::function<void(bool)> m_pendingAnswer;

private slots:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(400, 100);
        m_button = new QPushButton(QStringLiteral("content"));
        m_row = new SwipeRow(m_button, m_window.get());
        m_row->setGeometry(0, 0, 400, 60);
        m_row->setBackgrounds(new QWidget, new QWidget);
        m_asked.clear();
        m_dismissed.clear();
        m_row->setConfirm([this](SwipeRow::Direction d, std::function<void(bool)> answer) {
            m_asked << d;
            m_pendingAnswer = std::move(answer);
        });
        m_row->setOnDismissed([this](SwipeRow::Direction d) { m_dismissed << d; });
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() {
        m_pendingAnswer = nullptr;
        m_window.reset();
    }

    void pastThresholdAsksAndAnswerDecides_data() {
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("direction");
        QTest::newRow("right, refused") << 220 << false << int(SwipeRow::Direction::StartToEnd);
        QTest::newRow("right, confirmed") << 220 << true << int(SwipeRow::Direction::StartToEnd);
        QTest::newRow("left, refused") << -220 << false << int(SwipeRow::Direction::EndToStart);
        QTest::newRow("left, confirmed") << -220 << true << int(SwipeRow::Direction::EndToStart);
    }
    void pastThresholdAsksAndAnswerDecides() {
        QFETCH(int, dx);
        QFETCH(bool, answer);
        QFETCH(int, direction);
        QSignalSpy clicks(m_button, &QPushButton::clicked);
        drag(m_button, dx, 6, 20, 120);
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(int(m_asked.first()), direction);
        // The content stays where it was let go until the answer comes.
        // Not a condition wait: lets the row run a while; it must not move without an answer.
        QTest::qWait(50);
        QVERIFY(std::abs(m_row->offset()) > 150);
        m_pendingAnswer(answer);
        QVERIFY(TestKit::waitFor([&] { return m_row->isSettled() || !m_dismissed.isEmpty(); }));
        if (answer) {
            QCOMPARE(m_dismissed.size(), 1);
            QCOMPARE(int(m_dismissed.first()), direction);
        } else {
            QVERIFY(m_dismissed.isEmpty());
            QCOMPARE(m_row->offset(), 0.0);
        }
        QCOMPARE(clicks.count(), 0); // a drag is no click
    }

    void shortSlowDragSpringsBack() {
        drag(m_button, 100, 5, 30, 150); // 25 % of the width, held still
        QVERIFY(m_asked.isEmpty());
        QVERIFY(TestKit::waitFor([&] { return m_row->isSettled(); }));
        QVERIFY(m_dismissed.isEmpty());
    }

    void flingAsks() {
        drag(m_button, 90, 3, 0, 0); // quick and short
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked.first(), SwipeRow::Direction::StartToEnd);
    }

    void clickReachesContent() {
        QSignalSpy clicks(m_button, &QPushButton::clicked);
        QTest::mouseClick(m_button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
        QVERIFY(m_asked.isEmpty());
    }

    void disabledDirectionDoesNotMove() {
        m_row->setEnabledDirections(false, true);
        drag(m_button, 220, 6, 20, 120);
        QVERIFY(m_asked.isEmpty());
        QCOMPARE(m_row->offset(), 0.0);
    }

    // Backgrounds given as a maker are made at the first move, once, and shown on their side.
    void backgroundsMadeAtTheFirstMove() {
        int made = 0;
        QPointer<QWidget> start, end;
        m_row->setBackgrounds([&] {
            ++made;
            start = new QWidget;
            end = new QWidget;
            return std::pair<QWidget *, QWidget *>(start, end);
        });
        QVERIFY(!m_row->hasBackgrounds());
        QTest::mouseClick(m_button, Qt::LeftButton);
        QCOMPARE(made, 0);
        const QPoint at(m_button->width() / 2, m_button->height() / 2);
        QTest::mousePress(m_button, Qt::LeftButton, {}, at);
        QTest::mouseMove(m_button, at + QPoint(40, 0));
        QCOMPARE(made, 1);
        QVERIFY(start && end);
        QCOMPARE(start->parentWidget(), m_row);
        QVERIFY(start->isVisible());
        QVERIFY(!end->isVisible());
        QTest::mouseMove(m_button, at + QPoint(60 - m_button->x(), 0));
        QCOMPARE(made, 1);
        // Not a condition wait: held still before letting go, so the release is no fling.
        QTest::qWait(120);
        QTest::mouseRelease(m_button, Qt::LeftButton, {}, at + QPoint(60 - m_button->x(), 0));
        QVERIFY(TestKit::waitFor([&] { return m_row->isSettled(); }));
        QVERIFY(m_asked.isEmpty());
    }

    void editOrDeleteCallsEachSideOnce_data() {
        QTest::addColumn<int>("dx");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("asks");
        QTest::addColumn<bool>("gone");
        QTest::newRow("left edits") << -220 << false << 1 << 0 << false;
        QTest::newRow("right, refused") << 220 << false << 0 << 1 << false;
        QTest::newRow("right, deleted") << 220 << true << 0 << 1 << true;
    }
    void editOrDeleteCallsEachSideOnce() {
        QFETCH(int, dx);
        QFETCH(bool, answer);
        QFETCH(int, edits);
        QFETCH(int, asks);
        QFETCH(bool, gone);
        auto *content = new QPushButton(QStringLiteral("row"));
        int edited = 0, asked = 0;
        Answer user;
        SwipeRow *row = SwipeRow::editOrDelete(
            content, [&] { ++edited; },
            [&]() -> QCoro::Task<bool> {
                ++asked;
                const bool yes = co_await qCoro(&user, &Answer::given);
                co_return yes;
            },
            m_window.get());
        row->setGeometry(0, 0, 400, 60);
        row->show();
        m_row->hide();
        QList<SwipeRow::Direction> dismissed;
        row->setOnDismissed([&](SwipeRow::Direction d) { dismissed << d; });
        drag(content, dx, 6, 20, 120);
        QCOMPARE(edited, edits);
        QCOMPARE(asked, asks);
        if (asks) {
            // Asked first: nothing slides out before the answer.
            // Not a condition wait: lets the row run a while; it must not move without an answer.
            QTest::qWait(50);
            QVERIFY(dismissed.isEmpty());
            QVERIFY(row->offset() > 150);
            emit user.given(answer);
        }
        QVERIFY(TestKit::waitFor([&] { return row->isSettled() || !dismissed.isEmpty(); }));
        QCOMPARE(dismissed.size(), gone ? 1 : 0);
        if (!gone) QCOMPARE(row->offset(), 0.0);
        QCOMPARE(edited, edits);
        QCOMPARE(asked, asks);
    }
};

KOVRA_TEST_MAIN(TestSwipeRow)
#include "tst_swipe_row.moc"
