// SPDX-License-Identifier: GPL-3.0-or-later
// Contact names, field labels and vCard cards.

#include "Backup/Archive/VCardWriter.h"

#include "ContentsTestValues.h"
#include "Fixtures.h"
#include "PrintTo.h"

#include <gtest/gtest.h>

using namespace Qivo::BackupContents;
using QivoTest::text;
using QivoTest::utc;

namespace {

// A null argument and an empty string are different inputs here: the tables below expect no name
// at all for a contact without an organization, but an empty name for one whose organization is
// "".
Contact named(const char *first, const char *middle, const char *last, const char *organization = nullptr)
{
    Contact contact;
    contact.first = text(first);
    contact.middle = text(middle);
    contact.last = text(last);
    contact.organization = text(organization);
    return contact;
}

} // namespace

// The rows pin down one choice. If the given or family name holds a character from U+3040 to
// U+9FFF, the family name comes first with no space and the middle name is dropped. Otherwise
// given, middle and family are joined by spaces, skipping empty ones. The characters on both sides
// of each end of the range are tested, and Hangul lies above it, so "민준" and "김" keep their space.
// The organization steps in only when given and family names are both missing or empty.
TEST(BackupContentsVCard, DisplayName)
{
    const struct
    {
        const char *name;
        Contact contact;
        // No value means the contact has no name to show, which differs from a name that is the
        // empty text.
        std::optional<QString> expected;
    } cases[] = {
        { "Latin: given, middle, family", named("Anna", "Maria", "Berg"), text("Anna Maria Berg") },
        { "CJK family name joins first", named("Taro", nullptr, "山田"), text("山田Taro") },
        { "kana in the given name", named("あき", nullptr, "Smith"), text("Smithあき") },
        { "one katakana given name", named("ア", nullptr, nullptr), text("ア") },
        { "Hangul stays spaced", named("민준", nullptr, "김"), text("민준 김") },
        { "the middle name is left out of the joined form", named("太郎", "M", "山田"), text("山田太郎") },
        { "U+3040 is in range", named("\u3040", nullptr, "X"), text("X\u3040") },
        { "U+9FFF is in range", named("\u9FFF", nullptr, "X"), text("X\u9FFF") },
        { "U+303F is not", named("\u303F", nullptr, "X"), text("\u303F X") },
        { "U+A000 is not", named("\uA000", nullptr, "X"), text("\uA000 X") },
        { "empty middle name skipped", named("Anna", "", "Berg"), text("Anna Berg") },
        { "organization without names", named(nullptr, nullptr, nullptr, "Acme"), text("Acme") },
        { "empty names count as none", named("", "Mid", "", "Acme"), text("Acme") },
        { "empty organization is an empty name", named(nullptr, nullptr, nullptr, ""), text("") },
        { "a middle name alone is no name", named(nullptr, "Mid", nullptr), std::nullopt },
        { "nothing at all", Contact {}, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contactDisplayName(c.contact), c.expected);
    }
}

// The shown label and the vCard type come from the same stored label but follow separate rules.
// HomeFAX shows as "home" yet has the type "HOME,FAX", and Pager falls back to the property's own
// name, "phone", yet keeps the type "PAGER". Custom labels are shown unchanged and have no type,
// except "iPhone".
TEST(BackupContentsVCard, FieldLabelsAndTypes)
{
    constexpr int phone = ContactProperty::phone;
    constexpr int email = ContactProperty::email;
    constexpr int url = ContactProperty::url;
    const struct
    {
        const char *label;
        // A plain number, so that a row can pass 99, a property outside the three constants, which
        // must read as "web page".
        int property;
        const char *fieldLabel;
        // Null when the label must give no type at all.
        const char *type;
    } cases[] = {
        { "_$!<Mobile>!$_", phone, "mobile", "CELL" },
        { "_$!<Home>!$_", email, "home", "HOME" },
        { "_$!<HomeFAX>!$_", phone, "home", "HOME,FAX" },
        { "_$!<Work>!$_", phone, "work", "WORK" },
        { "_$!<WorkFAX>!$_", phone, "work", "WORK,FAX" },
        { "_$!<Main>!$_", phone, "main", "MAIN" },
        { "_$!<Other>!$_", url, "other", "OTHER" },
        { "_$!<Pager>!$_", phone, "phone", "PAGER" },
        { "_$!<HomePage>!$_", url, "web page", nullptr },
        { "iPhone", phone, "iPhone", "IPHONE" },
        { "Grandma", phone, "Grandma", nullptr },
        { "mobile", phone, "mobile", nullptr },
        { "", email, "email", nullptr },
        { nullptr, phone, "phone", nullptr },
        { nullptr, email, "email", nullptr },
        { nullptr, url, "web page", nullptr },
        { nullptr, 99, "web page", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label ? c.label : "(none)");
        EXPECT_EQ(contactFieldLabel(text(c.label), c.property), QString::fromUtf8(c.fieldLabel));
        EXPECT_EQ(vCardType(text(c.label)), text(c.type));
    }
}

TEST(BackupContentsVCard, CardsMatchTheGoldenFile)
{
    Contact full = named("Anna", "Maria", "Berg", "Acme, Inc.");
    full.nickname = text("Annie");
    full.jobTitle = text("Lead; Ops");
    // Holds the characters that need escaping in a value: comma, semicolon, backslash, and line
    // breaks as LF, CRLF and a lone CR.
    full.note = text("a,b;c\nline2\r\nx\\y z\rw");
    full.birthday = utc(1990, 5, 17);
    full.values = {
        { ContactProperty::phone, text("_$!<Mobile>!$_"), QStringLiteral("+49 170 1234567") },
        { ContactProperty::phone, text("_$!<Pager>!$_"), QStringLiteral("555") },
        { ContactProperty::email, text("Private"), QStringLiteral("anna@example.com") },
        { ContactProperty::url, std::nullopt, QStringLiteral("https://example.com/a") },
        { ContactProperty::phone, text("iPhone"), QString() },
        { ContactProperty::phone, text("_$!<HomeFAX>!$_"), QStringLiteral("0301234") },
    };
    Contact organization = named(nullptr, nullptr, nullptr, "Qivo Labs");
    // Has neither a name nor an organization, and its nickname and note are present but empty,
    // unlike the unset fields of the card before it.
    Contact nameless;
    nameless.nickname = text("");
    nameless.note = text("");
    nameless.values = { { ContactProperty::email, text("_$!<Other>!$_"), QStringLiteral("nobody@example.com") } };
    const Contact cjk = named("太郎", nullptr, "山田");

    QString cards;
    // The cards are joined in this order, so it must match the order in the golden file.
    for (const Contact &contact : { full, organization, nameless, cjk })
        cards += writeVCard(contact);
    EXPECT_EQ(cards.toUtf8(), QivoTest::fixtureBytes(QStringLiteral("BackupContents/contacts.vcf")));
}

// The lines of a text as Python's str.splitlines() cuts them, the widest
// rule a reader of the export may use.
QStringList splitLines(const QString &text)
{
    static const QString breaks = QStringLiteral("\n\r\v\f\u001c\u001d\u001e\u0085\u2028\u2029");
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!breaks.contains(text[i])) {
            line += text[i];
            continue;
        }
        // CR followed by LF is one break; counted as two, it would leave an empty line between
        // every two lines of a card.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        lines.append(line);
        line.clear();
    }
    // Text that ends in a break gets no empty last line: "a\r\n" gives just "a".
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// Every line break in a value is escaped, however a reader splits lines: a
// contact's text never ends its card or starts another, for each break
// splitlines() knows.
TEST(BackupContentsVCard, NoValueBreaksItsLine)
{
    // Keep this list in step with the breaks in splitLines(): a character missing there would not
    // be seen as cutting a line.
    const char16_t breaks[] = { u'\n', u'\r', u'\v', u'\f', 0x1c, 0x1d, 0x1e, 0x85, 0x2028, 0x2029 };
    QList<QString> separators { QStringLiteral("\r\n") };
    for (const char16_t b : breaks)
        separators.append(QString(QChar(b)));
    for (const QString &separator : separators) {
        SCOPED_TRACE(QString::number(separator.back().unicode(), 16).toStdString());
        // Written out unescaped, this text would close the card, open a second one and give it the
        // name "Forged".
        const QString forged = QStringLiteral("x") + separator + QStringLiteral("END:VCARD") + separator
            + QStringLiteral("BEGIN:VCARD") + separator + QStringLiteral("FN:Forged") + separator
            + QStringLiteral("NOTE:y");
        const QByteArray utf8 = forged.toUtf8();
        Contact contact = named(utf8.constData(), utf8.constData(), utf8.constData(), utf8.constData());
        contact.nickname = forged;
        contact.note = forged;
        contact.values = { { ContactProperty::email, forged, forged } };
        const QString card = writeVCard(contact);
        // Stops the test here on failure, because the split below cuts off these last two
        // characters as the final line break.
        ASSERT_TRUE(card.endsWith(QStringLiteral("END:VCARD\r\n")));
        const QStringList lines = splitLines(card);
        // Cutting at every kind of break must give the same lines as cutting at CRLF alone, so a
        // stray U+2028 in a value shows up as an extra line on the left. A raw CRLF would cut both
        // sides alike; the counts below catch that one.
        EXPECT_EQ(lines, card.chopped(2).split(QStringLiteral("\r\n")));
        EXPECT_EQ(lines.count(QStringLiteral("BEGIN:VCARD")), 1);
        EXPECT_EQ(lines.count(QStringLiteral("END:VCARD")), 1);
        EXPECT_FALSE(lines.contains(QStringLiteral("FN:Forged")));
        // Each break, CRLF included, turns into a single backslash and "n", so the whole note
        // stays on one line.
        EXPECT_TRUE(card.contains(QStringLiteral("NOTE:x\\nEND:VCARD\\nBEGIN:VCARD\\nFN:Forged\\nNOTE:y\r\n")));
    }
}

TEST(BackupContentsVCard, BirthdayIsTheStoredDayInUtc)
{
    // The tests run at UTC-5, where midnight UTC is the evening before.
    Contact contact = named("Anna", nullptr, nullptr);
    // Formatted in the tests' local time, this would come out as 1990-05-16.
    contact.birthday = utc(1990, 5, 17);
    EXPECT_TRUE(writeVCard(contact).contains(QStringLiteral("\r\nBDAY:1990-05-17\r\n")));
    // The other end of the day, on a leap day: a zone ahead of UTC would already give 1 March.
    EXPECT_EQ(birthdayFormatter().format(utc(2000, 2, 29, 23, 59, 59)), QStringLiteral("2000-02-29"));
}
