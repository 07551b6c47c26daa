#pragma once
// The Settings tab: language, theme colour, the API configuration deck, always-on-top and
// the entries that open the other settings screens. It reloads its configurations each
// time the user enters the tab from another one.

#include "widgets/navigation/HomeTabs.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class ApiConfigDeck;
class StorageService;

class ApiSettingsPage : public QWidget, public RefreshableTab {
    Q_OBJECT
public:
    explicit ApiSettingsPage(QWidget *parent = nullptr);
    ~ApiSettingsPage() override;

    // The live tab (the page registerTab's factory built), or nullptr.
    static ApiSettingsPage *current();
    // Reloads the live tab's configurations (without waiting); nothing without a live tab.
    static void refreshTabStatic();
    void refreshTab() override;

    bool isInitialized() const { return m_initialized; }
    // Resolves once start-up has loaded the list and the window flag.
    QCoro::Task<> waitInitialized();
    ApiConfigDeck *deck() const { return m_deck; }
    QComboBox *languageBox() const { return m_language; }
    QCheckBox *alwaysOnTopSwitch() const { return m_onTop; }
    QList<QWidget *> swatches() const { return m_swatches; }
    QStringList entryTexts() const;
    QStringList sectionTitles() const;
    bool keyringNoticeShown() const { return m_noticeShown; }

    void chooseLanguage(const QString &code);
    void chooseSwatch(const QColor &color);
    // The colour dialog; Confirm stores the colour and records it in the history.
    void openColorDialog();
    QCoro::Task<> toggleAlwaysOnTop();

    // The Settings tab, the shell's own rows, and the creator panel's copy of the tab
    // (the route "/creator/settings").
    static void registerTab();

signals:
    void initialized();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> initStorageService();
    void retranslate();
    void rebuildSwatches();
    void rebuildEntries();
    void rebuildLanguage();
    void showKeyringNotice();
    QLabel *heading(const QString &name);

    std::unique_ptr<StorageService> m_storage;
    bool m_initialized = false;
    bool m_alwaysOnTop = false;
    bool m_advancedOpen = false;
    bool m_noticeShown = false;
    QVBoxLayout *m_column = nullptr;
    QList<QLabel *> m_headings;
    QComboBox *m_language = nullptr;
    QHBoxLayout *m_swatchRow = nullptr;
    QList<QWidget *> m_swatches;
    ApiConfigDeck *m_deck = nullptr;
    QCheckBox *m_onTop = nullptr;
    QWidget *m_entries = nullptr;
};
