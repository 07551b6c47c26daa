#pragma once
// "Group chat settings": the history count and the character budget per role, digits only.
// Save gives the pair; an empty field (or a number beyond 64 bits) gives 5 and 5000.

#include <QDialog>
#include <optional>
#include <utility>

class QLineEdit;

class GroupHistoryDialog : public QDialog {
    Q_OBJECT
public:
    GroupHistoryDialog(qint64 historyCount, qint64 maxTokens, QWidget *parent = nullptr);

    // The parsed pair of the fields as they are now.
    std::pair<qint64, qint64> values() const;

private:
    QLineEdit *m_count = nullptr;
    QLineEdit *m_budget = nullptr;
};
