#pragma once
// The fourteen tiled backgrounds of the share page, drawn by the application itself: each is
// a square tile built from periodic functions of whole periods, so it repeats seamlessly in
// both directions.

#include <QImage>

class ShareTexture {
public:
    ShareTexture() = delete;
    static constexpr int kCount = 14;
    static constexpr int kTileSize = 192;
    // The tile of index 1 to 14 (other values wrap into that range); cached per index.
    static const QImage &tile(int index);
    // The index after this one: 14 is followed by 1.
    static int next(int index) { return (index % kCount) + 1; }
};
