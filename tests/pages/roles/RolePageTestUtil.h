/*
 * Lets a test follow dialogs that open later from a coroutine: waitForTopLevel repeats topLevel
 * until a window shows, and click presses a button in it. The bytes of pictureBytes go through
 * writeFile, whose returned path can be handed on as a file picker's answer.
 */
#pragma once
// Helpers of the role screen tests: the toast on screen, top-level dialogs by name, and
// pictures written as files.
#include "TestKit.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QPushButton>

namespace RolePageTest {

inline QString shownToast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

// Hidden windows are passed over, so a dialog already closed but not yet deleted is not returned.
template <class T = QDialog>
T *topLevel(const QString &objectName) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            if (auto *t = qobject_cast<T *>(w)) return t;
    return nullptr;
}

// Null when the wait runs out, so callers check the result.
template <class T = QDialog>
T *waitForTopLevel(const QString &objectName) {
    T *found = nullptr;
    TestKit::waitFor([&] { return (found = topLevel<T>(objectName)) != nullptr; });
    return found;
}

// A missing button marks the test as failed, but returns from this helper alone; the calling test
// goes on.
inline void click(QWidget *root, const QString &buttonName) {
    auto *b = root ? root->findChild<QAbstractButton *>(buttonName) : nullptr;
    QVERIFY2(b, qPrintable(buttonName));
    b->click();
}

inline QByteArray pictureBytes(int w, int h, const char *format = "PNG", QColor colour = Qt::darkCyan) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QString writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    return path;
}

// A file that cannot be opened reads like an empty one.
inline QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace RolePageTest
