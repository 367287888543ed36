// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/KeptCatalogue.h"

#include "DeviceServices/FileConduitListing.h"
#include "Media/Camera/CameraLog.h"
#include "Media/Camera/CameraNames.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/PrivateFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Qivo::Camera::Detail::KeptCatalogue {

namespace {

// Bumped whenever the layout changes: an older file then counts as none.
constexpr char magic[8] = { 'Q', 'v', 'C', 'a', 't', 0, 0, 1 };
// The SHA-256 digest closes the file and covers every byte before it, the magic included.
constexpr qsizetype digestBytes = 32;
// No phone names a file so; anything longer is damage.
constexpr qsizetype nameLimit = 1024;
// A signed 64-bit count is at most 20 characters in decimal, so a modification time in nanoseconds
// fits.
constexpr qsizetype mtimeLimit = 32;
// The least an entry and a folder take, against which every count is
// checked before anything is reserved for it.
constexpr qsizetype entryLeast = 2 + 1 + 8 + 1 + 4 + 4;
constexpr qsizetype folderLeast = 2 + 1 + 1 + 4;

// These numbers are stored in the file, so changing one changes the layout. Valid must stay the
// highest, as Reader::date() refuses any state above it.
enum DateState : quint8 { None = 0, Invalid = 1, Valid = 2 };

// The latest modification time a listing's nanoseconds (a signed 64-bit
// count) can give, in the milliseconds the file keeps: in the year 2262.
constexpr qint64 latestModifiedMsecs = std::numeric_limits<qint64>::max() / 1'000'000;

// True for times whose milliseconds can be multiplied by 1,000,000 within a signed 64-bit count: 0
// to 9,223,372,036,854.
bool isListedTime(const QDateTime &when)
{
    const qint64 msecs = when.toMSecsSinceEpoch();
    return when.isValid() && msecs >= 0 && msecs <= latestModifiedMsecs;
}

// Appends fields back to back, with no padding or tags, so Reader has to take them in the same
// order and widths.
class Writer
{
public:
    template <typename T> void number(T value)
    {
        const T little = qToLittleEndian(value);
        m_bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
    }
    void text(const QByteArray &bytes)
    {
        // Two bytes of length, low byte first, then the text with no terminator: "ab" becomes 02
        // 00 61 62.
        number(quint16(bytes.size()));
        m_bytes.append(bytes);
    }
    // Takes one byte for an absent or invalid date and nine for a valid one, so the state has to
    // be read before knowing whether milliseconds follow.
    void date(const std::optional<QDateTime> &when)
    {
        const DateState state = !when ? None : when->isValid() ? Valid : Invalid;
        number(quint8(state));
        if (state == Valid)
            number(qint64(when->toMSecsSinceEpoch()));
    }
    QByteArray &bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Takes the fields Writer wrote, checking each against the bytes left. It only views the buffer,
// which must outlive it. A failed text or date may have moved the position already, so a caller
// gives up on the whole file then.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    qsizetype left() const { return m_bytes.size() - m_at; }
    template <typename T> std::optional<T> number()
    {
        if (left() < qsizetype(sizeof(T)))
            return std::nullopt;
        T value;
        // Copied out, because a field can start at any offset and may not be aligned for its type.
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += qsizetype(sizeof value);
        return qFromLittleEndian(value);
    }
    std::optional<QByteArray> text(qsizetype limit)
    {
        const auto length = number<quint16>();
        if (!length || *length > limit || left() < *length)
            return std::nullopt;
        QByteArray bytes(m_bytes.data() + m_at, *length);
        m_at += *length;
        return bytes;
    }
    // Present and valid, present and invalid, or absent; none for damage.
    std::optional<std::optional<QDateTime>> date()
    {
        const auto state = number<quint8>();
        if (!state || *state > Valid)
            return std::nullopt;
        if (*state == None)
            return std::optional<QDateTime>();
        if (*state == Invalid)
            return std::optional<QDateTime>(QDateTime());
        const auto msecs = number<qint64>();
        if (!msecs)
            return std::nullopt;
        return std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(*msecs, Qt::UTC));
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

// Drops what is below a millisecond: "1700000000123456789" gives 1700000000123 ms. Text that is
// not a number, zero and negative counts give no date, while "1" gives the epoch itself.
std::optional<QDateTime> fromNanosecondsText(const QByteArray &text)
{
    bool ok = false;
    const qint64 ns = text.toLongLong(&ok);
    if (!ok || ns <= 0)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(ns / 1000000, Qt::UTC);
}

// Used for the names of folders and entries alike; a leading dot is refused in both.
bool isFolderName(const QString &name)
{
    return FileConduit::isValidEntryName(name) && !name.startsWith(u'.');
}

std::optional<Listed> readEntry(Reader &in)
{
    // Fields are taken in the order encode() writes them. Reading on after one failed is harmless,
    // as each read checks its own bounds and the tests below refuse the entry.
    const auto name = in.text(nameLimit);
    const auto size = in.number<qint64>();
    if (!name || !size || *size < 0)
        return std::nullopt;
    const auto modified = in.date();
    const auto created = in.date();
    const auto width = in.number<qint32>();
    const auto height = in.number<qint32>();
    // A modification time no listing gives is damage: turned back into the
    // listing's nanoseconds it would not fit their count.
    if (!modified || !created || !width || !height || *width < 0 || *height < 0
        || (*modified && !isListedTime(**modified)))
        return std::nullopt;
    // Tested before the conversion, which would replace malformed bytes and so yield a name that
    // was never written.
    if (!QUtf8StringView(*name).isValidUtf8())
        return std::nullopt;
    Listed entry;
    entry.name = QString::fromUtf8(*name);
    if (!isFolderName(entry.name) || Names::kindOf(entry.name) == Names::Kind::Other)
        return std::nullopt;
    entry.size = *size;
    entry.mtime = nanosecondsText(*modified);
    MediaFacts facts;
    facts.captureDate = *created;
    facts.width = *width;
    facts.height = *height;
    // Set even for an entry encoded without facts, which then comes back with default ones.
    // Orientation is not in the file, so it is not restored.
    entry.facts = facts;
    return entry;
}

} // namespace

QByteArray nanosecondsText(const std::optional<QDateTime> &when)
{
    if (!when || !isListedTime(*when))
        return {};
    const qint64 msecs = when->toMSecsSinceEpoch();
    // Zero nanoseconds read as no date at all; one is still the epoch's
    // millisecond.
    return msecs == 0 ? QByteArray("1") : QByteArray::number(msecs * 1000000);
}

// Folders, and the entries within each, must come in strictly rising name order, or decode() will
// refuse the result.
QByteArray encode(const QString &udid, const std::vector<KeptFolder> &folders)
{
    Writer out;
    out.bytes().append(magic, sizeof magic);
    out.text(udid.toUtf8());
    out.number(quint32(folders.size()));
    for (const KeptFolder &folder : folders) {
        out.text(folder.name.toUtf8());
        out.text(folder.mtime);
        out.number(quint32(folder.entries.size()));
        for (const Listed &entry : folder.entries) {
            const MediaFacts facts = entry.facts.value_or(MediaFacts {});
            out.text(entry.name.toUtf8());
            out.number(qint64(entry.size));
            // The text goes through a date, so it comes back rounded down to the millisecond, and
            // empty if it was no positive number.
            out.date(fromNanosecondsText(entry.mtime));
            out.date(facts.captureDate);
            out.number(qint32(facts.width));
            out.number(qint32(facts.height));
        }
    }
    // The hash is complete before the append changes the buffer, so the digest does not cover
    // itself.
    out.bytes().append(QCryptographicHash::hash(out.bytes(), QCryptographicHash::Sha256));
    return out.bytes();
}

std::optional<std::vector<KeptFolder>> decode(const QString &udid, const QByteArray &bytes)
{
    // At least 40 bytes, 8 of magic and 32 of digest, so that both can be cut off below.
    if (bytes.size() > byteLimit || bytes.size() < qsizetype(sizeof magic) + digestBytes
        || !bytes.startsWith(QByteArrayView(magic, sizeof magic)))
        return std::nullopt;
    const QByteArrayView body = QByteArrayView(bytes).first(bytes.size() - digestBytes);
    if (QCryptographicHash::hash(body, QCryptographicHash::Sha256) != bytes.right(digestBytes))
        return std::nullopt;
    Reader in(body.sliced(sizeof magic));
    const auto owner = in.text(nameLimit);
    // The whole UDID is compared, since the file's name carries only part of its digest.
    if (!owner || *owner != udid.toUtf8())
        return std::nullopt;
    const auto folderCount = in.number<quint32>();
    // Widened to 64 bits before multiplying, as a large 32-bit count would wrap and pass. With 80
    // bytes left, a count of 11 folders at 8 bytes each is refused.
    if (!folderCount || qint64(*folderCount) * folderLeast > in.left())
        return std::nullopt;
    std::vector<KeptFolder> folders;
    folders.reserve(*folderCount);
    for (quint32 f = 0; f < *folderCount; ++f) {
        const auto name = in.text(nameLimit);
        const auto mtime = in.text(mtimeLimit);
        const auto count = in.number<quint32>();
        if (!name || !mtime || !count || qint64(*count) * entryLeast > in.left())
            return std::nullopt;
        KeptFolder folder;
        folder.name = QString::fromUtf8(*name);
        folder.mtime = *mtime;
        // In name order, each once: the order the listing keeps them in.
        if (!QUtf8StringView(*name).isValidUtf8() || !isFolderName(folder.name)
            || (!folders.empty() && !(folders.back().name < folder.name)))
            return std::nullopt;
        folder.entries.reserve(*count);
        for (quint32 e = 0; e < *count; ++e) {
            auto entry = readEntry(in);
            // Strictly rising order also refuses a name that appears twice.
            if (!entry || (!folder.entries.empty() && !(folder.entries.back().name < entry->name)))
                return std::nullopt;
            folder.entries.push_back(std::move(*entry));
        }
        folders.push_back(std::move(folder));
    }
    // Bytes left over mean the counts and the contents disagree.
    if (in.left() != 0)
        return std::nullopt;
    return folders;
}

QString pathFor(const QString &folder, const QString &udid)
{
    // The first 32 hex digits stand for 16 bytes of the digest. load(), save() and markMet() find
    // the same file only through this name.
    const QByteArray digest = QCryptographicHash::hash(udid.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return folder + u'/' + QString::fromLatin1(digest) + QStringLiteral(".catalogue");
}

std::optional<std::vector<KeptFolder>> load(const QString &folder, const QString &udid, qint64 limit)
{
    if (folder.isEmpty())
        return std::nullopt;
    QFile file(pathFor(folder, udid));
    // A phone with no catalogue yet is ordinary, so nothing is logged.
    if (!file.exists())
        return std::nullopt;
    // Bounded before a byte is read: the size on disk first, then the read.
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit) {
        qCWarning(lcCamera) << "kept catalogue: too large or unreadable; listing the phone afresh";
        return std::nullopt;
    }
    // One byte past the limit shows a file that grew after its size was checked; it is then
    // refused rather than cut short.
    const QByteArray bytes = file.read(limit + 1);
    // decode() applies byteLimit as well, so a larger `limit` does not admit a larger file.
    auto folders = bytes.size() <= limit && file.error() == QFileDevice::NoError ? decode(udid, bytes) : std::nullopt;
    if (!folders)
        qCWarning(lcCamera) << "kept catalogue: damaged; listing the phone afresh";
    return folders;
}

bool save(const QString &folder, const QString &udid, const std::vector<KeptFolder> &folders)
{
    if (folder.isEmpty() || !ensurePrivateFolder(folder))
        return false;
    const QByteArray bytes = encode(udid, folders);
    // decode() would refuse it for its size; an earlier catalogue stays in place.
    if (bytes.size() > byteLimit)
        return false;
    const QString path = pathFor(folder, udid);
    QString error;
    if (!writePrivateFileAtomically(path, bytes, &error)) {
        qCWarning(lcCamera) << "kept catalogue: not saved:" << error;
        return false;
    }
    // Only the phones met last keep theirs.
    QFileInfoList kept
        = QDir(folder).entryInfoList({ QStringLiteral("*.catalogue") }, QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    // The list runs from newest to oldest, so with ten files those at 8 and 9 go. The one just
    // written is spared wherever its time sorts it, which can leave one more than keptPhones.
    for (qsizetype i = keptPhones; i < kept.size(); ++i)
        if (kept[i].absoluteFilePath() != QFileInfo(path).absoluteFilePath())
            QFile::remove(kept[i].absoluteFilePath());
    // The catalogue is written by now, so a failed removal does not count against the save.
    return true;
}

// Moves the modification time by which save() picks the files to drop, so that a phone whose
// catalogue needed no rewriting does not age out. Without a file the open fails and none is
// created.
void markMet(const QString &folder, const QString &udid)
{
    if (folder.isEmpty())
        return;
    // Opened for reading: setting the time needs no write, and leaves the
    // bytes alone.
    QFile file(pathFor(folder, udid));
    if (file.open(QIODevice::ReadOnly))
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
}

} // namespace Qivo::Camera::Detail::KeptCatalogue
