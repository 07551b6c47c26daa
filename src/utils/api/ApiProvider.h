#pragma once
// The built-in provider presets and the ready-made API system prompts.
#include "core/Json.h"

#include <QString>
#include <vector>

class ApiProvider {
public:
    // The ten presets, built once at first use in the language then in effect.
    static const std::vector<Json> &providers();
    // The presets of the short provider list (`area` "cn"), in table order.
    static std::vector<Json> shortList();
    // The preset with this id, or nullptr.
    static const Json *find(const QString &id);
    // Forgets the built table so that the next use builds it again (tests only).
    static void resetForTests();
};

struct ApiPromptTemplate {
    QString id;
    QString label;
    QString text;
};

const std::vector<ApiPromptTemplate> &apiPromptTemplatesEN();
