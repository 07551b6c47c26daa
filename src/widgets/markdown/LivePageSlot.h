#pragma once
// The place of one LivePage tag in message text: a loading box while the page is looked up,
// the card (from the registered card factory) when it is found, a not-found box otherwise.
// Without a registered factory a found page shows its name in the loading box's frame.

#include "core/Json.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QHBoxLayout;

class LivePageSlot : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Card, Found, NotFound };

    explicit LivePageSlot(QWidget *parent = nullptr);

    struct Inputs {
        QString slug;
        Json data;
        std::optional<QColor> textColor;
        std::optional<QString> chatId;
        std::optional<Json> chatEnvironment;
        std::optional<Json> apiConfig;
    };
    void setInputs(const Inputs &inputs);
    State state() const { return m_state; }
    QString text() const;
    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    // Looks the slug up (from the caches when known) and shows the result.
    void lookUp();
    void show(const std::optional<Json> &config);
    void clearBox();

    Inputs m_inputs;
    State m_state = State::Loading;
    QHBoxLayout *m_row;
    QPointer<QWidget> m_card;
    QLabel *m_label = nullptr;
    QWidget *m_lead = nullptr;
    quint64 m_generation = 0;
};
