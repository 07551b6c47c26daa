#pragma once
// The Discovery tab's card sources (`home_api_urls`, through CardHubSources): added, edited,
// deleted (typed "delete") and reordered, each change stored at once. Rows keep the sideways
// swipes (right deletes, left edits), the drag handle, visible Edit and Delete buttons, a
// context menu and Alt+Up / Alt+Down.
//
// Dialogs by name: "HomeSettingsUrlDialog" (field "HomeSettingsUrlField", buttons
// "HomeSettingsUrlCancel", "HomeSettingsUrlSave", "HomeSettingsScanQr") and the typed
// confirmation "HomeSettingsDeleteDialog".
#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>
#include <vector>

class PageBar;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RowReorder;

class HomeSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit HomeSettingsPage(QWidget *parent = nullptr);

    const std::vector<Json> &apiUrls() const { return m_apiUrls; }

    QCoro::Task<> showAddDialog();
    QCoro::Task<> showEditDialog(int index);
    // True when the user typed the word and confirmed.
    QCoro::Task<bool> confirmDelete();
    QCoro::Task<bool> deleteRow(int index);
    void removeApiUrl(int index);
    // Positions counted before the move, as a drop reports them.
    void reorder(int from, int to);

    // The built-in address is taken once per run; tests take it again.
    static void resetDefaultForTests();

protected:
    void changeEvent(QEvent *event) override;

private:
    void loadSettings();
    void saveSettings();
    void rebuild();
    void retranslate();
    void showRowMenu(int index, const QPoint &globalPos);
    QCoro::Task<> askDeleteRow(int index);
    // The add or edit dialog; the accepted, trimmed address.
    QCoro::Task<std::optional<QString>> askUrl(bool edit, QString current);

    PageBar *m_bar = nullptr;
    QLabel *m_title = nullptr;
    QPushButton *m_add = nullptr;
    QLabel *m_note = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_rows;
    RowReorder *m_reorder = nullptr;
    std::vector<Json> m_apiUrls;
    std::optional<QString> m_unreadable; // a stored text to keep aside before the first save
};
