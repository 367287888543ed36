// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

#include <optional>

// Decimal numbers in data the application reads: an optional sign, then
// ASCII digits only. White space, other characters and values out of range
// give none.
namespace Qivo::DecimalText {

std::optional<qint64> parseInteger(QStringView text); // "+5", "-3", "17"
std::optional<quint32> parseUnsigned32(QStringView text); // "+5", "4294967295"; no minus sign

} // namespace Qivo::DecimalText
