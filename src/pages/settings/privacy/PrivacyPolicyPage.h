#pragma once
// The privacy policy as a fixed text in the current language, under an app bar with a back
// button. The privacy contact and the company name are deployment settings.

#include <QWidget>

class PageBar;
class QLabel;
class QVBoxLayout;

class PrivacyPolicyPage : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyPage(QWidget *parent = nullptr);

    // The route "/settings/privacy": its back button pops the navigator that holds the page,
    // or closes the window the page fills.
    static void registerRoute();

signals:
    // The back button: the host closes or pops the page.
    void backRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    PageBar *m_bar = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_column = nullptr;
};
