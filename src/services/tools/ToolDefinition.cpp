/*
 * Turns a tool into plain JSON without its handler, which ToolService::bind restores through the
 * binding.
 */
#include "services/tools/ToolDefinition.h"

Json ToolDefinition::toRecord() const {
    Json record = Json::object();
    record["name"] = fromQString(name);
    record["description"] = fromQString(description);
    record["argumentSchema"] = argumentSchema;
    record["binding"] = binding;
    return record;
}
