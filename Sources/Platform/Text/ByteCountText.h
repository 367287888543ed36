// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocale>
#include <QString>

namespace Qivo {

// A byte count for people, in decimal units as file sizes are shown:
// "0 bytes", "1 byte", "532 bytes", "12 KB", "1.5 MB", "2.35 GB", … (KB whole,
// MB with up to one decimal, GB and above with up to two; a unit that would
// show 1,000 moves up one). Numbers use `locale`; unit words come from the
// string tables.
QString byteCountText(qint64 bytes, const QLocale &locale = QLocale());

} // namespace Qivo
