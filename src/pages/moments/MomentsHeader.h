#pragma once
// The top of a role's feed, 280 high: the background picture at 30 % over a diagonal grey
// gradient, the role's avatar in a white ring with its name below at the bottom right, and,
// while the feed is not empty, the "Refresh moments" chip at the bottom left.
//
// Object names: "MomentsHeader", its picture "MomentsHeaderImage", the name
// "MomentsHeaderName", the chip "MomentsRefreshChip".

#include <QString>
#include <QWidget>

class AvatarWidget;
class MomentPicture;
class QLabel;
class QPushButton;
class Spinner;

class MomentsHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 280;

    explicit MomentsHeader(QWidget *parent = nullptr);

    // `imageUrl` empty: the gradient alone.
    void setRole(const QString &imageUrl, const QString &avatar, const QString &name);
    void setChip(bool shown, bool generating);
    QString imageUrl() const;

    QSize sizeHint() const override { return QSize(400, kHeight); }

signals:
    void refreshRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    MomentPicture *m_image = nullptr;
    QWidget *m_ring = nullptr;
    AvatarWidget *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QPushButton *m_chip = nullptr;
    Spinner *m_chipSpinner = nullptr;
    bool m_generating = false;
};
