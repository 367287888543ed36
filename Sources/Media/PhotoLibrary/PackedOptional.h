// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <limits>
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

// An optional QDateTime in 8 bytes where std::optional takes 16, for a field
// a large library's records hold twice: the instant as milliseconds since
// 1970. It comes back in UTC, as the camera's dates are (what a date was
// given in is not kept); the two earliest milliseconds a QDateTime holds,
// some 292 million years before 1970, stand for none and for an invalid
// date. Reads like the std::optional it stands for and converts to and
// from one.
class PackedDate
{
public:
    PackedDate() = default;
    PackedDate(std::nullopt_t) { }
    PackedDate(const QDateTime &date)
        : m_msecs(encoded(date))
    {
    }
    PackedDate(const std::optional<QDateTime> &date)
        : m_msecs(date ? encoded(*date) : none)
    {
    }
    operator std::optional<QDateTime>() const { return has_value() ? std::optional<QDateTime>(value()) : std::nullopt; }

    bool has_value() const { return m_msecs != none; }
    explicit operator bool() const { return has_value(); }
    // The date; an invalid one when there is none.
    QDateTime value() const
    {
        return m_msecs == none || m_msecs == invalid ? QDateTime() : QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::UTC);
    }
    QDateTime operator*() const { return value(); }
    // The date is made afresh: -> reads it from a value of its own.
    struct Arrow
    {
        QDateTime date;
        const QDateTime *operator->() const { return &date; }
    };
    Arrow operator->() const { return { value() }; }
    QDateTime value_or(const QDateTime &fallback) const { return has_value() ? value() : fallback; }
    void reset() { m_msecs = none; }

    friend bool operator==(const PackedDate &a, const PackedDate &b) { return a.m_msecs == b.m_msecs; }
    friend bool operator==(const PackedDate &a, const std::optional<QDateTime> &b) { return a == PackedDate(b); }
    friend bool operator==(const PackedDate &a, const QDateTime &b) { return a == PackedDate(b); }
    friend bool operator==(const PackedDate &a, std::nullopt_t) { return !a.has_value(); }

private:
    static constexpr qint64 none = std::numeric_limits<qint64>::min();
    static constexpr qint64 invalid = none + 1;
    static qint64 encoded(const QDateTime &date)
    {
        return date.isValid() ? std::max(date.toMSecsSinceEpoch(), invalid + 1) : invalid;
    }

    qint64 m_msecs = none;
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
