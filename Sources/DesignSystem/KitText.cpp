/*
 * Looks up the kit's fixed English texts in one in-memory table.
 */
#include "DesignSystem/KitText.h"

#include <QHash>

namespace DesignSystem {

QString kitText(const QString &key)
{
    // Built on the first call and then shared; C++ guarantees that concurrent first calls
    // initialize it once.
    static const QHash<QString, QString> english = {
        {QStringLiteral("common.close"), QStringLiteral("Close")},
        {QStringLiteral("common.back"), QStringLiteral("Back")},
        {QStringLiteral("common.clear"), QStringLiteral("Clear")},
        {QStringLiteral("common.passwordAgain"), QStringLiteral("Password again")},
        {QStringLiteral("common.passwordMismatch"), QStringLiteral("The passwords do not match.")},
    };
    return english.value(key, key);
}

} // namespace DesignSystem
