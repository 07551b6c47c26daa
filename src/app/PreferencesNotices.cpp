/*
 * Turns the preferences store's kept-aside path and its write failure signal into error toasts,
 * each text given in Chinese and English.
 */
#include "app/PreferencesNotices.h"

#include "l10n/L.h"
#include "platform/Preferences.h"
#include "widgets/toast/ToastUtils.h"

#include <QPointer>

QString PreferencesNotices::keptAsideText(const QString &path) {
    return L("设置文件无法读取，已原样保留为 %1；设置已从默认值开始。",
             "The preferences file could not be read. It was kept unchanged as %1; settings start from their "
             "defaults.")
        .arg(path);
}

QString PreferencesNotices::writeFailedText(const QString &path, const QString &error) {
    return L("无法保存设置到 %1（%2）。更改只保留到应用关闭。",
             "Settings cannot be saved to %1 (%2). Changes last only until the app closes.")
        .arg(path, error);
}

void PreferencesNotices::attach(Preferences &preferences) {
    // Clears itself when the object is destroyed. A second call with the same live object neither
    // connects again nor repeats the start notice.
    static QPointer<Preferences> attached;
    if (attached == &preferences) return;
    attached = &preferences;
    QObject::connect(&preferences, &Preferences::writeFailed, &preferences, [](const QString &path, const QString &error) {
        ToastUtils::showError(writeFailedText(path, error));
    });
    if (!preferences.keptAsidePath().isEmpty()) ToastUtils::showError(keptAsideText(preferences.keptAsidePath()));
}
