#pragma once
// The pictures of one moment in the feed, laid out for the width W it is given (the feed's
// width minus 88): one picture alone 0.6 W wide and 120 high; two to four in two columns, five
// or more in three, square cells of (W - (columns - 1) x 4) / columns, 4 apart, at most nine
// shown. A click on a cell reports the picture's index.

#include <QSize>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class MomentPicture;

class MomentImageGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 4;
    static constexpr int kMaxCells = 9;
    static constexpr int kSingleHeight = 120;

    explicit MomentImageGrid(QWidget *parent = nullptr);

    void setImages(const QStringList &images);
    const QStringList &images() const { return m_images; }
    void setOnOpen(std::function<void(int index)> onOpen) { m_onOpen = std::move(onOpen); }

    // The cells' rectangles for `count` pictures in the width W.
    static std::vector<QRect> cellRects(int count, int width);
    static int columnsFor(int count) { return count <= 4 ? 2 : 3; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    QStringList m_images;
    std::vector<MomentPicture *> m_cells;
    std::function<void(int)> m_onOpen;
};
