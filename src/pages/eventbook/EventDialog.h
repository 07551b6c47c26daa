#pragma once
// The full-window form of one event of a book: number, title, scene, process prompt,
// background picture, knowledge book, and the unlock and completion rules with an editor
// for each rule type. Save checks the number and the title, refuses a number another event
// uses, and hands the record to the editor, which stores the book; the form closes only
// when that store succeeded.

#include "core/Json.h"
#include "services/events/EventDraft.h"

#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

class EventDialog : public FormScreen {
    Q_OBJECT
public:
    using Save = std::function<QCoro::Task<bool>(Json record)>;

    // bookEvents: the editor's working list; usableBooks: the knowledge books offered.
    EventDialog(EventDraft draft, Json bookEvents, QStringList usableBooks, Save save, QWidget *parent = nullptr);

    const EventDraft &draft() const { return m_draft; }
    QCoro::Task<> save();

private:
    enum class Side { Unlock, Complete };
    void rebuildConditions();
    void rebuildPreview();
    void fillTypePicker(QComboBox *picker, const QStringList &types, const QString &current, Side side);
    QWidget *buildEditor(Side side);
    QWidget *buildChecklist(Side side);
    QWidget *buildStatusEditor(Side side);
    QWidget *note(const QString &text, const QString &name);
    QCoro::Task<> showConflict(qint64 number, QString title);

    EventDraft m_draft;
    Json m_events;
    QStringList m_usableBooks;
    Save m_save;
    bool m_saving = false;
    QString m_unlockSearch, m_completeSearch;

    QLineEdit *m_number = nullptr;
    QLineEdit *m_title = nullptr;
    QLineEdit *m_background = nullptr;
    QWidget *m_previewHost = nullptr;
    QVBoxLayout *m_previewLayout = nullptr;
    QComboBox *m_knowledge = nullptr;
    QComboBox *m_unlockType = nullptr;
    QComboBox *m_completeType = nullptr;
    QWidget *m_unlockHost = nullptr;
    QVBoxLayout *m_unlockLayout = nullptr;
    QWidget *m_completeHost = nullptr;
    QVBoxLayout *m_completeLayout = nullptr;
};
