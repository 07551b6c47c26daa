#pragma once
// The open-source components the application is built with, each with its licence chip; a chip
// shows the licence's standard text in a dialog ("LicenseDialog"). Shown on the animated
// gradient under a transparent bar.
#include "pages/settings/about/LicenseType.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class PageBar;
class QLabel;
class QVBoxLayout;

class AcknowledgementsPage : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString name;
        QString description; // names the copyright holder
        LicenseType license;
    };
    static std::vector<Entry> entries();

    explicit AcknowledgementsPage(QWidget *parent = nullptr);

    // Loads the licence text and shows it; a failure is the error toast "Error: …".
    QCoro::Task<> showLicenseDialog(QString name, LicenseType license);

    // Reads licence texts from this folder instead of the assets (none: the assets).
    static void setLicenseFolderForTests(std::optional<QString> folder);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    PageBar *m_bar = nullptr;
    QLabel *m_thanks = nullptr;
};
