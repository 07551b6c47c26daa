#pragma once
// A toast host for the tests of the chat tools, and the text of the toast on screen.
#include "widgets/toast/ToastHost.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class ToastWindow {
public:
    ToastWindow() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(500, 400);
        m_host = new ToastHost(m_window.get());
        ToastUtils::mount(m_host);
        m_window->show();
    }
    ~ToastWindow() {
        ToastUtils::clearSnackBars();
        ToastUtils::mount(nullptr);
    }
    QString text() const { return m_host && m_host->current() ? m_host->current()->message() : QString(); }

private:
    std::unique_ptr<QWidget> m_window;
    QPointer<ToastHost> m_host;
};
