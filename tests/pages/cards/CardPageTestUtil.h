#pragma once
// Helpers of the card screen tests: every toast shown in order, the opening step's editor as
// a recording fake, and the questions answered by their buttons.
#include "../roles/RolePageTestUtil.h"
#include "WidgetTestHost.h"
#include "core/Json.h"
#include "pages/cards/CardImportFlow.h"
#include "pages/roles/RoleConfigDialog.h"
#include "platform/Preferences.h"
#include "utils/files/PathUtils.h"
#include "widgets/toast/ToastHost.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QStringList>
#include <functional>
#include <memory>

namespace CardPageTest {

// A fresh documents root and the kit's host: a shown window of that size holding the toast host.
inline void openScreen(std::unique_ptr<WidgetTestHost> &host, QSize size) {
    TestKit::freshHome();
    PathUtils::init();
    Preferences::instance().setBool("has_shown_swipe_help1", true);
    host = std::make_unique<WidgetTestHost>(size, WidgetTestHost::Navigator::Without);
}

// Closes the window with the dialogs and editors left open; false when their deletion did not run.
inline bool closeScreen(std::unique_ptr<WidgetTestHost> &host) {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<RoleConfigDialog *>(w)) w->deleteLater();
    host.reset();
    return TestKit::flushEvents();
}

// Records the message of every toast when it is shown (a later toast replaces the one before).
class ToastRecorder : public QObject {
public:
    ToastRecorder() { qApp->installEventFilter(this); }
    ~ToastRecorder() override { qApp->removeEventFilter(this); }
    QStringList shown;
    QString last() const { return shown.isEmpty() ? QString() : shown.last(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show)
            if (auto *toast = qobject_cast<ToastWidget *>(watched)) shown << toast->message();
        return false;
    }
};

// The editor as the opening step opens it: each opening's initial role, and its save action.
class RecordingEditor {
public:
    struct Opening {
        Json initial;
        std::function<void(const Json &)> save;
    };
    RecordingEditor() {
        CardImportFlow::setEditorForTests([this](QWidget *, const Json &initial, std::function<void(const Json &)> save) {
            openings.push_back({initial, std::move(save)});
        });
    }
    ~RecordingEditor() { CardImportFlow::setEditorForTests({}); }
    std::vector<Opening> openings;
    QString field(const char *key, size_t i = 0) const {
        return i < openings.size() && openings[i].initial.contains(key)
                   ? toQString(openings[i].initial[key].get<std::string>())
                   : QStringLiteral("<absent>");
    }
};

// Answers the awaited question named `name` (CardDialogs, DialogAwait) with its Yes or No button.
inline bool answer(const QString &name, bool yes, QString *text = nullptr) {
    auto *dialog = RolePageTest::waitForTopLevel<QDialog>(name);
    if (!dialog) return false;
    if (text) {
        auto *label = dialog->findChild<QLabel *>(name + QStringLiteral("Text"));
        *text = label ? label->text() : QString();
    }
    auto *button = dialog->findChild<QAbstractButton *>(name + (yes ? QStringLiteral("Yes") : QStringLiteral("No")));
    if (!button) return false;
    button->click();
    return true;
}

} // namespace CardPageTest
