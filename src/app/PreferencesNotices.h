#pragma once
// Tells the user about the preferences file: once at start when an unreadable file was kept
// aside (with its path), and once per run of failed writes (a read-only or full data folder),
// as error toasts that can be copied.

class Preferences;
class QString;

class PreferencesNotices {
public:
    // Shows the start notice when there is one and reports later write failures.
    static void attach(Preferences &preferences);
    static QString keptAsideText(const QString &path);
    static QString writeFailedText(const QString &path, const QString &error);
};
