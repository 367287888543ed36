// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace Qivo {

// An optional QString or QByteArray in the size of the value alone (24
// bytes where std::optional takes 32, in a record held once or twice per
// item of a large library): none is the null value, and a value given null
// is held as an empty one, which compares equal to it. Reads like the
// std::optional it stands for and converts to and from one.
template <typename T> class PackedOptional
{
public:
    PackedOptional() = default;
    PackedOptional(std::nullopt_t) { }
    PackedOptional(const T &value)
        : m_value(engaged(value))
    {
    }
    PackedOptional(const std::optional<T> &value)
        : m_value(value ? engaged(*value) : T())
    {
    }
    operator std::optional<T>() const { return has_value() ? std::optional<T>(m_value) : std::nullopt; }

    bool has_value() const { return !m_value.isNull(); }
    explicit operator bool() const { return has_value(); }
    const T &operator*() const { return m_value; }
    const T *operator->() const { return &m_value; }
    T value_or(const T &fallback) const { return has_value() ? m_value : fallback; }
    void reset() { m_value = T(); }

    friend bool operator==(const PackedOptional &a, const PackedOptional &b)
    {
        return a.has_value() == b.has_value() && a.m_value == b.m_value;
    }
    friend bool operator==(const PackedOptional &a, const std::optional<T> &b) { return a == PackedOptional(b); }
    friend bool operator==(const PackedOptional &a, const T &b) { return a.has_value() && a.m_value == b; }
    friend bool operator==(const PackedOptional &a, std::nullopt_t) { return !a.has_value(); }

private:
    static T engaged(const T &value)
    {
        if (!value.isNull())
            return value;
        T empty(1, typename T::value_type());
        empty.truncate(0);
        return empty;
    }

    T m_value;
};

// An optional value in the size of a pointer (8 bytes where the value takes
// 24), for a field that few of a large library's records fill: the value
// lives in a block of its own while there is one. Copies are copies of the
// value (for Qt's shared types, of its reference). Reads like the
// std::optional it stands for and converts to and from one.
template <typename T> class BoxedOptional
{
public:
    BoxedOptional() = default;
    BoxedOptional(std::nullopt_t) { }
    BoxedOptional(const T &value)
        : m_value(std::make_unique<T>(value))
    {
    }
    BoxedOptional(const std::optional<T> &value)
        : m_value(value ? std::make_unique<T>(*value) : nullptr)
    {
    }
    BoxedOptional(const BoxedOptional &other)
        : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr)
    {
    }
    BoxedOptional(BoxedOptional &&) noexcept = default;
    BoxedOptional &operator=(const BoxedOptional &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    BoxedOptional &operator=(BoxedOptional &&) noexcept = default;
    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    bool has_value() const { return bool(m_value); }
    explicit operator bool() const { return has_value(); }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return m_value.get(); }
    T value_or(const T &fallback) const { return m_value ? *m_value : fallback; }
    void reset() { m_value.reset(); }

    friend bool operator==(const BoxedOptional &a, const BoxedOptional &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || *a.m_value == *b.m_value);
    }
    friend bool operator==(const BoxedOptional &a, const std::optional<T> &b) { return a == BoxedOptional(b); }
    friend bool operator==(const BoxedOptional &a, const T &b) { return a.has_value() && *a.m_value == b; }
    friend bool operator==(const BoxedOptional &a, std::nullopt_t) { return !a.has_value(); }

private:
    std::unique_ptr<T> m_value;
};

} // namespace Qivo
