// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/Localizer.h"

#include "Platform/Text/Localized.h"

namespace Qivo {

// Forwards the language check and the text lookup to free functions in the same namespace.
bool Localizer::prefersChinese() const
{
    // The qualifier is needed: an unqualified call would find this member and recurse forever.
    return Qivo::prefersChinese();
}

QString Localizer::localized(const QString &key, const QVariantList &arguments) const
{
    return localizedWithArguments(key, arguments);
}

} // namespace Qivo

#include "moc_Localizer.cpp"
