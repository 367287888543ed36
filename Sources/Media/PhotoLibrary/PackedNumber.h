// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace Qivo {

// An optional number in the size of the number alone (8 bytes where
// std::optional takes 16, in a record held once per asset of a large
// library): none is the one value such a field never holds, the smallest
// integer, or a NaN for a floating-point number; a value given as that
// reads as none. Reads like the std::optional it stands for and converts to
// and from one.
template <typename T> class PackedNumber
{
    static_assert(std::is_arithmetic_v<T>);

public:
    PackedNumber() = default;
    PackedNumber(std::nullopt_t) { }
    PackedNumber(T value)
        : m_value(value)
    {
    }
    PackedNumber(const std::optional<T> &value)
        : m_value(value ? *value : none())
    {
    }
    operator std::optional<T>() const { return has_value() ? std::optional<T>(m_value) : std::nullopt; }

    bool has_value() const
    {
        if constexpr (std::is_floating_point_v<T>)
            return !std::isnan(m_value);
        else
            return m_value != none();
    }
    explicit operator bool() const { return has_value(); }
    const T &operator*() const { return m_value; }
    T value() const { return std::optional<T>(*this).value(); }
    T value_or(T fallback) const { return has_value() ? m_value : fallback; }
    void reset() { m_value = none(); }

    friend bool operator==(const PackedNumber &a, const PackedNumber &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_value == b.m_value);
    }
    friend bool operator==(const PackedNumber &a, const std::optional<T> &b) { return a == PackedNumber(b); }
    friend bool operator==(const PackedNumber &a, T b) { return a == PackedNumber(b); }
    friend bool operator==(const PackedNumber &a, std::nullopt_t) { return !a.has_value(); }

private:
    static constexpr T none()
    {
        if constexpr (std::is_floating_point_v<T>)
            return std::numeric_limits<T>::quiet_NaN();
        else
            return std::numeric_limits<T>::min();
    }

    T m_value = none();
};

} // namespace Qivo
