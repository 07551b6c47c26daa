#pragma once
// The row editor of a parameter string: one row (name, value, delete) per parameter, an
// "Add parameter" button, Cancel and Confirm. It works on a copy; Confirm hands back the
// rows as an ordered map (trimmed, blank names dropped, the last of a repeated name wins).

#include "utils/api/QueryString.h"

#include <QDialog>
#include <QList>

class QLineEdit;
class QVBoxLayout;

class ParameterEditorDialog : public QDialog {
    Q_OBJECT
public:
    ParameterEditorDialog(const QueryString::Entries &parameters, QWidget *parent = nullptr);

    struct Row {
        QWidget *widget = nullptr;
        QLineEdit *name = nullptr;
        QLineEdit *value = nullptr;
    };
    const QList<Row> &rows() const { return m_rows; }
    void addParameter(const QString &name = {}, const QString &value = {});
    void removeParameter(int index);
    // Confirm: builds the map and closes with it.
    void handleSave();
    QueryString::Entries result() const { return m_result; }

private:
    QVBoxLayout *m_list = nullptr;
    QList<Row> m_rows;
    QueryString::Entries m_result;
};
