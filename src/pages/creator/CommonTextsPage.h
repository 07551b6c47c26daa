#pragma once
// The creator panel's saved phrases: add, edit, copy (the copied entry moves first), delete
// one by one or in a batch, and clear all. Every change is stored at once. Confirmations are
// shown over the whole window; the create and edit forms open inside the panel.

#include "services/creator/CommonTextList.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

class PageBar;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StorageService;

class CommonTextsPage : public QWidget {
    Q_OBJECT
public:
    explicit CommonTextsPage(QWidget *parent = nullptr);
    ~CommonTextsPage() override;

    bool isLoaded() const { return m_loaded; }
    bool isBatchMode() const { return m_batch; }
    const CommonTextList &entries() const { return m_list; }

    // The page's actions, by entry key.
    void copyAndPromote(CommonTextList::Key key);
    QCoro::Task<> openCreateDialog();
    QCoro::Task<> openEditDialog(CommonTextList::Key key);
    // Asks first; true when the entry was deleted.
    QCoro::Task<bool> confirmDelete(CommonTextList::Key key);
    // The entry's Delete button: confirmDelete without the answer.
    QCoro::Task<> deleteItem(CommonTextList::Key key);
    void toggleSelect(CommonTextList::Key key);
    void toggleMultiSelectMode();
    void deleteSelected();
    QCoro::Task<> clearAllDialog();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> start();
    void save();
    void rebuild();
    void retranslate();
    QWidget *normalRow(CommonTextList::Key key);
    QWidget *batchRow(CommonTextList::Key key);
    QWidget *wrapSwipe(QWidget *row, CommonTextList::Key key);

    std::unique_ptr<StorageService> m_storage;
    CommonTextList m_list;
    bool m_loaded = false;
    bool m_batch = false;
    PageBar *m_bar = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_listHost = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_batchBar = nullptr;
    QLabel *m_selectedCount = nullptr;
    QPushButton *m_deleteSelected = nullptr;
};
