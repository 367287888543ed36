// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <utility>

namespace Qivo {

// The one way a property setter stores and signals: stores `value` and emits
// `signal` only when it differs from what `field` holds, so a binding re-reads
// the new value from inside the signal and an unchanged write is silent.
template <typename Owner, typename T, typename U, typename Signal>
bool setIfChanged(Owner *owner, T &field, U &&value, Signal signal)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    Q_EMIT(owner->*signal)();
    return true;
}

} // namespace Qivo
