#pragma once
// The header button of a fold-out section ("Advanced Settings"): bold text beside an arrow
// that points down while the section is closed and up while it is open. Checked means open;
// `toggled(open)` tells the section, and the arrow follows the state however it is set
// (a click, setChecked, with the button's signals blocked or not); an open section's button
// is drawn as a closed one's, without the pressed look of a checked button. The text never
// widens its row: in a narrow room it ends in "…", whole in its tooltip.

#include "widgets/layout/ElidedText.h"

#include <QToolButton>

class FoldToggle : public ElidedText<QToolButton> {
public:
    // `pointSize` 0 keeps the body text's size.
    FoldToggle(const QString &text, bool open, QWidget *parent, int pointSize = 0);

protected:
    void checkStateSet() override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showArrow();
};
