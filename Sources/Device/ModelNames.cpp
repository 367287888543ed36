// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/ModelNames.h"

#include "Device/DeviceGeometry.h"

#include <QList>

namespace Qivo {

namespace {

// Turns a phone's product type, such as "iPhone14,5", into a name, a chip and its two numbers. The
// chip comes from a table built here out of exact product types, while the name and the numbers
// are left to DeviceGeometry. A type the catalogue lacks is given back as its own name, but one
// the chip table lacks gives no chip.
struct ChipRow
{
    QString chip;
    QStringList productTypes;
};

// Both ends count: range(14, 2, 8) gives "iPhone14,2" up to "iPhone14,8", seven types.
QStringList range(int major, int firstMinor, int lastMinor)
{
    QStringList types;
    for (int minor = firstMinor; minor <= lastMinor; ++minor)
        types.append(QStringLiteral("iPhone%1,%2").arg(major).arg(minor));
    return types;
}

QStringList some(int major, std::initializer_list<int> minors)
{
    QStringList types;
    for (int minor : minors)
        types.append(QStringLiteral("iPhone%1,%2").arg(major).arg(minor));
    return types;
}

const QList<ChipRow> &chipTable()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<ChipRow> rows {
        { QStringLiteral("A9"), some(8, { 1, 2, 4 }) },
        { QStringLiteral("A10 Fusion"), range(9, 1, 4) },
        { QStringLiteral("A11 Bionic"), range(10, 1, 6) },
        { QStringLiteral("A12 Bionic"), some(11, { 2, 4, 6, 8 }) },
        { QStringLiteral("A13 Bionic"), some(12, { 1, 3, 5, 8 }) },
        { QStringLiteral("A14 Bionic"), range(13, 1, 4) },
        { QStringLiteral("A15 Bionic"), range(14, 2, 8) },
        { QStringLiteral("A16 Bionic"), range(15, 2, 5) },
        { QStringLiteral("A17 Pro"), some(16, { 1, 2 }) },
        { QStringLiteral("A18 Pro"), some(17, { 1, 2 }) },
        { QStringLiteral("A18"), some(17, { 3, 4, 5 }) },
        { QStringLiteral("A19 Pro"), some(18, { 1, 2, 4 }) },
        { QStringLiteral("A19"), some(18, { 3, 5 }) },
        { QStringLiteral("A20 Pro"), some(19, { 2, 3, 4, 7 }) },
    };
    return rows;
}

} // namespace

QString modelName(const DeviceInfo &info)
{
    const auto &catalog = DeviceGeometry::catalog();
    const auto row = catalog.constFind(info.productType);
    return row == catalog.constEnd() ? info.productType : row->name;
}

std::optional<QString> chipName(const DeviceInfo &info)
{
    for (const ChipRow &row : chipTable()) {
        // The whole text must match, since one major number can span two chips: "iPhone17,2" is an
        // A18 Pro and "iPhone17,3" an A18.
        if (row.productTypes.contains(info.productType))
            return row.chip;
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> productTypeNumbers(const DeviceInfo &info)
{
    return DeviceGeometry::productTypeNumbers(info.productType);
}

} // namespace Qivo
