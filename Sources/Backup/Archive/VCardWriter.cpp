// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/VCardWriter.h"

#include "Platform/Text/Localized.h"

#include <QStringList>

namespace Qivo::BackupContents {

namespace {

// Names a contact, labels its values and writes it out as vCard text. writeVCard collects the card
// line by line and passes the contact's own text through escaped, so that no value can break the
// line structure. contactFieldLabel and vCardType read the same stored labels, one for display and
// one for the card, so a newly supported label usually concerns both. An absent text and an empty
// one count alike wherever hasText decides.
bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

bool holdsKanaOrIdeographs(const QString &text)
{
    // Whole code points are compared, so an ideograph beyond U+FFFF, such as U+20000, does not
    // count, and neither does Hangul, which starts at U+AC00.
    for (const char32_t c : QStringView(text).toUcs4()) {
        if (c >= 0x3040 && c <= 0x9FFF)
            return true;
    }
    return false;
}

QString escaped(const QString &value)
{
    QString text = value;
    // The backslash goes first. Done later, it would double the backslashes that the other
    // replacements put in, and "a,b" would end as "a\\,b" instead of "a\,b".
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u',', QStringLiteral("\\,"));
    text.replace(u';', QStringLiteral("\\;"));
    // Readers split lines on more than LF (a lone CR, VT, FF, NEL, U+2028,
    // U+2029; Python's splitlines also on FS, GS and RS): written raw, a name
    // could end its card and start a forged one (RFC 6350 escapes every line
    // break), so each becomes "\n".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString out;
    out.reserve(text.size());
    // CR LF has already become a single LF, so a Windows line end yields one escaped break here
    // and not two.
    for (const QChar c : std::as_const(text)) {
        if (isLineBreak(c) || (c.unicode() >= 0x1c && c.unicode() <= 0x1e))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// An absent value becomes empty text, which lets writeVCard keep the place of a missing name part.
QString escaped(const std::optional<QString> &value)
{
    return value ? escaped(*value) : QString();
}

QString propertyName(int property)
{
    switch (property) {
    case ContactProperty::phone:
        return QStringLiteral("TEL");
    case ContactProperty::email:
        return QStringLiteral("EMAIL");
    // Any property other than phone and email is written as a web address.
    default:
        return QStringLiteral("URL");
    }
}

} // namespace

std::optional<QString> contactDisplayName(const Contact &contact)
{
    // Family name first and no space between: this string is both what the script test looks at
    // and the finished name when that test succeeds.
    QString joined;
    if (hasText(contact.last))
        joined += *contact.last;
    if (hasText(contact.first))
        joined += *contact.first;
    // A middle name alone does not count as a name; such a contact goes by its organization, which
    // may be absent too.
    if (joined.isEmpty())
        return contact.organization;
    // With family name 山田 and given name 太郎 the result is 山田太郎. The middle name is neither tested
    // nor shown in this form.
    if (holdsKanaOrIdeographs(joined))
        return joined;
    QStringList parts;
    for (const auto *part : { &contact.first, &contact.middle, &contact.last }) {
        if (hasText(*part))
            parts.append(**part);
    }
    return parts.join(u' ');
}

QString contactFieldLabel(const std::optional<QString> &storedLabel, int property)
{
    const QString label = storedLabel.value_or(QString());
    if (label == u"_$!<Mobile>!$_")
        return localized(u"backupBrowse.field.mobile");
    // Fax labels share the text of their place, so the display does not tell a home fax from a
    // home phone, while vCardType keeps them apart.
    if (label == u"_$!<Home>!$_" || label == u"_$!<HomeFAX>!$_")
        return localized(u"backupBrowse.field.home");
    if (label == u"_$!<Work>!$_" || label == u"_$!<WorkFAX>!$_")
        return localized(u"backupBrowse.field.workLabel");
    if (label == u"_$!<Main>!$_")
        return localized(u"backupBrowse.field.main");
    if (label == u"_$!<Other>!$_")
        return localized(u"backupBrowse.field.other");
    if (label == u"iPhone")
        return label;
    // Labels of the address book's own form that have no text of ours
    // (pager, …) fall back to the kind of value.
    if (!label.isEmpty() && !label.startsWith(u"_$!<"))
        return label;
    // Reached with no label, an empty one, or one of the address book's own form without a text
    // above.
    switch (property) {
    case ContactProperty::phone:
        return localized(u"backupBrowse.field.phone");
    case ContactProperty::email:
        return localized(u"backupBrowse.field.email");
    default:
        return localized(u"backupBrowse.field.url");
    }
}

std::optional<QString> vCardType(const std::optional<QString> &storedLabel)
{
    if (!storedLabel)
        return std::nullopt;
    static const QList<std::pair<QString, QString>> types {
        { QStringLiteral("_$!<Mobile>!$_"), QStringLiteral("CELL") },
        { QStringLiteral("iPhone"), QStringLiteral("IPHONE") },
        { QStringLiteral("_$!<Home>!$_"), QStringLiteral("HOME") },
        { QStringLiteral("_$!<Work>!$_"), QStringLiteral("WORK") },
        { QStringLiteral("_$!<Main>!$_"), QStringLiteral("MAIN") },
        { QStringLiteral("_$!<HomeFAX>!$_"), QStringLiteral("HOME,FAX") },
        { QStringLiteral("_$!<WorkFAX>!$_"), QStringLiteral("WORK,FAX") },
        { QStringLiteral("_$!<Pager>!$_"), QStringLiteral("PAGER") },
        { QStringLiteral("_$!<Other>!$_"), QStringLiteral("OTHER") },
    };
    // The comparison is exact, so a typed "home" gets no type. The comma in "HOME,FAX" separates
    // two types and is therefore not escaped by writeVCard.
    for (const auto &[label, type] : types) {
        if (*storedLabel == label)
            return type;
    }
    return std::nullopt;
}

const DateFormat &birthdayFormatter()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid between
    // calls.
    static const DateFormat format { QStringLiteral("yyyy-MM-dd"), true };
    return format;
}

QString writeVCard(const Contact &contact)
{
    QStringList lines { QStringLiteral("BEGIN:VCARD"), QStringLiteral("VERSION:3.0") };
    // The N property has five parts, and the closing ";;" leaves prefix and suffix empty. Family
    // name Lee and given name Ann without a middle name give "N:Lee;Ann;;;".
    lines.append(QStringLiteral("N:") + escaped(contact.last) + u';' + escaped(contact.first) + u';'
        + escaped(contact.middle) + QStringLiteral(";;"));
    // Written even when there is no name at all, because vCard 3.0 requires FN in a card.
    lines.append(QStringLiteral("FN:") + escaped(contactDisplayName(contact)));
    const auto optionalLine = [&lines](const char *name, const std::optional<QString> &value) {
        if (hasText(value))
            lines.append(QLatin1String(name) + u':' + escaped(*value));
    };
    optionalLine("NICKNAME", contact.nickname);
    optionalLine("ORG", contact.organization);
    optionalLine("TITLE", contact.jobTitle);
    for (const ContactValue &value : contact.values) {
        // A home fax number starts its line with "TEL;TYPE=HOME,FAX:"; without a known type the
        // parameter is left out and the line starts with "TEL:".
        QString line = propertyName(value.property);
        if (const auto type = vCardType(value.label))
            line += QStringLiteral(";TYPE=") + *type;
        lines.append(line + u':' + escaped(value.value));
    }
    if (contact.birthday)
        lines.append(QStringLiteral("BDAY:") + birthdayFormatter().format(*contact.birthday));
    optionalLine("NOTE", contact.note);
    lines.append(QStringLiteral("END:VCARD"));
    // The join only puts breaks between lines, so the last line gets its own. Cards can then be
    // written one after another.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

} // namespace Qivo::BackupContents
