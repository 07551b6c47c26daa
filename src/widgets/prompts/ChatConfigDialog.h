#pragma once
// The full-window form of the global chat settings: message page size, global prompt, the
// history count and character budget of one-to-one and of group chats, and the temperature
// with its switch. It reads and writes nothing: the caller gives the eight values and gets
// the edited ones on Save (after the number fields passed their checks); the close button
// and Esc leave without calling anything.

#include "widgets/layout/FormScreen.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class EnhancedSlider;
class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class TextareaWithFullScreen;

class ChatConfigDialog : public FormScreen {
    Q_OBJECT
public:
    struct Values {
        std::optional<QString> systemPrompt;
        qint64 historyCount = 10;
        qint64 maxTokens = 10000;
        bool enableTemperature = false;
        double temperature = 0.0;
        qint64 groupHistoryCount = 20;
        qint64 groupMaxTokens = 20000;
        qint64 pageSize = 100;
    };
    using OnSubmit = std::function<void(Values edited)>;

    ChatConfigDialog(Values values, OnSubmit onSubmit, QWidget *parent = nullptr);

    // Shows the form on the navigator that holds the context; resumes once it is gone.
    static QCoro::Task<> open(QWidget *context, Values values, OnSubmit onSubmit);

    // Checks the fields; on success hands the values over and closes.
    void handleSubmit();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct CountField {
        QLineEdit *edit = nullptr;
        QLabel *error = nullptr;
        QString hint;
    };
    CountField addCountField(QWidget *body, QVBoxLayout *column, const QString &name, const QString &label,
                             const QString &hint, qint64 value);
    bool validate(CountField &field);
    void syncTemperature();
    void syncPageSize();

    OnSubmit m_onSubmit;
    bool m_done = false;
    qint64 m_pageSize = 100;
    QString m_temperatureText;
    EnhancedSlider *m_pageSlider = nullptr;
    QLabel *m_pageText = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    CountField m_history, m_maxTokens, m_groupHistory, m_groupMaxTokens;
    QCheckBox *m_temperatureSwitch = nullptr;
    QWidget *m_temperatureRow = nullptr;
    EnhancedSlider *m_temperatureSlider = nullptr;
    QLabel *m_temperatureLabel = nullptr;
};
