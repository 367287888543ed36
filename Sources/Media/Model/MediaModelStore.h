#pragma once

#include <QObject>

#include <utility>

namespace Qivo {

// Stores `value` and emits `signal` only when it differs from what `field` holds.
template <typename Owner, typename T, typename U, typename Signal>
bool storeIfChanged(Owner *owner, T &field, U &&value, Signal signal)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    Q_EMIT(owner->*signal)();
    return true;
}

} // namespace Qivo
