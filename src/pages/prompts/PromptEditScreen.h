#pragma once
// The full-window form of one injected prompt: name, group (typed, or picked from the
// groups that exist), role, position, depth (only for a place in the history), status and
// content. Save (also Ctrl+S) checks the name and the content and hands the record to the
// opener; the back button and Esc leave without a result. It writes nothing itself.

#include "core/Json.h"

#include "widgets/layout/FormScreen.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class EnhancedSlider;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TextareaWithFullScreen;

class PromptEditScreen : public FormScreen {
    Q_OBJECT
public:
    struct Values {
        QString title;
        QString name;
        QString content;
        QString role = QStringLiteral("system");
        QString position = QStringLiteral("relative");
        qint64 depth = 1;
        QString enableStatus = QStringLiteral("global");
        QString group;
        std::optional<QString> id; // only when an existing prompt is edited
        QStringList knownGroups;
    };
    using OnSaved = std::function<void(Json record)>;

    PromptEditScreen(Values values, OnSaved onSaved, QWidget *parent = nullptr);

    // Checks the form; on success hands the record over and closes.
    void save();
    // The pick-list of the known groups (nothing without any).
    void openGroupPicker();
    // The record the screen hands over for these values (what Save gives when nothing was
    // touched), so a caller can tell which keys the user changed.
    static Json recordOf(const Values &values);

private:
    void syncDepthRow();
    Json record() const;

    Values m_values;
    OnSaved m_onSaved;
    QString m_role, m_position, m_enableStatus;
    qint64 m_depth = 1;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_group = nullptr;
    QComboBox *m_roleBox = nullptr;
    QComboBox *m_positionBox = nullptr;
    QComboBox *m_statusBox = nullptr;
    QWidget *m_depthRow = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_depthText = nullptr;
    TextareaWithFullScreen *m_content = nullptr;
};
