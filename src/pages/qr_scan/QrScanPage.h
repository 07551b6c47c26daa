#pragma once
// The page that scans a QR code. The desktop build has no camera access: the page only
// tells so and returns nothing. Tests (and a later scanner) replace the scan itself.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QrScanPage : public QDialog {
    Q_OBJECT
public:
    explicit QrScanPage(QWidget *window);

    // Shows the page and waits: the scanned text, or none when the user leaves it.
    static QCoro::Task<std::optional<QString>> scan(QWidget *window);

    using Scanner = std::function<QCoro::Task<std::optional<QString>>(QWidget *window)>;
    // An empty function restores the page.
    static void replaceScanner(Scanner scanner);
    // Offers scan() to the features that read a QR code (FeatureOpeners::qrScanner).
    static void registerOpener();
};
