/*
 * Hands HomeTabs a factory that returns a new, unparented RoleListPage.
 */
#include "pages/roles/RoleFeatures.h"

#include "pages/roles/RoleListPage.h"
#include "widgets/navigation/HomeTabs.h"

void registerRoleFeatures() {
    HomeTabs::setFactory(HomeTabs::Roles, [] { return new RoleListPage; });
}
