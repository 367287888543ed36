// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Archive/BackupContents.h"

#include "Platform/Text/Localized.h"
#include "Platform/Text/SafeFileName.h"

namespace Qivo::BackupContents {

namespace {

// Gives every content kind its stored name and its interface title, and turns free text into file
// names. The names sit in one table indexed by the enum value: rawValue and title look a row up
// directly, while kindFromRawValue searches the rows the other way. safeFileName runs a title
// through firstLine, the replacements and trimDots before it is cut to length.
struct KindNames
{
    BackupContentKind kind;
    QStringView raw;
    QStringView titleKey;
};

// Rows must stand in the enum's declaration order, because namesOf uses the kind's number as the
// index and does not compare the kind field.
constexpr std::array<KindNames, 7> kindNames { {
    { BackupContentKind::Photos, u"photos", textKey(u"backupBrowse.photos") },
    { BackupContentKind::VoiceMemos, u"voiceMemos", textKey(u"backupBrowse.voiceMemos") },
    { BackupContentKind::Contacts, u"contacts", textKey(u"backupBrowse.contacts") },
    { BackupContentKind::Messages, u"messages", textKey(u"backupBrowse.messages") },
    { BackupContentKind::Calls, u"calls", textKey(u"backupBrowse.calls") },
    { BackupContentKind::Notes, u"notes", textKey(u"backupBrowse.notes") },
    { BackupContentKind::Bookmarks, u"bookmarks", textKey(u"backupBrowse.bookmarks") },
} };

const KindNames &namesOf(BackupContentKind kind)
{
    return kindNames[size_t(kind)];
}

// "..a.b." gives "a.b", as inner dots stay. Text made of dots alone gives an empty string: the
// first loop runs to the end and the second then has nothing left.
QString trimDots(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin] == u'.')
        ++begin;
    while (end > begin && text[end - 1] == u'.')
        --end;
    return text.mid(begin, end - begin);
}

// A file name holds at most 255 bytes on Linux file systems; a base name
// keeps room for its extension and a " 9999" counter beside it.
constexpr qsizetype maxBaseNameBytes = 200;

} // namespace

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString firstLine(const QString &text)
{
    // The loop runs one step past the last character so that the end of the text closes a line
    // too. For "\r\nab\ncd" the two breaks move start to 2, and the break at 4 returns "ab".
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text[i])) {
            if (i > start)
                return text.mid(start, i - start);
            start = i + 1;
        }
    }
    return {};
}

// Pins the last row to the last kind, so a row left out of the table fails the build.
static_assert(kindNames[size_t(BackupContentKind::Bookmarks)].kind == BackupContentKind::Bookmarks);

QString rawValue(BackupContentKind kind)
{
    return namesOf(kind).raw.toString();
}

std::optional<BackupContentKind> kindFromRawValue(QStringView raw)
{
    for (const KindNames &names : kindNames) {
        if (names.raw == raw)
            return names.kind;
    }
    return std::nullopt;
}

QString title(BackupContentKind kind)
{
    return localized(namesOf(kind).titleKey);
}

const QSet<BackupContentKind> &browsableKinds()
{
    static const QSet<BackupContentKind> kinds {
        BackupContentKind::Contacts,
        BackupContentKind::Notes,
        BackupContentKind::Messages,
    };
    return kinds;
}

QString safeFileName(const QString &title)
{
    QString name = FileNames::withoutFormatCharacters(firstLine(title));
    name.replace(u'/', u'-');
    name.replace(u':', u'-');
    name = trimDots(name.trimmed());
    // A title such as "..." has nothing left here, so the fallback has to come after the trimming.
    if (name.isEmpty())
        return localized(u"backupBrowse.untitled");
    return FileNames::leadingCharacters(name, 80, maxBaseNameBytes);
}

} // namespace Qivo::BackupContents
