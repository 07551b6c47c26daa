#pragma once
// The knowledge book library: the books of <documents>/vectorBook by group, with their
// vectorised and selected marks, added from a file or created, previewed, selected for
// recall, vectorised, edited and deleted singly or ticked in batches. Everything goes
// through the storage facade and the library's actions; the page keeps only what it shows.
// Rows: a click on the mark toggles the selection, on the title previews the vectors, a
// hold (500 ms) or "Preview content" in the context menu shows the text; Edit and Delete
// sit on the row and in its context menu, and the Delete key deletes the focused row.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class GroupSelector;
class KnowledgeBookVectorizer;
class PageBar;
class QLabel;
class SelectionBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class KnowledgeBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 500;

    explicit KnowledgeBookSettingsPage(QWidget *parent = nullptr);
    ~KnowledgeBookSettingsPage() override;

    // The route "/creator/knowledge" and the Settings tab's "Knowledge Book Management".
    static void registerFeature();

    bool isLoaded() const { return m_loaded; }
    const std::vector<Json> &books() const { return m_books; }
    QStringList groups() const { return m_groups; }
    QString chosenGroup() const { return m_chosenGroup; }
    void chooseGroup(const QString &group);
    QStringList selection() const { return m_selection; }
    bool isVectorized(const QString &fileName) const { return m_vectorized.contains(fileName); }
    bool isMultiSelect() const { return m_multiSelect; }
    QStringList multiSelection() const { return m_multiSelection; }
    std::vector<Json> filteredBooks() const;

    QCoro::Task<> loadBooks();
    QCoro::Task<> toggleKnowledgeBookSelection(QString fileName);
    void toggleSelectionMode();
    void toggleSelection(const QString &fileName);
    QCoro::Task<> previewBookContent(QString fileName);
    QCoro::Task<> pickAndAddBook();
    QCoro::Task<> createNewBook();
    QCoro::Task<> editBook(QString fileName);
    // True when the book was deleted.
    QCoro::Task<bool> deleteBook(QString fileName);
    QCoro::Task<> deleteSelectedBooks();
    void vectorizeBook(const QString &fileName);
    void previewVectorContent(const QString &fileName);

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QCoro::Task<> initStorageService();
    void buildUi();
    void retranslate();
    void rebuild();
    QWidget *buildBookListTile(const Json &book);
    QWidget *buildSelectionTile(const Json &book);
    void showRowMenu(const QString &fileName, const QPoint &globalPos);
    // The typed-word question; true once "delete" was typed and confirmed.
    QCoro::Task<bool> confirmDeleteWord(QString text, bool multiLine);

    PageBar *m_bar = nullptr;
    QToolButton *m_multiButton = nullptr;
    QToolButton *m_pickButton = nullptr;
    QToolButton *m_createButton = nullptr;
    GroupSelector *m_groupRow = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    SelectionBar *m_bottomBar = nullptr;

    bool m_loaded = false;
    std::vector<Json> m_books;
    QSet<QString> m_vectorized;
    QStringList m_groups;
    QString m_chosenGroup;
    QString m_allLabel;
    QStringList m_selection;
    bool m_multiSelect = false;
    QStringList m_multiSelection;
    std::unique_ptr<KnowledgeBookVectorizer> m_vectorizer;
    QPointer<QObject> m_holdTarget;
    int m_holdTimer = 0;
};
