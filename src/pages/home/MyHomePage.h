#pragma once
// The home page at route "/": asks once for privacy consent (a black screen with the logo
// behind the dialog), then shows the five tabs over a bottom bar (Ctrl+1 to Ctrl+5 act like
// clicks), warns when no API configuration can reach a model, refreshes a tab when it is
// entered from another one, and hands imports from Discovery to Roles or Story.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QStackedWidget;
class QToolButton;
class PrivacyConsentDialog;

class MyHomePage : public QWidget {
    Q_OBJECT
public:
    explicit MyHomePage(QWidget *parent = nullptr);
    ~MyHomePage() override;

    // The home page now shown at "/", or nullptr.
    static MyHomePage *current();

    int selectedIndex() const { return m_selected; }
    bool hasConsent() const { return m_consent; }
    bool consentDialogShown() const { return m_dialogShown; }
    QWidget *tabPage(int index) const;
    QToolButton *tabButton(int index) const;
    PrivacyConsentDialog *consentDialog() const;

    // The bottom bar's handler: entering tab 1 to 4 from another tab refreshes it after
    // the current event.
    void onTabTapped(int index);
    // Selects a tab without refreshing it.
    void selectTab(int index);
    // {type: "role", data: address} or {type: "stories", data: [addresses]}.
    void handleImport(const Json &request);

signals:
    void consentDialogOpened();
    void keyCheckFinished(bool warned);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildConsentScreen();
    QWidget *buildTabs();
    void showConsentDialog();
    void onConsentAnswered(bool agreed);
    void showTabs();
    QCoro::Task<> runKeyCheck();
    void retranslate();
    void restyle();

    int m_selected = 0;
    bool m_consent = false;
    bool m_dialogShown = false;
    QStackedWidget *m_states = nullptr;
    QWidget *m_consentScreen = nullptr;
    QStackedWidget *m_tabStack = nullptr;
    QWidget *m_bar = nullptr;
    QButtonGroup *m_group = nullptr;
    QList<QWidget *> m_pages;
    QList<QToolButton *> m_buttons;
    QPointer<PrivacyConsentDialog> m_dialog;
    QColor m_styledPrimary;
    bool m_restyling = false;
};
