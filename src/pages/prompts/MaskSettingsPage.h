#pragma once
// The mask list: one card per mask with its picture, name, shortened description and the
// active mark (one active mask at most), add (new masks go first), edit and the typed-word
// delete. Cards show visible Edit and Delete buttons and a context menu besides the
// sideways drag. Every change is shown at once and the whole list written behind it.

#include "core/Json.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class PageBar;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class MaskSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit MaskSettingsPage(QWidget *parent = nullptr);

    // The route "/creator/masks" and the Settings tab's "Mask List" row with the active
    // mask's chip.
    static void registerFeature();

    bool isLoaded() const { return m_loaded; }
    const Json &masks() const { return m_masks; }

    QCoro::Task<> handleAddMask();
    QCoro::Task<> handleEditMask(int index);
    void toggleActive(int index);
    // Asks for the typed word; true when the mask was removed.
    QCoro::Task<bool> deleteMask(int index);

signals:
    void loaded();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> initStorageService();
    void rebuild();
    void save();
    QWidget *buildCard(const Json &mask, int index);

    Json m_masks = Json::array();
    bool m_loaded = false;
    PageBar *m_bar = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QList<QWidget *> m_cards;
};
