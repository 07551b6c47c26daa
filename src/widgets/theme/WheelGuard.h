#pragma once
// The mouse wheel over a form scrolls the form: a wheel over a combo box, slider or spin box
// that does not have the keyboard focus goes on to the scroll areas around it instead of
// changing the value, and such a control no longer takes the focus from a wheel
// alone. A click or Tab gives it the focus, and then the wheel changes its value as usual.
// One filter for the whole application, installed by `AppTheme::apply`.

#include <QObject>

class QApplication;
class QWidget;

class WheelGuard : public QObject {
public:
    // Installs the one filter on the application (again: nothing more happens).
    static void install(QApplication &app);
    // Whether the wheel over this widget would change a value the user did not pick.
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
