#pragma once
// The stored text of the card hub list (`home_api_urls`): a compact JSON list of
// {id, url, order} in display order. Pure and thread-safe; the Discovery tab and the
// discovery sources settings read it through CardHubSources.
#include "core/Json.h"

#include <QString>
#include <optional>
#include <vector>

namespace HubSourceList {

// The entries of the stored text, each a copy of its object: elements that are not objects
// or have no text `url` are skipped; the rest ascend by an integer `order` (a whole real
// counts), stable, and those with another `order` follow in stored order. None (with the
// reason in `error`) when the text is not a JSON list.
std::optional<std::vector<Json>> parse(const QString &text, QString *error = nullptr);

// The compact text of the entries in their order, `order` renumbered 0..n-1; elements that
// are not objects are left out.
QString write(std::vector<Json> entries);

// The integer an `order` value stands for: an integer, or a whole real in range.
std::optional<qint64> orderOf(const Json &entry);

} // namespace HubSourceList
