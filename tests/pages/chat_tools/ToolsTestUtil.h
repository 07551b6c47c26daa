#pragma once
// A toast host for the tests of the chat tools, and the text of the toast on screen.
#include "WidgetTestHost.h"

class ToastWindow : public WidgetTestHost {
public:
    ToastWindow() : WidgetTestHost(QSize(500, 400), Navigator::Without) {}
    QString text() const { return toast(); }
};
