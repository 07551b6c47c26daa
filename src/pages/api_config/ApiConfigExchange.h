#pragma once
// What the API configuration editor moves in and out: the 31 exchange fields, the export
// file, the QR payload, the import of a JSON text into the fields, the duplicate record,
// the presets copied into the fields and the keyless local-server rule.

#include "core/Json.h"

#include <QString>
#include <QStringList>

namespace ApiConfigExchange {

// The exchange fields, in the order of export, QR code and import.
const QStringList &exchangeKeys();
// The 31 text fields of the editor (the exchange fields in editor order).
const QStringList &textFieldKeys();

// {"data": the 31 fields as shown, "type": "api_config", "version": "1.0", "exportTime"}.
Json exportFile(const Json &fields, const QString &exportTime);
// "name" (or "api_config") + "_" + ms + ".json" through the file-name sanitiser.
QString exportFileName(const QString &name, qint64 epochMs);

// Non-empty fields in exchange order as key=encoded value, joined with "&".
QString qrPayload(const Json &fields);
// A scanned payload as a flat object: pieces at "&", name and value at the first "=",
// "+" as a space, percent escapes decoded, the last of a repeated name winning. Throws
// std::runtime_error for a malformed escape.
Json parseScanned(const QString &payload);

// Fills the fields from an imported JSON text (an export file or a bare object); false for
// a text that fails the format, fields set before the failing key keeping their new text.
bool importInto(Json &fields, const QString &text);

// The duplicate record: 35 keys, a new id, values trimmed, `isActive` "false", no regex keys.
Json duplicateRecord(const Json &fields, bool enableTemperature, bool agentMode, const QString &name);
// The proposed name of a duplicate: name + "副本" / " (Copy)".
QString duplicateName(const QString &name);

// The columns of a preset that the editor copies into its fields.
const QStringList &presetKeys();
void applyPreset(Json &fields, const Json &preset);

// Whether Advanced Settings opens expanded for this record (null: a new one).
bool advancedExpanded(const Json &record);

// An empty key is accepted when the base URL's host is this machine or a private network.
bool keyOptional(const QString &baseUrl);

} // namespace ApiConfigExchange
