/*
 * Maps the list's route to a factory that builds a new page, ignoring its arguments.
 */
#include "pages/livepage/LivePageFeature.h"

#include "pages/livepage/LivePageListPage.h"
#include "widgets/navigation/AppNavigator.h"

void LivePageFeature::registerFeature() {
    AppNavigator::registerRoute(QStringLiteral("/creator/livepage"), [](const Json &) { return new LivePageListPage(); });
}
