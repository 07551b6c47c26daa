#pragma once
// The full-window form of one notebook entry: key, category (typed, or picked from the
// chat's categories and the built-in ones) and value. Save (also Ctrl+S) checks the key
// and the value and closes accepted with the trimmed result; Esc and the close button
// cancel. It writes nothing; it only reads the chat's categories.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QStringList>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TextareaWithFullScreen;

class NotebookDataEditScreen : public QDialog {
    Q_OBJECT
public:
    // entry: the row being edited ({category, key, value} read), or none for a new one.
    NotebookDataEditScreen(QString title, std::optional<Json> entry, QString chatId, QWidget *window);

    // {"key","category","value"} once saved.
    std::optional<Json> result() const { return m_result; }
    QStringList offeredCategories() const { return m_categories; }
    bool categoriesLoaded() const { return m_categoriesLoaded; }

    void save();

signals:
    void categoriesReady();

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> loadAvailableCategories();
    void retranslate();

    QString m_titleText;
    QString m_chatId;
    QLabel *m_heading = nullptr;
    QPushButton *m_save = nullptr;
    QLabel *m_keyLabel = nullptr;
    QLineEdit *m_key = nullptr;
    QLabel *m_categoryLabel = nullptr;
    QLineEdit *m_category = nullptr;
    QToolButton *m_categoryPicker = nullptr;
    QLabel *m_valueLabel = nullptr;
    TextareaWithFullScreen *m_value = nullptr;
    QStringList m_categories;
    bool m_categoriesLoaded = false;
    std::optional<Json> m_result;
};
