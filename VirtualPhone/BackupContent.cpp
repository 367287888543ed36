// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupContent.h"

#include "BackupManifest.h"
#include "Plist.h"

#include <QCryptographicHash>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <set>
#include <tuple>

namespace VirtualPhone {

namespace {

// Times of the profile's content: a fixed day, so that two phones made from
// one profile back up alike; every change later moves a clock past them.
constexpr qint64 contentTime = 1764547200; // 2025-12-01 00:00 UTC
// Octal POSIX modes: 0100 and 040 mark a regular file and a directory, and the last three digits
// are the permissions.
constexpr quint32 fileMode = 0100644;
constexpr quint32 folderMode = 040755;
constexpr int fileFlag = 1;
constexpr int folderFlag = 2;
constexpr quint32 manifestKeyClass = 4;

// What the content keeps for one path. A folder is stored with empty bytes, and a birth of 0 is
// replaced by the modification time when entries are built.
struct Item
{
    QByteArray bytes;
    bool folder = false;
    qint64 modified = contentTime;
    qint64 birth = 0; // 0: the modification time
    // What the phone's own file was when it was read (size, st_mtime in
    // ns), for an item that follows one: unchanged, it is not read again.
    std::optional<std::pair<qint64, qint64>> stamp;
};

using Key = std::pair<QString, QString>; // domain, relative path

// One step of the SplitMix64 generator. The state is advanced through the reference, so repeated
// calls on one variable give a repeatable sequence; the unsigned arithmetic is meant to wrap.
quint64 splitMix(quint64 &state)
{
    quint64 z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Index 7 gives Media/Generated/G000007.bin. generatedIndex parses this form back and compares
// against it, so the two must change together.
QString generatedPath(int index)
{
    return QStringLiteral("Media/Generated/G%1.bin").arg(index, 6, 10, QLatin1Char('0'));
}

const QString generatedFolder = QStringLiteral("Media/Generated");

} // namespace

// The state behind a BackupContent, held by shared pointer, so copies of the object share it. The
// methods here take no lock themselves: callers hold the mutex, except for generate, which works
// only on its arguments.
struct BackupContent::Private
{
    mutable std::mutex mutex;
    std::map<Key, Item> items;
    // Set in the constructor and left alone afterwards; generatedName and the index checks rely on
    // the count staying the same.
    BackupProfile::Generated generated;
    std::map<int, quint32> revisions; // generated files rewritten since the profile
    std::map<int, qint64> rewritten; // their new modification times
    // Indices whose files were deleted. Nothing takes an index out again; a file set later at such
    // a path lives in items instead.
    std::set<int> removedGenerated;
    // Starts one day after contentTime and is incremented before each use, so every setFile and
    // every touched generated file gets a time of its own that plan can tell from the one recorded
    // before.
    qint64 clock = contentTime + 86400;
    // The sorted result of build, or none when it has to be made again. Whoever alters items or
    // removedGenerated must call changed; retime instead patches a single entry in place.
    mutable std::optional<QList<BackupEntry>> cache;
    bool recordDigests = false;
    // Names and file IDs do not change with a file's bytes: each is made
    // once, so a rebuild after a few files changed hashes no name again.
    mutable std::map<Key, QString> fileIds;
    mutable std::vector<std::pair<QString, QString>> generatedNames; // path, file ID by index

    // The returned reference stays valid after later insertions, because map nodes do not move and
    // nothing is erased from fileIds. IDs of removed items simply stay for reuse.
    const QString &fileIdOf(const QString &domain, const QString &path) const
    {
        auto it = fileIds.find({ domain, path });
        if (it == fileIds.end())
            it = fileIds.emplace(Key { domain, path }, BackupContent::fileId(domain, path)).first;
        return it->second;
    }

    // Fills the slot for an index on first use, so the hash is computed once per file. The index
    // must lie in 0 to count - 1; a negative count is treated as an empty table.
    const std::pair<QString, QString> &generatedName(int index) const
    {
        if (generatedNames.size() != size_t(std::max(generated.count, 0)))
            generatedNames.assign(size_t(std::max(generated.count, 0)), {});
        std::pair<QString, QString> &name = generatedNames[size_t(index)];
        if (name.first.isEmpty()) {
            name.first = generatedPath(index);
            name.second = BackupContent::fileId(generated.domain, name.first);
        }
        return name;
    }

    // The reverse of generatedPath: finds which generated file a path means. It gives none for a
    // removed file and for a path that an ordinary item occupies, since the item takes precedence.
    std::optional<int> generatedIndex(const QString &domain, const QString &path) const
    {
        if (domain != generated.domain || !path.startsWith(generatedFolder + QStringLiteral("/G"))
            || !path.endsWith(QStringLiteral(".bin")))
            return std::nullopt;
        bool ok = false;
        // The folder name has 15 characters, so the digits begin at 17, after "/G", and the 6
        // subtracted covers "/G" and ".bin". For Media/Generated/G000007.bin, 27 - 15 - 6 leaves
        // the six digits 000007, which is index 7.
        const int index = path.mid(generatedFolder.size() + 2, path.size() - generatedFolder.size() - 6).toInt(&ok);
        // Building the path again and comparing rejects other spellings of a number, such as
        // G7.bin, which would parse as 7 but is not a name this content lists.
        if (!ok || index < 0 || index >= generated.count || generatedPath(index) != path
            || removedGenerated.count(index) || items.count({ domain, path }))
            return std::nullopt;
        return index;
    }

    quint32 revision(int index) const
    {
        const auto it = revisions.find(index);
        return it == revisions.end() ? 0 : it->second;
    }

    // Runs without the lock: a bench reads gigabytes of these from several threads.
    static QByteArray generate(quint32 seed, int index, quint32 revision, qint64 size)
    {
        // Seed and index fill separate halves of the state, so each pair starts from a different
        // value. Revision 0 leaves the mixed state as it is; a rewrite flips bits from 40 upwards,
        // which gives the same file other bytes of the same length.
        quint64 state = (quint64(seed) << 32) ^ quint64(index);
        state = splitMix(state) ^ (quint64(revision) << 40);
        // The buffer may start uninitialized because the loop and the tail below write every byte
        // of it. A negative size gives an empty array.
        QByteArray bytes(qsizetype(std::max<qint64>(size, 0)), Qt::Uninitialized);
        char *out = bytes.data();
        qsizetype left = bytes.size();
        while (left >= 8) {
            // A fixed byte order keeps the content the same on hosts of either endianness.
            qToLittleEndian(splitMix(state), out);
            out += 8;
            left -= 8;
        }
        // The remainder takes the first bytes of one more word: a size of 20 is two full words and
        // then 4 bytes of a third.
        if (left > 0) {
            uchar last[8];
            qToLittleEndian(splitMix(state), last);
            std::copy_n(last, left, out);
        }
        return bytes;
    }

    // Makes the whole list in three passes: stored items, generated files, then folders. Folders
    // are gathered in a set first because many files imply the same parents and each folder must
    // appear once.
    QList<BackupEntry> build() const
    {
        QList<BackupEntry> list;
        std::set<Key> folders;
        // Adds every ancestor but not the path itself: "Library/Prefs/x.plist" adds
        // "Library/Prefs", "Library" and the empty path, which is the domain's root. Each domain
        // with an entry therefore has a root folder entry.
        const auto addParents = [&](const QString &domain, const QString &path) {
            QString parent = path;
            for (;;) {
                const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
                parent = slash < 0 ? QString() : parent.left(slash);
                folders.insert({ domain, parent });
                if (parent.isEmpty())
                    return;
            }
        };
        const auto file = [&](const QString &domain, const QString &path, const QString &id, qint64 size,
                              qint64 modified, qint64 birth) {
            BackupEntry e;
            e.domain = domain;
            e.relativePath = path;
            e.fileId = id;
            e.flags = fileFlag;
            e.size = size;
            e.modified = modified;
            e.birth = birth ? birth : modified;
            e.mode = fileMode;
            list.append(e);
        };
        for (const auto &[key, item] : items) {
            if (item.folder) {
                folders.insert(key);
                if (!key.second.isEmpty())
                    addParents(key.first, key.second);
            } else {
                file(key.first, key.second, fileIdOf(key.first, key.second), item.bytes.size(), item.modified,
                    item.birth);
                addParents(key.first, key.second);
            }
        }
        // The generated folder and its parents are listed only while at least one generated file
        // is left. The "/G" appended below is a dummy last part, so that addParents includes the
        // folder itself.
        bool anyGenerated = false;
        for (int i = 0; i < generated.count; ++i) {
            const auto &[path, id] = generatedName(i);
            // An ordinary item at the same path was already listed above; without this check the
            // path would appear twice.
            if (removedGenerated.count(i) || items.count({ generated.domain, path }))
                continue;
            const auto touched = rewritten.find(i);
            // An untouched file is dated by its index, so its time is the same in every build; a
            // rewritten one carries the clock value touchGenerated gave it.
            file(generated.domain, path, id, generated.size,
                touched == rewritten.end() ? contentTime + i : touched->second, 0);
            anyGenerated = true;
        }
        // The generated files share one folder.
        if (anyGenerated)
            addParents(generated.domain, generatedFolder + QStringLiteral("/G"));
        for (const Key &key : folders) {
            BackupEntry e;
            e.domain = key.first;
            e.relativePath = key.second;
            e.fileId = fileIdOf(key.first, key.second);
            e.flags = folderFlag;
            e.modified = contentTime;
            e.mode = folderMode;
            // A folder stored as an item keeps its own times; one that is merely implied by a path
            // below it gets the fixed content time.
            const auto item = items.find(key);
            if (item != items.end()) {
                e.modified = item->second.modified;
                e.birth = item->second.birth;
            }
            if (!e.birth)
                e.birth = e.modified;
            list.append(e);
        }
        // Folders were appended after the files, so the list must be sorted as a whole. retime
        // searches it by this same domain and path order and would miss entries if the two
        // comparisons differed.
        std::sort(list.begin(), list.end(), [](const BackupEntry &a, const BackupEntry &b) {
            return std::tie(a.domain, a.relativePath) < std::tie(b.domain, b.relativePath);
        });
        return list;
    }

    void changed() { cache.reset(); }

    // A generated file rewritten: only its time moves, so the entries made
    // before are kept with that one entry changed, as a phone's record of
    // its files changes by the file.
    void retime(int index)
    {
        // With no cached list there is nothing to patch: the next build picks the new time up from
        // rewritten.
        if (!cache)
            return;
        const auto &[path, id] = generatedName(index);
        // The cached entry at this path, if there is one, belongs to an ordinary item and must
        // keep that item's time.
        if (removedGenerated.count(index) || items.count({ generated.domain, path }))
            return;
        const auto at
            = std::lower_bound(cache->cbegin(), cache->cend(), path, [&](const BackupEntry &e, const QString &p) {
                  return std::tie(e.domain, e.relativePath) < std::tie(generated.domain, p);
              });
        // If the search does not land on the exact entry, the list is dropped and rebuilt rather
        // than patching a neighbour.
        if (at == cache->cend() || at->domain != generated.domain || at->relativePath != path)
            return changed();
        (*cache)[at - cache->cbegin()].modified = rewritten.at(index);
    }
};

BackupContent::BackupContent(const Profile &profile)
    : d(std::make_shared<Private>())
{
    d->recordDigests = profile.backup.recordDigests;
    qint64 order = 0;
    // Keys have the form domain/path, and a trailing slash marks a folder: "HomeDomain/Library/"
    // becomes the folder "Library" of HomeDomain. Keys without a slash or with an empty domain are
    // skipped.
    for (const auto &[key, bytes] : profile.backup.content) {
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        if (slash <= 0)
            continue;
        Item item;
        item.folder = key.endsWith(QLatin1Char('/'));
        item.bytes = item.folder ? QByteArray() : bytes;
        // Kept items get successive seconds, starting at contentTime.
        item.modified = contentTime + order++;
        QString path = key.mid(slash + 1);
        if (item.folder)
            path.chop(1);
        d->items[{ key.left(slash), path }] = item;
    }
    d->generated = profile.backup.generated;
}

QList<BackupEntry> BackupContent::entries() const
{
    std::lock_guard lock(d->mutex);
    if (!d->cache)
        d->cache = d->build();
    // The copy shares its data with the cache until one of them is written to, so a later retime
    // does not alter lists already handed out.
    return *d->cache;
}

QByteArray BackupContent::data(const BackupEntry &entry) const
{
    std::unique_lock lock(d->mutex);
    // Items are looked up before generated files, as in build, so a file set over a generated path
    // wins. Only domain and path of the entry are used; a folder or an unknown path gives empty
    // bytes.
    const auto item = d->items.find({ entry.domain, entry.relativePath });
    if (item != d->items.end())
        return item->second.bytes;
    const auto index = d->generatedIndex(entry.domain, entry.relativePath);
    if (!index)
        return {};
    // Everything generate needs is copied while the lock is held, so that the lock can be released
    // before the slow part and several threads can generate at once.
    const BackupProfile::Generated generated = d->generated;
    const quint32 revision = d->revision(*index);
    lock.unlock();
    return Private::generate(generated.seed, *index, revision, generated.size);
}

// A path ending in a slash makes a folder, and the bytes are then ignored. The item is replaced as
// a whole, stamp included, so a later follow that covers this path reads the phone's file again.
void BackupContent::setFile(const QString &domain, const QString &relativePath, const QByteArray &bytes)
{
    std::lock_guard lock(d->mutex);
    Item item;
    item.folder = relativePath.endsWith(QLatin1Char('/'));
    item.bytes = item.folder ? QByteArray() : bytes;
    item.modified = ++d->clock;
    d->items[{ domain, item.folder ? relativePath.chopped(1) : relativePath }] = item;
    d->changed();
}

void BackupContent::restoreFile(
    const QString &domain, const QString &relativePath, const QByteArray &bytes, qint64 modified, qint64 birth)
{
    std::lock_guard lock(d->mutex);
    Item item;
    item.bytes = bytes;
    item.modified = modified;
    // An equal birth time is stored as 0, the same form follow uses and compares against.
    item.birth = birth == modified ? 0 : birth;
    d->items[{ domain, relativePath }] = item;
    d->changed();
}

void BackupContent::follow(const QString &domain, const QString &prefix, const std::map<QString, LiveItem> &live)
{
    std::lock_guard lock(d->mutex);
    // A plain startsWith is not enough: the prefix "Media" must cover "Media" and "Media/a" but
    // not "MediaOld/a", hence the test for a slash right after it.
    const auto under = [&prefix](const QString &path) {
        return prefix.isEmpty() || path == prefix
            || (path.size() > prefix.size() && path.startsWith(prefix) && path.at(prefix.size()) == u'/');
    };
    bool changed = false;
    // The paths that begin with the prefix are one run of the sorted items.
    for (auto it = d->items.lower_bound({ domain, prefix });
         it != d->items.end() && it->first.first == domain && it->first.second.startsWith(prefix);) {
        if (under(it->first.second) && !live.count(it->first.second)) {
            it = d->items.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const auto &[path, source] : live) {
        if (!under(path))
            continue;
        // Whole seconds, as the records keep them; a birth time equal to
        // the modification time is no time of its own.
        const qint64 modified = source.modifiedNs / 1000000000;
        const qint64 birth = source.birthNs / 1000000000;
        // The stamp keeps full nanoseconds, so a change within the same second is still noticed.
        // Folders use -1 for the size, which keeps their own size out of the comparison.
        const std::pair<qint64, qint64> stamp { source.folder ? -1 : source.size, source.modifiedNs };
        // A new path gets a default item without a stamp; that compares unequal below, so new
        // files are always read.
        Item &item = d->items[{ domain, path }];
        if (item.stamp == stamp && item.folder == source.folder && item.birth == (birth == modified ? 0 : birth))
            continue;
        item.folder = source.folder;
        // The reader runs while the mutex is held and must not call back into this object, since
        // the mutex is not recursive. An item without a reader gets empty bytes.
        item.bytes = source.folder || !source.read ? QByteArray() : source.read();
        item.modified = modified;
        item.birth = birth == modified ? 0 : birth;
        item.stamp = stamp;
        changed = true;
    }
    if (changed)
        d->changed();
}

void BackupContent::followBytes(
    const QString &domain, const QString &relativePath, const QByteArray &bytes, qint64 modified)
{
    std::lock_guard lock(d->mutex);
    const auto it = d->items.find({ domain, relativePath });
    // Equal bytes keep the old time even if the given one is newer, so the next plan does not
    // upload the file again.
    if (it != d->items.end() && !it->second.folder && it->second.bytes == bytes)
        return;
    Item item;
    item.bytes = bytes;
    item.modified = modified;
    d->items[{ domain, relativePath }] = item;
    d->changed();
}

QStringList BackupContent::domains() const
{
    std::lock_guard lock(d->mutex);
    QStringList names;
    // Items are sorted by domain, so comparing with the last name is enough to avoid duplicates.
    // The generated domain appears only if it also holds an ordinary item.
    for (const auto &[key, item] : d->items) {
        if (names.isEmpty() || names.last() != key.first)
            names.append(key.first);
    }
    return names;
}

void BackupContent::removeFile(const QString &domain, const QString &relativePath)
{
    std::lock_guard lock(d->mutex);
    QString path = relativePath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // A folder goes with everything in it.
    const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
    // An empty path gives an empty prefix, which every path starts with, so the whole domain goes.
    std::erase_if(d->items, [&](const auto &entry) {
        return entry.first.first == domain && (entry.first.second == path || entry.first.second.startsWith(prefix));
    });
    // This must follow the erase: generatedIndex gives none while an item occupies the path, and
    // the generated file beneath it would then reappear.
    if (const auto index = d->generatedIndex(domain, path))
        d->removedGenerated.insert(*index);
    // True when the removed folder is the generated folder or one above it: "Media/Generated/"
    // starts with "Media/". All generated files then go at once.
    if (domain == d->generated.domain && (generatedFolder + QLatin1Char('/')).startsWith(prefix)) {
        for (int i = 0; i < d->generated.count; ++i)
            d->removedGenerated.insert(i);
    }
    d->changed();
}

void BackupContent::touchGenerated(double share, quint32 seed)
{
    std::lock_guard lock(d->mutex);
    const int count = d->generated.count;
    // Rounded to the nearest whole file and limited to what exists: a share of 0.25 of 10 files is
    // 2.5 and touches 3.
    const int touched = int(std::clamp<qint64>(qRound64(share * count), 0, count));
    // A partial shuffle picks exactly that many distinct files, repeatably.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    quint64 state = seed;
    for (int i = 0; i < touched; ++i) {
        // Picks from the positions not yet used, i to count - 1, and the swap moves the pick out
        // of later rounds. Since i stays below count, the modulus is at least 1.
        const int j = i + int(splitMix(state) % quint64(count - i));
        std::swap(order[size_t(i)], order[size_t(j)]);
        const int index = order[size_t(i)];
        // The revision changes the bytes and the clock value changes the time, which is what plan
        // notices, as the size stays the same. The new time must be stored before retime, which
        // reads it from rewritten.
        ++d->revisions[index];
        d->rewritten[index] = ++d->clock;
        d->retime(index);
    }
}

BackupContent::Plan BackupContent::plan(const std::optional<QByteArray> &previousManifestDb) const
{
    const auto previous = previousManifestDb ? readManifestDb(*previousManifestDb) : std::nullopt;
    // A database that cannot be read is treated like none at all, which makes the plan a full
    // backup.
    return plan(previous ? &*previous : nullptr);
}

// Compares files by ID, size and modification time, without reading their bytes. With no previous
// rows every file is uploaded and nothing is removed; folders are left out of both lists.
BackupContent::Plan BackupContent::plan(const QList<BackupEntry> *previous) const
{
    const QList<BackupEntry> all = entries();
    Plan plan;
    QHash<QString, std::pair<qint64, qint64>> before;
    if (previous) {
        before.reserve(previous->size());
        for (const BackupEntry &e : *previous) {
            if (e.flags == fileFlag)
                before.insert(e.fileId, { e.size, e.modified });
        }
    }
    QSet<QString> present;
    present.reserve(all.size());
    for (const BackupEntry &e : all) {
        if (e.flags != fileFlag)
            continue;
        present.insert(e.fileId);
        const auto it = before.constFind(e.fileId);
        // A file recorded with size 100 and time T is skipped while both hold, and uploaded again
        // at T + 1 even if its size is still 100.
        if (it == before.cend() || it->first != e.size || it->second != e.modified)
            plan.upload.append(e);
    }
    if (previous) {
        for (const BackupEntry &e : *previous) {
            if (e.flags == fileFlag && !present.contains(e.fileId))
                plan.removeFileIds.append(e.fileId);
        }
    }
    return plan;
}

// File keys follow from the manifest key, so one encryption always stores a
// file alike and two encryptions never share keys.
static quint32 fileKeySeed(const BackupEncryption &encryption)
{
    // Takes the first four bytes as a big-endian number, so 01 02 03 04 gives 0x01020304; a
    // shorter key gives 0.
    return encryption.manifestKeyPlain.size() >= 4 ? qFromBigEndian<quint32>(encryption.manifestKeyPlain.constData())
                                                   : 0;
}

QByteArray BackupContent::storedKey(const BackupEntry &entry, const BackupEncryption *encryption, quint32 index) const
{
    if (!encryption)
        return {};
    // An entry whose protection class has no key in the keybag is wrapped under class 3 instead.
    const quint32 protectionClass
        = encryption->keybag.classKeys.count(quint32(entry.protectionClass)) ? quint32(entry.protectionClass) : 3;
    return BackupCrypto::wrapFileKey(
        encryption->keybag, protectionClass, BackupCrypto::fileKey(fileKeySeed(*encryption), index));
}

QByteArray BackupContent::storedBytes(BackupEntry &entry, const BackupEncryption *encryption, quint32 index) const
{
    const QByteArray plain = data(entry);
    if (!encryption)
        return plain;
    // The wrapped key and the key used for the bytes must come from the same index; otherwise the
    // recorded key would not open the stored file.
    entry.encryptionKey = storedKey(entry, encryption, index);
    return BackupCrypto::encrypt(BackupCrypto::fileKey(fileKeySeed(*encryption), index), plain);
}

bool BackupContent::recordsDigests() const
{
    // Needs no lock, as the flag is set only in the constructor.
    return d->recordDigests;
}

QByteArray BackupContent::manifestDb(
    const QList<BackupEntry> &entries, const BackupEncryption *encryption, KeptManifest *kept) const
{
    // A copy, because the digests are filled in here and the caller's entries stay as they are.
    QList<BackupEntry> recorded = entries;
    if (d->recordDigests) {
        for (BackupEntry &entry : recorded) {
            // Each digest is taken over the plain bytes, even for an encrypted backup, and costs a
            // read of every file.
            if (entry.flags == 1)
                entry.digest = QCryptographicHash::hash(data(entry), QCryptographicHash::Sha1);
        }
    }
    const QByteArray plain = encodeManifestDb(recorded, encryption != nullptr, kept ? &kept->rows : nullptr);
    // An empty result is passed on unencrypted, so the check below and the caller can still
    // recognise it.
    const QByteArray stored
        = !encryption || plain.isEmpty() ? plain : BackupCrypto::encrypt(encryption->manifestKeyPlain, plain);
    if (kept && !stored.isEmpty()) {
        kept->stored = stored;
        kept->manifestKey = encryption ? encryption->manifestKeyPlain : QByteArray();
    }
    return stored;
}

bool KeptManifest::holds(const QByteArray &hostBytes, const BackupEncryption *encryption) const
{
    // An empty record matches nothing. The manifest key is compared too, with an empty key
    // standing for a plain backup, so a change of encryption also rules the record out.
    return !stored.isEmpty() && hostBytes == stored
        && manifestKey == (encryption ? encryption->manifestKeyPlain : QByteArray());
}

QList<BackupEntry> KeptManifest::readBack() const
{
    // The database holds no digest, and a key only when written with keys.
    QList<BackupEntry> back = rows.entries;
    for (BackupEntry &entry : back) {
        entry.digest.clear();
        if (!rows.withKeys)
            entry.encryptionKey.clear();
    }
    return back;
}

QByteArray BackupContent::manifestPlist(
    const QVariantMap &lockdownValues, const QDateTime &date, const BackupEncryption *encryption)
{
    QVariantMap lockdown;
    for (const char *key :
        { "ProductVersion", "ProductType", "BuildVersion", "UniqueDeviceID", "DeviceName", "SerialNumber" }) {
        const QString name = QLatin1String(key);
        // A value the phone does not have is left out rather than written empty.
        if (lockdownValues.contains(name))
            lockdown.insert(name, lockdownValues.value(name));
    }
    lockdown.insert(QStringLiteral("com.apple.SpringBoard"), QVariantMap {});
    lockdown.insert(QStringLiteral("com.apple.mobile.data_sync"), QVariantMap {});
    QVariantMap manifest {
        { QStringLiteral("Date"), date },
        { QStringLiteral("IsEncrypted"), encryption != nullptr },
        { QStringLiteral("Lockdown"), lockdown },
        { QStringLiteral("SystemDomainsVersion"), QStringLiteral("24.0") },
        { QStringLiteral("Version"), QStringLiteral("10.0") },
        { QStringLiteral("WasPasscodeSet"), lockdownValues.value(QStringLiteral("PasswordProtected"), false).toBool() },
    };
    if (encryption) {
        manifest.insert(QStringLiteral("BackupKeyBag"), encryption->keybag.bytes);
        manifest.insert(QStringLiteral("ManifestKey"), encryption->manifestKey);
    }
    return Plist::fromVariant(manifest).toXml();
}

QByteArray BackupContent::statusPlist(const QString &state, const QDateTime &date, bool fullBackup)
{
    // The snapshot's UUID follows from its date, so a repeated run writes the same file.
    const QUuid uuid = QUuid::createUuidV5(QUuid(), date.toString(Qt::ISODateWithMs).toUtf8());
    return Plist::fromVariant(QVariantMap {
                                  { QStringLiteral("BackupState"), QStringLiteral("new") },
                                  { QStringLiteral("Date"), date },
                                  { QStringLiteral("IsFullBackup"), fullBackup },
                                  { QStringLiteral("SnapshotState"), state },
                                  { QStringLiteral("UUID"), uuid.toString(QUuid::WithoutBraces).toUpper() },
                                  { QStringLiteral("Version"), QStringLiteral("3.3") },
                              })
        .toXml();
}

std::optional<QList<BackupEntry>> BackupContent::readManifestDb(const QByteArray &bytes)
{
    return decodeManifestDb(bytes);
}

// Joins with a hyphen and hashes the UTF-8 form; a domain's root, with its empty path, hashes as
// "HomeDomain-". plan matches old and new rows by this ID, so changing it would make every file
// look new.
QString BackupContent::fileId(const QString &domain, const QString &relativePath)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + QLatin1Char('-') + relativePath).toUtf8(), QCryptographicHash::Sha1)
            .toHex());
}

BackupEncryption makeBackupEncryption(
    const QString &password, int iterations, int dataProtectionIterations, quint32 seed)
{
    BackupEncryption encryption;
    encryption.keybag = BackupCrypto::makeKeybag(password, iterations, dataProtectionIterations, seed);
    // The manifest key comes from the same derivation as the file keys, at the highest 32-bit
    // index. The keybag has to exist first, because the next step wraps this key with it.
    encryption.manifestKeyPlain = BackupCrypto::fileKey(seed, 0xffffffffu);
    encryption.manifestKey
        = BackupCrypto::wrapFileKey(encryption.keybag, manifestKeyClass, encryption.manifestKeyPlain);
    return encryption;
}

} // namespace VirtualPhone
