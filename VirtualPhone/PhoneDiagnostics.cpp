// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

namespace VirtualPhone {

void Phone::setRegistryEntry(RegistryLookup by, const QString &key, const QVariant &entry)
{
    std::lock_guard lock(m_mutex);
    m_registryChanges[{ by, key }] = entry;
}

QVariant Phone::registryEntry(RegistryLookup by, const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const auto changed = m_registryChanges.find({ by, key });
    if (changed != m_registryChanges.end())
        return changed->second;
    return (by == RegistryLookup::ByName ? m_profile.ioRegistryByName : m_profile.ioRegistryByClass).value(key);
}

} // namespace VirtualPhone
