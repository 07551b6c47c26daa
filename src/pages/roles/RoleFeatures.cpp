#include "pages/roles/RoleFeatures.h"

#include "pages/home/HomeTabs.h"
#include "pages/roles/RoleListPage.h"

void registerRoleFeatures() {
    HomeTabs::setFactory(HomeTabs::Roles, [] { return new RoleListPage; });
}
