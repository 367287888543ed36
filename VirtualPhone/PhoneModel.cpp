// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneModel.h"

#include <QStringList>

#include <iterator>

namespace VirtualPhone {

namespace {

// Product types and boards are unique here, so either one picks a single row; platform and chip id
// are shared by several rows and can only be checked against a row already found. The chip id is
// the platform's digits read as hexadecimal: t8130 goes with 0x8130, which is 33072.
constexpr PhoneModel models[] = {
    { "iPhone14,2", "D63AP", "t8110", 33040 },
    { "iPhone14,3", "D64AP", "t8110", 33040 },
    { "iPhone14,4", "D16AP", "t8110", 33040 },
    { "iPhone14,5", "D17AP", "t8110", 33040 },
    { "iPhone14,6", "D49AP", "t8110", 33040 },
    { "iPhone14,7", "D27AP", "t8110", 33040 },
    { "iPhone14,8", "D28AP", "t8110", 33040 },
    { "iPhone15,2", "D73AP", "t8120", 33056 },
    { "iPhone15,3", "D74AP", "t8120", 33056 },
    { "iPhone15,4", "D37AP", "t8120", 33056 },
    { "iPhone15,5", "D38AP", "t8120", 33056 },
    { "iPhone16,1", "D83AP", "t8130", 33072 },
    { "iPhone16,2", "D84AP", "t8130", 33072 },
    { "iPhone17,1", "D93AP", "t8140", 33088 },
    { "iPhone17,2", "D94AP", "t8140", 33088 },
    { "iPhone17,3", "D47AP", "t8140", 33088 },
    { "iPhone17,4", "D48AP", "t8140", 33088 },
};

const QString productTypeKey = QStringLiteral("ProductType");
const QString hardwareModelKey = QStringLiteral("HardwareModel");
const QString platformKey = QStringLiteral("HardwarePlatform");
const QString chipKey = QStringLiteral("ChipID");

// Matches the exact spelling, case included. Null for an unknown type and for the empty string a
// missing value turns into.
const PhoneModel *byProductType(const QString &type)
{
    for (const PhoneModel &model : models) {
        if (type == QLatin1String(model.productType))
            return &model;
    }
    return nullptr;
}

// Ignores case, so "d83ap" finds the row of D83AP.
const PhoneModel *byBoard(const QString &board)
{
    for (const PhoneModel &model : models) {
        if (board.compare(QLatin1String(model.hardwareModel), Qt::CaseInsensitive) == 0)
            return &model;
    }
    return nullptr;
}

QString quoted(const QVariant &value)
{
    return u'"' + value.toString() + u'"';
}

} // namespace

std::span<const PhoneModel> phoneModels()
{
    return models;
}

const PhoneModel &defaultPhoneModel()
{
    // Dereferenced without a check: the row of iPhone16,1 has to stay in the table.
    return *byProductType(QStringLiteral("iPhone16,1"));
}

std::optional<QString> modelConflict(const QVariantMap &written)
{
    const bool hasType = written.contains(productTypeKey);
    const bool hasBoard = written.contains(hardwareModelKey);
    // Null means either not written or not known, so hasType and hasBoard are still needed to tell
    // these apart.
    const PhoneModel *typed = hasType ? byProductType(written.value(productTypeKey).toString()) : nullptr;
    const PhoneModel *boarded = hasBoard ? byBoard(written.value(hardwareModelKey).toString()) : nullptr;
    // Both pointers lead into the one table, so they are equal only for the same row. A known type
    // with an unknown board is a conflict too, as boarded is then null.
    if (typed && hasBoard && boarded != typed) {
        return QStringLiteral("Root HardwareModel %1 is %2, not the board of ProductType %3 (%4)")
            .arg(quoted(written.value(hardwareModelKey)),
                boarded ? QStringLiteral("the board of ") + QLatin1String(boarded->productType)
                        : QStringLiteral("no board of it"),
                quoted(written.value(productTypeKey)), QLatin1String(typed->hardwareModel));
    }
    // An unknown type beside a known board, such as "iPhone99,1" with D83AP: the board already
    // belongs to another type.
    if (!typed && hasType && boarded) {
        return QStringLiteral("Root ProductType %1 is not the model of HardwareModel %2 (%3)")
            .arg(quoted(written.value(productTypeKey)), quoted(written.value(hardwareModelKey)),
                QLatin1String(boarded->productType));
    }
    // Here the two agree or only one names a row. With neither, there is nothing to hold the
    // platform and chip id against, and they pass as written.
    const PhoneModel *model = typed ? typed : boarded;
    if (!model)
        return std::nullopt;
    if (written.contains(platformKey)
        && written.value(platformKey).toString().compare(QLatin1String(model->hardwarePlatform), Qt::CaseInsensitive)
            != 0) {
        return QStringLiteral("Root HardwarePlatform %1 is not the chip of %2 (%3)")
            .arg(quoted(written.value(platformKey)), QLatin1String(model->productType),
                QLatin1String(model->hardwarePlatform));
    }
    bool isNumber = false;
    // The conversion on the left sets isNumber before the right side reads it. Text such as
    // "33072" passes; text that is no decimal number is a conflict.
    if (written.contains(chipKey) && (written.value(chipKey).toLongLong(&isNumber) != model->chipId || !isNumber)) {
        return QStringLiteral("Root ChipID %1 is not the chip of %2 (%3)")
            .arg(quoted(written.value(chipKey)), QLatin1String(model->productType))
            .arg(model->chipId);
    }
    return std::nullopt;
}

void completeModel(QVariantMap &root, const QVariantMap &written)
{
    // ProductType goes first and the board counts only when the type finds no row. The two are not
    // compared here; modelConflict() does that.
    const PhoneModel *model = byProductType(written.value(productTypeKey).toString());
    if (!model)
        model = byBoard(written.value(hardwareModelKey).toString());
    if (!model && !written.contains(productTypeKey) && !written.contains(hardwareModelKey))
        return; // the default phone's model, as the file leaves it
    // An invalid value marks a key to be taken out, which happens for all four when the written
    // model is unknown.
    const std::pair<QString, QVariant> values[] = {
        { productTypeKey, model ? QVariant(QLatin1String(model->productType)) : QVariant() },
        { hardwareModelKey, model ? QVariant(QLatin1String(model->hardwareModel)) : QVariant() },
        { platformKey, model ? QVariant(QLatin1String(model->hardwarePlatform)) : QVariant() },
        { chipKey, model ? QVariant(model->chipId) : QVariant() },
    };
    for (const auto &[key, value] : values) {
        // What the file wrote keeps its own spelling. With only HardwareModel "d84ap" written,
        // root gets iPhone16,2, t8130 and 33072 beside it.
        if (written.contains(key))
            continue;
        // With only ProductType "iPhone99,1" written, the board, platform and chip id are removed
        // from root, so none of another model's stay there.
        if (value.isValid())
            root.insert(key, value);
        else
            root.remove(key);
    }
}

} // namespace VirtualPhone
