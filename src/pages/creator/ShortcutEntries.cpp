/*
 * Answers three lookups on a shortcut's id, each with a fallback for an id it does not know: the
 * id itself as label, a plain circle as icon and an empty route.
 */
#include "pages/creator/ShortcutEntries.h"

#include "l10n/L.h"
#include "services/creator/ShortcutBoard.h"

#include <QHash>

// The text is chosen at call time, so a caller that keeps it has to ask again after a language
// change, as ShortcutPage does by remaking its tiles.
QString ShortcutEntries::labelFor(const QString &id) {
    if (id == QLatin1String("chat")) return L("💬 聊天设置", "💬 Chat Settings");
    if (id == QLatin1String("masks")) return L("🎭 面具", "🎭 Masks");
    if (id == QLatin1String("knowledge")) return L("📚 知识库", "📚 Knowledge");
    if (id == QLatin1String("custom_prompts")) return L("🧩 自定义提示词", "🧩 Custom Prompts");
    if (id == QLatin1String("common_texts")) return L("📝 常用文字", "📝 Common Texts");
    if (id == QLatin1String("injected_prompts")) return L("🔌 注入提示词", "🔌 Injected Prompts");
    if (id == QLatin1String("eventbook")) return L("📘 事件书", "📘 EventBook");
    if (id == QLatin1String("mcp")) return QStringLiteral("🛠 MCP");
    if (id == QLatin1String("livepage")) return QStringLiteral("🧪 LivePage");
    return id;
}

QString ShortcutEntries::iconFor(const QString &id) {
    static const QHash<QString, QString> icons{
        {QStringLiteral("chat"), QStringLiteral("message-circle")},
        {QStringLiteral("masks"), QStringLiteral("smile")},
        {QStringLiteral("knowledge"), QStringLiteral("book")},
        {QStringLiteral("custom_prompts"), QStringLiteral("edit-3")},
        {QStringLiteral("common_texts"), QStringLiteral("file-text")},
        {QStringLiteral("injected_prompts"), QStringLiteral("zap")},
        {QStringLiteral("eventbook"), QStringLiteral("bookmark")},
        {QStringLiteral("mcp"), QStringLiteral("tool")},
        {QStringLiteral("livepage"), QStringLiteral("activity")},
    };
    return icons.value(id, QStringLiteral("circle"));
}

QString ShortcutEntries::routeFor(const QString &id) {
    // The chat id is turned away whether or not the board offers it, since ShortcutPage::tap()
    // handles it itself. An offered "masks" gives "/creator/masks", a name in
    // FloatingPanelDialog::routeNames().
    if (id == QLatin1String("chat") || !ShortcutBoard::offeredIds().contains(id)) return {};
    return QStringLiteral("/creator/") + id;
}
