// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The vocabulary the backup browser, its content readers and the exports
// share: the kinds of content a stored backup holds, the list row and the
// opened item, and the plain values the readers build from the phone's
// databases.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace Qivo {

// Iterated in declaration order (BackupContents::allKinds) to count and list
// the kinds.
enum class BackupContentKind {
    Photos,
    VoiceMemos,
    Contacts,
    Messages,
    Calls,
    Notes,
    Bookmarks,
};

inline size_t qHash(BackupContentKind kind, size_t seed = 0) noexcept
{
    return ::qHash(int(kind), seed);
}

namespace BackupContents {

inline constexpr std::array<BackupContentKind, 7> allKinds { BackupContentKind::Photos, BackupContentKind::VoiceMemos,
    BackupContentKind::Contacts, BackupContentKind::Messages, BackupContentKind::Calls, BackupContentKind::Notes,
    BackupContentKind::Bookmarks };

// The kind's stable name ("photos", "voiceMemos", …), as stored and compared.
QString rawValue(BackupContentKind kind);
std::optional<BackupContentKind> kindFromRawValue(QStringView raw);

// The kind's name in the interface language; also the base name of its
// export folder or file.
QString title(BackupContentKind kind);

// The kinds with an item list and record pages (contacts, notes, messages);
// the others can only be exported.
const QSet<BackupContentKind> &browsableKinds();

// A base name (no extension) that is safe as one path component: the first
// non-empty line of the title without its format and control characters
// (bidirectional controls among them; the zero-width joiners stay), "/" and
// ":" turned into "-", white space and dots trimmed at both ends, cut to 80
// user-perceived characters and to 200 bytes of UTF-8 (room for an extension
// and a counter within the file system's 255). Never empty: an empty result
// is the localized "untitled" text.
QString safeFileName(const QString &title);

// Line ends as Unicode counts them (LF, VT, FF, CR, NEL, LS, PS).
bool isLineBreak(QChar c);
// The first non-empty line of a text; a CR LF pair only ever yields an empty
// piece, which is skipped like any other.
QString firstLine(const QString &text);

// One message of a conversation.
struct Message
{
    std::optional<QDateTime> date;
    QString sender; // empty for messages sent from the phone in a record
    QString text;
    bool fromMe = false;
    bool operator==(const Message &) const = default;
};

// One row of a kind's item list.
struct Item
{
    qint64 id = 0; // the source row's id, handed back to open the item
    QString title;
    QString detail; // may be empty
    std::optional<QDateTime> date; // absent for contacts
    QString searchText; // newline-joined text the item search matches
    std::optional<QByteArray> photo; // encoded avatar image (contacts only)
    bool operator==(const Item &) const = default;
};

// One opened item.
struct Record
{
    struct Field
    {
        QString label;
        QString value;
        bool operator==(const Field &) const = default;
    };
    using Message = BackupContents::Message;
    // Labelled lines (contacts), running text (notes) or a conversation.
    using Body = std::variant<QList<Field>, QString, QList<Message>>;

    QString title;
    Body body;
    QString fileName; // with extension, for the export of this one record
    QString fileText;
    std::optional<QDateTime> modified;
    std::optional<QByteArray> photo;
    bool operator==(const Record &) const = default;
};

// Address-book property codes of a contact's values.
namespace ContactProperty {
inline constexpr int phone = 3;
inline constexpr int email = 4;
inline constexpr int url = 22;
} // namespace ContactProperty

// One phone number, e-mail or web address of a contact.
struct ContactValue
{
    int property = ContactProperty::phone;
    std::optional<QString> label; // stored label ("_$!<Mobile>!$_" or typed text)
    QString value;
    bool operator==(const ContactValue &) const = default;
};

// One address-book person. A string is absent when its column is NULL or
// missing from the phone's schema; a present empty string stays empty.
struct Contact
{
    qint64 id = 0;
    std::optional<QString> first;
    std::optional<QString> last;
    std::optional<QString> middle;
    std::optional<QString> organization;
    std::optional<QString> nickname;
    std::optional<QString> note;
    std::optional<QString> jobTitle;
    std::optional<QDateTime> birthday;
    QList<ContactValue> values; // in stored order
    bool operator==(const Contact &) const = default;
};

struct Note
{
    qint64 id = 0;
    QString title;
    QString text;
    std::optional<QDateTime> modified;
    bool operator==(const Note &) const = default;
};

struct Call
{
    std::optional<QDateTime> date;
    QString number; // may be empty
    bool outgoing = false;
    bool answered = false;
    bool faceTime = false;
    double durationSeconds = 0;
    bool operator==(const Call &) const = default;
};

struct Conversation
{
    qint64 id = 0;
    QString name;
    QList<Message> messages;
    bool operator==(const Conversation &) const = default;
};

// One node of the bookmark tree; folders have no url. Shared while the tree
// is built and only read once it is complete.
struct BookmarkNode
{
    QString title;
    std::optional<QString> url;
    QList<std::shared_ptr<BookmarkNode>> children;
};
using BookmarkNodePtr = std::shared_ptr<BookmarkNode>;

} // namespace BackupContents

} // namespace Qivo
