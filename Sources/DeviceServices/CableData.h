// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The two data files shipped with the application that name what a cable's
// electronic marker only numbers: USB vendors and known cable models.
//
// Both are UTF-8 text: records end at a line feed, empty lines and lines that
// begin with "#" are skipped, fields are separated by tabs and empty fields
// are dropped (so two tabs count as one), numbers are decimal.
namespace Qivo::CableData {

// Resource paths of the shipped files.
QString vendorsFile();
QString knownCablesFile();

// The whole file; a missing or unreadable file reads as an empty table.
QByteArray readFile(const QString &path);

// The records of a table, each its non-empty fields in order.
QList<QStringList> records(const QByteArray &utf8);

// usb-vendors: vendor id, name. The first record for the id, its name
// cleaned by cleanVendorName; none when no record has the id.
std::optional<QString> usbVendorName(const QByteArray &table, qint64 vendorId);

// known-cables: vendor id, product id, Cable VDO, model name. The first
// record whose three numbers are exactly these gives its name unchanged.
std::optional<QString> knownCableName(const QByteArray &table, qint64 vendorId, qint64 productId, quint32 cableVdo);

// A registry vendor name without its company form and trailing trade word:
// "Samsung Electronics Co., Ltd" becomes "Samsung". A name that would vanish
// entirely is returned as given.
QString cleanVendorName(const QString &name);

} // namespace Qivo::CableData
