#pragma once
// The field of a parameter string ("max_tokens=4096&top_p=0.9"): typed directly, or
// edited as rows in a dialog that writes the rows back as a query string on Confirm. The
// field reads its initial text once; from then on its own text is the truth and the owner
// hears of it through the change callback.

#include "widgets/query_params/ParameterEditorDialog.h"
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

class QueryParameterEditor : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString initialText;
        std::function<void(const QString &)> onChanged;
        QString label;
        QString hint;
        QString helperText; // the explanatory line under the field
    };

    explicit QueryParameterEditor(Options options, QWidget *parent = nullptr);

    QString text() const;
    QLineEdit *field() const { return m_field; }
    QToolButton *editButton() const { return m_edit; }

    // Opens the row editor on the current text; a text with a malformed "%" escape keeps
    // the editor closed and warns instead.
    void showParameterEditor();
    ParameterEditorDialog *dialog() const { return m_dialog.data(); }

private:
    Options m_options;
    QLineEdit *m_field = nullptr;
    QToolButton *m_edit = nullptr;
    QPointer<ParameterEditorDialog> m_dialog;
};
