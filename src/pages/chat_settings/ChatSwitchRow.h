#pragma once
// A switch with its title and a line under it, as the settings tabs list them. The switch
// (a QCheckBox named after the row) reports only the user's toggles; setChecked from the
// owner's refresh reports nothing.

#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;

class ChatSwitchRow : public QWidget {
    Q_OBJECT
public:
    ChatSwitchRow(const QString &name, std::function<void(bool)> onToggled, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &subtitle);
    void setSubtitle(const QString &subtitle);
    void setChecked(bool checked);
    bool isChecked() const;
    // A disabled switch shows off-state taps as nothing.
    void setSwitchEnabled(bool enabled);
    QCheckBox *box() const { return m_box; }

private:
    QCheckBox *m_box = nullptr;
    QLabel *m_subtitle = nullptr;
    std::function<void(bool)> m_onToggled;
};
