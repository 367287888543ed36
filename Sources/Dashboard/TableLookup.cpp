/*
 * Supplies a lookup that reads the interface language on each call, so the returned function need
 * not be rebuilt when it changes.
 */
#include "Dashboard/TableLookup.h"

#include "Platform/Text/Localized.h"
#include "Platform/Text/TextFormat.h"

namespace Qivo {

TextLookup tableLookup()
{
    return [](const QString &key, const QStringList &arguments) -> std::optional<QString> {
        const StringCatalog &catalog = StringCatalog::shared();
        std::optional<QString> text = catalog.lookup(catalog.interfaceLanguage(), key);
        // English stands in for a key the interface language lacks.
        if (!text)
            text = catalog.lookup(QStringLiteral("en"), key);
        if (!text || arguments.isEmpty())
            return text;
        QVariantList values;
        for (const QString &argument : arguments)
            values.append(argument);
        return formatText(*text, values, QLocale());
    };
}

} // namespace Qivo
