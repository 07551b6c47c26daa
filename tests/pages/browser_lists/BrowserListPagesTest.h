#pragma once
// What the tests of the browser's list screens share beside the kit's steps: lists of given
// size, the shown rows of a page in screen order, and a click on a row.

#include "BrowserListsFixture.h"
#include "TestKit.h"
#include "WidgetTestHost.h"
#include "services/browser_lists/BrowserListCodec.h"

#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <algorithm>

namespace BrowserListPagesTest {

using namespace WidgetTest;

inline qint64 at(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch();
}

// n entries "<prefix><i>" at https://<prefix><i>.test/, one minute apart from `start`.
inline Json entries(int n, const QString &prefix, qint64 start) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(BrowserListCodec::entry(QStringLiteral("https://%1%2.test/").arg(prefix).arg(i),
                                              prefix + QString::number(i), start + i * 60000));
    return out;
}

// The visible widgets of that name under root, top to bottom.
template <class W = QFrame>
QList<W *> shown(QWidget *root, const QString &name) {
    QList<W *> out;
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisibleTo(root)) out << w;
    std::sort(out.begin(), out.end(), [root](W *a, W *b) {
        const QPoint pa = a->mapTo(root, QPoint()), pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return out;
}

inline QStringList urlsOf(const QList<QFrame *> &rows) {
    QStringList out;
    for (QFrame *r : rows) out << r->property("url").toString();
    return out;
}

inline void clickRow(QWidget *row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2)); }

// The text of the label of that name inside the row.
inline QString labelIn(QWidget *row, const QString &name) {
    auto *l = row ? row->findChild<QLabel *>(name) : nullptr;
    return l ? l->text() : QString();
}

} // namespace BrowserListPagesTest
