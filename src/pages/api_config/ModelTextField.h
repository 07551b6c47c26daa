#pragma once
// The field of a model name: typed freely, with a drop-down button while a list of names is
// known (the fetched list when not empty, else the preset's). The button opens a dialog to
// search the list, pick a name into the field or copy one to the clipboard.

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QToolButton;

class ModelSelectDialog : public QDialog {
    Q_OBJECT
public:
    ModelSelectDialog(const QStringList &models, QWidget *parent);
    QLineEdit *searchField() const { return m_search; } // nullptr for 10 names or fewer
    QStringList shownNames() const;
    QLabel *emptyLabel() const { return m_empty; }
    // Picks the shown row: closes with the name.
    void pick(int row);
    void copy(int row);
    QString picked() const { return m_picked; }
    void setSearch(const QString &text);

private:
    void refresh();
    QStringList m_models;
    QString m_query;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_empty = nullptr;
    QString m_picked;
};

class ModelTextField : public QWidget {
    Q_OBJECT
public:
    ModelTextField(const QString &label, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QString text() const;
    void setText(const QString &text);
    // The lists: the fetched one wins when it is not empty.
    void setLists(const QStringList &fetched, const QStringList &presetModels);
    QStringList modelList() const;
    QToolButton *dropdownButton() const { return m_dropdown; }
    void openSelection();
    ModelSelectDialog *selectionDialog() const { return m_dialog.data(); }
    // A check message shown under the field ("" hides it).
    void setError(const QString &message);

signals:
    void textEdited(const QString &text);

private:
    QLineEdit *m_field = nullptr;
    QToolButton *m_dropdown = nullptr;
    QLabel *m_error = nullptr;
    QStringList m_fetched;
    QStringList m_preset;
    QPointer<ModelSelectDialog> m_dialog;
};
