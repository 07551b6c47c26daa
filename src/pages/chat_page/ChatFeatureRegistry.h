#pragma once
// The one way a feature attaches to every one-to-one chat page: a process-wide list of named
// factories, registered once at start-up in the application's wiring (registerFeatures()).
//
// The page calls every factory once, when it is set up for its chat: after it has built its
// pipeline and before the first load, in registration order, with the page and the pipeline.
// Showing the same page again calls nothing; another chat's page calls them again. A factory
// may fill the page's command-table entries (ChatCommands::Table::set / setText / setSwitch),
// append pipeline hooks (ChatPipelineHooks), keep per-page state as a QObject child of the page
// (it dies with the page) and connect to the page's signals. A factory that throws is logged
// with its name (redacted) and the page still opens; the factories after it still run.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class ChatDetailPage;
class ChatPipeline;

class ChatFeatureRegistry {
public:
    using Factory = std::function<void(ChatDetailPage &page, ChatPipeline &pipeline)>;

    // Appends the factory; a name registered before keeps its place and gets the new factory.
    static void registerFeature(const QString &name, Factory factory);
    // Removes the name's factory; pages set up later no longer get it. An unknown name does
    // nothing.
    static void unregisterFeature(const QString &name);
    // The registered names, in registration order.
    static QStringList names();

    // Runs every factory for one page that is being set up; nothing escapes.
    static void attach(ChatDetailPage &page, ChatPipeline &pipeline);

private:
    struct Entry {
        QString name;
        Factory factory;
    };
    static QList<Entry> &entries();
};
