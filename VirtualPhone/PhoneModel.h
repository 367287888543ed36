// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>
#include <span>

namespace VirtualPhone {

// A model the virtual phone can play: one row for every value that names
// it, so that a profile's values never name two models.
struct PhoneModel
{
    const char *productType; // "iPhone16,1"
    const char *hardwareModel; // the board, "D83AP"
    const char *hardwarePlatform; // the chip, "t8130"
    int chipId;
};

// Every model this phone knows, one row each.
std::span<const PhoneModel> phoneModels();
// The default profile's model (iPhone16,1).
const PhoneModel &defaultPhoneModel();

// Checks the model values (ProductType, HardwareModel, HardwarePlatform,
// ChipID) a hand-written lockdown.plist sets (`written`,
// its Root dictionary) against the models this phone knows: none when they
// name one model, or one this phone does not know; otherwise the field that
// names another model than ProductType's and what it names.
std::optional<QString> modelConflict(const QVariantMap &written);

// The model values of `root` the file did not set (`written`), made to name
// the model the written ones name: the row's values for a known model; left
// out for a model this phone does not know, rather than the default phone's.
void completeModel(QVariantMap &root, const QVariantMap &written);

} // namespace VirtualPhone
