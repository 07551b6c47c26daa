#pragma once
// The Memory tab: the chat's long-term memory switches and sliders, the knowledge book its
// memories are appended to (chosen or created), the entry to its memory page, and its
// persistent full-text index: the row count, a rebuild behind a progress dialog, and a
// confirmed clear. The controls change working values only; creating a book, rebuilding and
// clearing take effect at once.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

class ChatSettingsHost;
class ChatSwitchRow;
class EnhancedSlider;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;

class ChatMemoryTab : public QWidget {
    Q_OBJECT
public:
    ChatMemoryTab(ChatSettingsHost *page, QWidget *parent);
    void refresh();

    // The note under the extraction count, the minimum count and the context count.
    static QString extractionNote(qint64 trigger);
    static QString minimumNote(qint64 minimum);
    static QString contextNote(qint64 count);

    // The loads the screen starts when it opens (neither awaited).
    QCoro::Task<> loadMemoryKnowledgeBooks();
    QCoro::Task<> loadPersistentMemoryIndexCountAsync();

    QCoro::Task<> createMemoryBook();
    QCoro::Task<> rebuildPersistentMemoryIndex();
    QCoro::Task<> clearPersistentMemoryIndex();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ChatSwitchRow *addSwitch(class QVBoxLayout *column, const QString &name, const char *key, const QString &title,
                             const QString &subtitle);
    EnhancedSlider *addSlider(class QVBoxLayout *column, const QString &name, const char *key, const QString &label,
                              double min, double max, int divisions, double step, QLabel **note);
    QCoro::Task<> loadPersistentMemoryIndexCount();
    void openMemoryPage();

    ChatSettingsHost *m_page;
    QWidget *m_longTermItems = nullptr;
    QWidget *m_bookRow = nullptr;
    QWidget *m_persistentItems = nullptr;
    QHash<QString, ChatSwitchRow *> m_switches; // by key
    QHash<QString, EnhancedSlider *> m_sliders; // by key
    QLabel *m_extractionNote = nullptr;
    QLabel *m_minimumNote = nullptr;
    QLabel *m_contextNote = nullptr;
    QComboBox *m_books = nullptr;
    QPushButton *m_manage = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_rebuild = nullptr;
    QObject *m_rebuildDialogObject = nullptr; // the open rebuild dialog, compared only
    QPointer<QLabel> m_rebuildStatus;
    QString m_statusText;
    int m_indexCount = 0;
    bool m_counting = false;
};
