#pragma once
// The scrolling decisions of the chat page's message list, in pixels of the list.

#include <optional>

namespace ChatScrollRules {

inline constexpr double kNearEnd = 150;
inline constexpr double kButtonThreshold = 900;
inline constexpr int kRevealAtOnceLimit = 40;
inline constexpr int kSecondJumpMs = 300;
inline constexpr int kAnimationMs = 300;
inline constexpr double kEndTolerance = 1;
inline constexpr double kKeepDistanceThreshold = 0.5;
inline constexpr double kBarHeight = 56;
inline constexpr double kUnmeasuredButtonBottom = 120;

// A new list follows a streaming reply only from here.
inline bool isNearEnd(double offset, double maxExtent) { return offset >= maxExtent - kNearEnd; }
// The scroll-to-bottom button is offered farther up.
inline bool showScrollButton(double offset, double maxExtent) { return offset < maxExtent - kButtonThreshold; }
// A first list this short drops the loading cover at once.
inline bool revealAtOnce(int count) { return count <= kRevealAtOnceLimit; }
// Whether a jump to the end is still needed after an animation.
inline bool needsFinalJump(double offset, double maxExtent) {
    const double d = offset - maxExtent;
    return (d < 0 ? -d : d) > kEndTolerance;
}

// The button's distance from the bottom: above the keyboard, else above the measured input
// row, else a fixed 120.
inline double scrollButtonBottom(double keyboardInset, std::optional<double> inputRowHeight) {
    if (keyboardInset > 0) return keyboardInset + kBarHeight;
    if (!inputRowHeight) return kUnmeasuredButtonBottom;
    return *inputRowHeight + kBarHeight;
}

// The offset that keeps the old distance from the end after the viewport changed; none when
// the list is within half a pixel of it already.
inline std::optional<double> keepDistanceTarget(double oldMax, double oldOffset, double newMax, double minExtent,
                                                double currentOffset) {
    double distance = oldMax - oldOffset;
    if (distance < 0) distance = 0;
    double target = newMax - distance;
    if (target > newMax) target = newMax;
    if (target < minExtent) target = minExtent;
    const double d = target - currentOffset;
    if ((d < 0 ? -d : d) < kKeepDistanceThreshold) return std::nullopt;
    return target;
}

} // namespace ChatScrollRules
