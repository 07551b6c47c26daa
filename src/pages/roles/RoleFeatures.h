#pragma once
// Joins the Roles tab to the home page.
void registerRoleFeatures();
