// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <plist/plist.h>

namespace VirtualPhone {

// Owns one libplist node; the phone speaks plists on every wire but keeps its
// state as QVariant, so conversion happens only here.
class Plist
{
public:
    Plist() = default;
    explicit Plist(plist_t node)
        : m_node(node)
    {
    }
    Plist(const Plist &) = delete;
    Plist &operator=(const Plist &) = delete;
    Plist(Plist &&other) noexcept
        : m_node(other.release())
    {
    }
    Plist &operator=(Plist &&other) noexcept;
    ~Plist();

    plist_t get() const { return m_node; }
    plist_t release();
    explicit operator bool() const { return m_node != nullptr; }

    static Plist fromVariant(const QVariant &value);
    // Accepts XML and binary plists; an empty Plist when the bytes are neither.
    static Plist parse(const QByteArray &bytes);

    QVariant toVariant() const;
    QByteArray toXml() const;
    QByteArray toBinary() const;

private:
    plist_t m_node = nullptr;
};

QVariant plistToVariant(plist_t node);

// A request's text field: every service reads its keys this way, and a key
// that is missing or not text reads as empty.
QString str(const QVariantMap &map, const char *key);

// Seconds between the Unix epoch and the plist epoch (2001-01-01 UTC).
constexpr qint64 plistEpochOffset = 978307200;

} // namespace VirtualPhone
