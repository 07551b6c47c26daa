#pragma once
// The chip of one choice in a list of them (a role, a mask, an API configuration): a checkable
// button with an optional avatar before the name. A name wider than the chip ends in "…" and
// shows whole in its tooltip (ElidedText); the chosen chip is filled with the primary container
// colour and bordered in the primary colour, the others keep a border of the same width in no
// colour, so choosing moves no text. It asks for its whole name's width and shrinks to any
// narrower one its layout gives it. New conversation and the group chat settings show their
// choices with it.

#include "widgets/layout/ElidedText.h"

#include <QPushButton>
#include <optional>

class AvatarWidget;

class ChoiceChip : public ElidedText<QPushButton> {
public:
    // `avatar`: the picture before the name (a path as AvatarWidget takes it), none without one.
    ChoiceChip(const QString &name, const std::optional<QString> &avatar, QWidget *parent);

    QString name() const { return fullText(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    AvatarWidget *m_avatar = nullptr;
};
