#pragma once
// What the prompt screen tests share beside the kit's steps (WidgetTest): a recording share
// facility and a navigator with a page under the tested one.

#include "TestKit.h"
#include "WidgetTestHost.h"
#include "widgets/navigation/AppNavigator.h"
#include "widgets/share/ShareUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>

namespace PromptTest {

using namespace WidgetTest;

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

// The kit's host with its root navigator holding one page, so that pushed screens can be
// popped again.
struct NavHost : WidgetTestHost {
    NavHost() : WidgetTestHost(QSize(700, 900)) { nav->push(new QWidget, QStringLiteral("/")); }
    // The page on top, as the type asked for.
    template <class P>
    P *top() const {
        return qobject_cast<P *>(nav->currentPage());
    }
};

} // namespace PromptTest
