// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a backed-up contact is named, labelled and written as a vCard 3.0 card.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/BackupDates.h"

#include <QString>

#include <optional>

namespace Qivo::BackupContents {

// "Given Middle Family"; family name directly followed by the given name when
// either holds kana or CJK ideographs (U+3040–U+9FFF); the organization as
// stored when there is neither given nor family name.
std::optional<QString> contactDisplayName(const Contact &contact);

// The record-page label of a value: the address book's own labels localized,
// a label the user typed as typed, else the kind of value (phone, e-mail, web).
QString contactFieldLabel(const std::optional<QString> &storedLabel, int property);

// The card's TYPE parameter for a stored label ("CELL", "HOME,FAX", …); none
// for labels the user typed.
std::optional<QString> vCardType(const std::optional<QString> &storedLabel);

// "yyyy-MM-dd" in UTC: a birthday stored for midnight UTC is that day
// wherever this computer is.
const DateFormat &birthdayFormatter();

// One complete card, lines ended by CR LF, no line folding and no photo.
QString writeVCard(const Contact &contact);

} // namespace Qivo::BackupContents
