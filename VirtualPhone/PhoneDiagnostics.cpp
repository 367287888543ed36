// SPDX-License-Identifier: GPL-3.0-or-later
#include "Phone.h"

namespace VirtualPhone {

void Phone::setRegistryEntry(RegistryLookup by, const QString &key, const QVariant &entry)
{
    std::lock_guard lock(m_mutex);
    m_registryChanges[{ by, key }] = entry;
}

// Where the phone's registry finds an entry under a key of its own: the
// smart battery's node is named after its class, and a lookup by class
// matches the classes it inherits too, IOPMPowerSource among them.
static std::optional<std::pair<RegistryLookup, QString>> alsoFoundAs(RegistryLookup by, const QString &key)
{
    const QString battery = QStringLiteral("AppleSmartBattery");
    if ((by == RegistryLookup::ByName && key == battery)
        || (by == RegistryLookup::ByClass && key == QLatin1String("IOPMPowerSource")))
        return std::pair { RegistryLookup::ByClass, battery };
    return std::nullopt;
}

QVariant Phone::registryEntry(RegistryLookup by, const QString &key) const
{
    {
        std::lock_guard lock(m_mutex);
        // A test's change of this very key holds, a removal too.
        const auto changed = m_registryChanges.find({ by, key });
        if (changed != m_registryChanges.end())
            return changed->second;
        const QVariant entry
            = (by == RegistryLookup::ByName ? m_profile.ioRegistryByName : m_profile.ioRegistryByClass).value(key);
        if (entry.isValid())
            return entry;
    }
    const auto other = alsoFoundAs(by, key);
    return other ? registryEntry(other->first, other->second) : QVariant();
}

} // namespace VirtualPhone
