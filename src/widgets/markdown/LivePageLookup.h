#pragma once
// LivePage configurations of message text, looked up by slug at most once between two clears
// (two process-wide caches: configurations found or known missing, and lookups pending or
// done), and the card that a LivePage feature registers for a found page.

#include "core/Json.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

// What the card of one LivePage tag receives.
struct LivePageCardArgs {
    QString slug;
    QString name;
    QString icon;
    bool showIcon = true;
    QString htmlCode;
    Json data;
    bool darkTheme = true;
    std::optional<QColor> textColor;
    std::optional<QString> chatId;
    std::optional<Json> chatEnvironment;
    std::optional<Json> apiConfig;
};

class LivePageLookup {
public:
    // The stored page (row form: slug, name, icon, show_icon, html_code, …) or none.
    using Loader = std::function<QCoro::Task<std::optional<Json>>(QString slug)>;
    using CardFactory = std::function<QWidget *(const LivePageCardArgs &args, QWidget *parent)>;

    // Replaces the lookup in the store (tests); an empty loader restores it.
    static void setLoader(Loader loader);
    static void setCardFactory(CardFactory factory);
    static const CardFactory &cardFactory();

    // Found configuration (known at once), nothing when missing or not looked up yet.
    static std::optional<Json> cached(const QString &slug);
    // True once the slug's lookup has finished (found or not) since the last clear.
    static bool isKnown(const QString &slug);
    // Looks the slug up (or joins the lookup under way, or answers from the caches) and calls
    // `done` with the configuration or none, on a later pass, unless `context` is gone.
    static void request(const QString &slug, QObject *context, std::function<void(std::optional<Json>)> done);
    static bool isPending(const QString &slug);
    static void clear();
    // How many lookups reached the loader (tests).
    static int loaderCalls();

    // Card arguments from a stored configuration.
    static LivePageCardArgs argsFor(const Json &config);
};
