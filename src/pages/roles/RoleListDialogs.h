#pragma once
// The add menu of the Roles tab: a full-window page of cards.
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;

class RoleAddMenu : public QDialog {
    Q_OBJECT
public:
    struct Entry {
        QString value; // "create", "import", "scan_qr", "image_to_card", "notice"
        QString icon;
        QString title;
        QString explanation;
        bool enabled = true;
    };
    // The five cards in order; `enabled(value)` says whether an action is available.
    static QList<Entry> entries(const std::function<bool(const QString &)> &enabled);

    RoleAddMenu(QList<Entry> entries, QWidget *parent = nullptr);
    // The value of the card chosen ("" when closed).
    QString chosen() const { return m_chosen; }
    void choose(const QString &value);

private:
    QString m_chosen;
};
