#pragma once

#include <QString>

#include <optional>

namespace Qivo {

// The name of a territory ("US", "HK", "EU", "419") in a language ("de",
// "zh-Hans", "fr_CA"), from ICU's locale data: English when the language is
// empty or one ICU has no names for, never the system's own language. Hong
// Kong and Macao are named by their short form ("Hong Kong", not "Hong Kong
// SAR China"). None for a code ICU has no name for, or one that is not two
// letters or three digits. Safe from any thread.
std::optional<QString> territoryName(const QString &territoryCode, const QString &languageCode);

} // namespace Qivo
