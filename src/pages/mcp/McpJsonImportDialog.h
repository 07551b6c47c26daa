#pragma once
// The dialog into which the user pastes a JSON MCP server configuration: the two accepted
// shapes, a text field with a Clear button, Cancel and Import. Import with a blank field
// warns and keeps the dialog open.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <optional>

class QPlainTextEdit;

class McpJsonImportDialog : public QDialog {
    Q_OBJECT
public:
    explicit McpJsonImportDialog(QWidget *parent = nullptr);

    // The trimmed text when the user pressed Import; none for Cancel or a closed dialog.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent);

    QString trimmedText() const;

private:
    QPlainTextEdit *m_text = nullptr;
};
