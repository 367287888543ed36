// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariant>

#include <optional>

namespace Qivo {

// An optional field as QML sees it: the value, or undefined for none.
template <typename T> QVariant qmlValue(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace Qivo

// Declares the reader `<field>Value()` behind a Q_PROPERTY of an optional field.
#define QIVO_OPTIONAL_READ(field)                                                                                      \
    QVariant field##Value() const                                                                                      \
    {                                                                                                                  \
        return ::Qivo::qmlValue(field);                                                                                \
    }
