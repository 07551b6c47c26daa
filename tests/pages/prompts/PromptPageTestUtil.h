#pragma once
// What the prompt screen tests share: the toast on screen, dialogs found by name, clicks by
// object name, a recording share facility and a navigator with a page under the tested one.

#include "TestKit.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/share/ShareUtils.h"
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>

namespace PromptTest {

inline QString toast() {
    return ToastUtils::host() && ToastUtils::host()->current() ? ToastUtils::host()->current()->message() : QString();
}

template <class D = QDialog>
D *dialog(const QString &name) {
    D *found = nullptr;
    TestKit::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<D *>(w); d && d->objectName() == name && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

inline bool click(QWidget *root, const QString &name) {
    auto *b = root ? root->findChild<QAbstractButton *>(name) : nullptr;
    if (!b) return false;
    b->click();
    return true;
}

// Types the word into the dialog's "<name>Word" field and presses "<name>Yes".
inline bool typeWord(const QString &dialogName, const QString &word) {
    QDialog *d = dialog(dialogName);
    if (!d) return false;
    auto *field = d->findChild<QLineEdit *>(dialogName + QStringLiteral("Word"));
    if (!field) return false;
    field->setText(word);
    return click(d, dialogName + QStringLiteral("Yes"));
}

class RecordingShare : public ShareBackend {
public:
    ShareResultStatus answer = ShareResultStatus::success;
    QStringList texts;
    QStringList paths;
    QCoro::Task<ShareResult> shareFiles(QList<Item> items, QString, QString text) override {
        texts << text;
        for (const Item &i : items) paths << i.path;
        co_return ShareResult{answer};
    }
    QCoro::Task<ShareResult> shareText(QString text, QString) override {
        texts << text;
        co_return ShareResult{answer};
    }
};

// A root navigator holding one page, so that pushed screens can be popped again.
struct NavHost {
    std::unique_ptr<AppNavigator> nav = std::make_unique<AppNavigator>();
    NavHost() {
        nav->resize(700, 900);
        nav->push(new QWidget, QStringLiteral("/"));
        AppNavigator::setRoot(nav.get());
        nav->show();
    }
    ~NavHost() { AppNavigator::setRoot(nullptr); }
    // The page on top, as the type asked for.
    template <class P>
    P *top() const {
        return qobject_cast<P *>(nav->currentPage());
    }
};

} // namespace PromptTest
