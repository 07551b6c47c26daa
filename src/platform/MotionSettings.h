#pragma once
// Whether the desktop wants interface animations. Qt's own effect flags are off on most
// Linux desktops whatever the user chose, so the answer comes from the desktop's setting
// (the settings portal's org.gnome.desktop.interface enable-animations, read once at start;
// on Windows the system's client-area animation flag). Until the desktop answers, and where
// it has no such setting, animations are on.

class MotionSettings {
public:
    static bool animationsEnabled();
    // Tests, and the desktop's answer.
    static void setAnimationsEnabled(bool enabled);
    // Asks the desktop without waiting; the answer replaces the value when it arrives.
    static void queryDesktop();
};
