#pragma once
// Hides the creator panel while a pop-up is open over the window and shows it again once the
// last one has closed. Pop-ups are the main navigator's pop-up routes and every modal window
// (each counted once however it is heard of, so nesting counts); context menus are not
// modal and do not count. A pop-up that opens while the panel is closed leaves it closed.

#include "widgets/navigation/AppNavigator.h"

#include <QObject>
#include <QSet>

class FloatingLayerObserver : public QObject, public NavigatorObserver {
    Q_OBJECT
public:
    // Watches the navigator's pop-ups and the application's modal windows.
    explicit FloatingLayerObserver(AppNavigator *navigator);
    ~FloatingLayerObserver() override;

    void didPush(const NavRoute &route, const NavRoute *previous) override;
    void didPop(const NavRoute &route, const NavRoute *previous) override;

    int depth() const { return int(m_open.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void opened(QObject *popup);
    void closed(QObject *popup);

    // As a QObject: the observer is the navigator's child and outlives its AppNavigator part.
    QPointer<QObject> m_navigator;
    QSet<QObject *> m_open;
    bool m_hiddenByPopup = false;
};
