/*
 * Produces random identifiers from Qt's generator, without the surrounding braces.
 */
#include "core/Uuid.h"

#include <QUuid>

QString uuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
