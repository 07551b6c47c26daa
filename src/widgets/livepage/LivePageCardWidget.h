#pragma once
// The card of one LivePage tag in a message: the page's icon, name and slug and a one-line
// summary of the tag's data. A click (or Enter, Space) keeps the data as the conversation's
// latest data for the page (LivePageDataFile) and opens the page over the window
// (LivePageOverlayDialog).

#include "core/Json.h"
#include "widgets/markdown/LivePageLookup.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QScrollArea;

class LivePageCardWidget : public QWidget {
    Q_OBJECT
public:
    LivePageCardWidget(LivePageCardArgs args, QWidget *parent = nullptr);

    // The data line: the values in the object's order, each in its inline form (null empty,
    // texts unchanged, numbers and booleans as literals, lists and objects as JSON), only its
    // first line, trimmed, cut to 15 UTF-16 units plus "…" (never inside a surrogate pair);
    // empty forms left out, the rest joined by " • ".
    static QString dataLine(const Json &data);
    // One value's inline form as above.
    static QString inlineForm(const Json &value);

    const LivePageCardArgs &args() const { return m_args; }
    // The click's work: the data file (with a chat id), then the overlay while the card lives.
    QCoro::Task<> activate();

    // The card registered with LivePageLookup::setCardFactory.
    static void registerFactory();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void updateTitle();
    QColor textColor() const;

    LivePageCardArgs m_args;
    QLabel *m_name = nullptr;
    QLabel *m_slug = nullptr;
    QLabel *m_data = nullptr;
    QScrollArea *m_dataScroll = nullptr;
    QWidget *m_column = nullptr;
};
