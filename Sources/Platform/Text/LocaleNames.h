// SPDX-License-Identifier: GPL-3.0-or-later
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

// The display name of a language identifier ("en", "zh-Hans", "pt-BR") in a
// language: the plain name, so "en" is "English", never the regional
// "American English" a dialect-aware name would make of it. The identifier
// itself when either tag is not well formed or ICU has no name for it. Safe
// from any thread.
QString languageName(const QString &identifier, const QString &displayLanguage);

} // namespace Qivo
