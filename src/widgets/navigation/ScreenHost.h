#pragma once
// Full-window screens that an opener awaits (editors that hand back a result): the screen
// becomes a page on the navigator that holds the opener, so it stays inside the panel the
// opener lives in; without a navigator it is a window of its own. The opener resumes once
// the screen is gone and reads the result the screen handed to it.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ScreenHost {

// Shows the screen (taking it over) and resumes when it has been destroyed.
QCoro::Task<> show(QWidget *opener, QWidget *screen, QString routeName);
// Ends a screen shown by show(): its route leaves its navigator wherever it stands (popped
// when on top), and the screen is deleted.
void close(QWidget *screen);

} // namespace ScreenHost
