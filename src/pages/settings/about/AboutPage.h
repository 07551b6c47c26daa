#pragma once
// The About page on the animated gradient: the product's web address and slogan, the version
// line and the way to the acknowledgements. The version line is a flat button: five
// activations (click, Enter, Space), each within 1.5 s of the last, show "Kovra Lab" in the
// Settings tab (`lab_enabled`, one-way).
#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class PageBar;
class QLabel;
class QPushButton;

class AboutPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabTaps = 5;
    static constexpr qint64 kLabTapGapMs = 1500;

    explicit AboutPage(QWidget *parent = nullptr);

    // "Version <version> (<build>)"; both empty until loaded.
    QString versionText() const;

    // The version and build number the page shows (none: the application's own).
    static void setVersionForTests(std::optional<QString> version, std::optional<QString> build);

signals:
    void versionLoaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initPackageInfo();
    void retranslate();
    void versionTapped();
    QCoro::Task<> showLab();

    PageBar *m_bar = nullptr;
    QLabel *m_headline = nullptr;
    QLabel *m_slogan = nullptr;
    QLabel *m_tagline = nullptr;
    QPushButton *m_version = nullptr;
    QPushButton *m_acknowledgements = nullptr;
    QString m_versionValue;
    QString m_buildValue;
    int m_taps = 0;
    qint64 m_lastTapMs = 0;
};
