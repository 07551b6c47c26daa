#pragma once
// The range choice of a text share: the selected messages (chosen on opening) or the whole
// conversation.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <optional>

class QRadioButton;

class TextShareDialog : public QDialog {
    Q_OBJECT
public:
    explicit TextShareDialog(QWidget *parent = nullptr);
    bool selectedOnly() const;
    // True for the selected messages, false for all, none when cancelled.
    static QCoro::Task<std::optional<bool>> ask(QWidget *parent);

private:
    QRadioButton *m_selected = nullptr;
    QRadioButton *m_all = nullptr;
};
