#pragma once
// The role editor's "Translate role settings" entry: asks for the target language, then
// translates the editor's fields one request after another under a persistent toast that
// can cancel. The translated texts stay in the editor until it is saved.
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;
class RoleConfigDialog;

class RoleTranslateFeature {
public:
    RoleTranslateFeature() = delete;

    // Fills the editor's "translate" menu entry.
    static void registerFeature();

    // One translation of the editor's fields; nothing when one already runs in that editor.
    static QCoro::Task<> translate(QPointer<RoleConfigDialog> editor);
    // The language dialog over the parent: the confirmed text (possibly empty), or none.
    static QCoro::Task<std::optional<QString>> askLanguage(QWidget *parent);
};
