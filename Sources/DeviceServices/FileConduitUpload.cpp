// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/FileConduitUpload.h"

#include "DeviceServices/FileConduitListing.h"
#include "DeviceServices/FileConduitLocal.h"
#include "DeviceServices/FileConduitSideLanes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>

namespace Qivo::FileConduit {

using Kind = DeviceError::Kind;

namespace {

// Keeps a listing from removing an upload's temporary while it is written.
class LiveTemporary
{
public:
    explicit LiveTemporary(QString name)
        : m_name(std::move(name))
    {
        claimUploadTemporary(m_name, true);
    }
    ~LiveTemporary() { claimUploadTemporary(m_name, false); }
    LiveTemporary(const LiveTemporary &) = delete;
    LiveTemporary &operator=(const LiveTemporary &) = delete;

private:
    QString m_name;
};

// Removes an upload's temporary; one the phone cannot be asked to remove
// now (a cut connection) is handed to the caller.
void removeTemporary(CopyContext &context, const QString &path, bool withContents)
{
    const auto code = withContents ? context.afc.removePathAndContents(path) : context.afc.removePath(path);
    if (code != AFC_E_SUCCESS && code != AFC_E_OBJECT_NOT_FOUND)
        UploadLeftovers::add(path);
}

thread_local UploadLeftovers *innermostLeftovers = nullptr;

bool isUnanswered(const DeviceError &error)
{
    return error.kind == Kind::ConnectionLost || error.kind == Kind::Timeout;
}

// The local file's bytes into the open phone file, a request at a time;
// the count sent (short of the file's size when the file ended early or
// the copy was cancelled), or the failure.
DeviceResult<qint64> sendBytes(
    CopyContext &context, QFile &file, RemoteFile &remote, qint64 localSize, const QString &temporary)
{
    const qint64 bufferSize = std::clamp<qint64>(localSize, 1, largestRequest);
    // A file of several requests is read a request ahead, on a thread of its
    // own, while the phone takes the one before: read in turn, every read of
    // this disk left the link idle, so a file on a slow disk (a stick, a
    // share) cost the sum of the two instead of the slower.
    const bool readAhead = localSize > qint64(requestSize);
    std::unique_ptr<char[]> buffers[2] = { std::unique_ptr<char[]>(new char[size_t(bufferSize)]),
        std::unique_ptr<char[]>(readAhead ? new char[size_t(bufferSize)] : nullptr) };
    qint64 readSoFar = 0;
    // Grows while the link takes requests quickly (largestRequest).
    qint64 request = std::min<qint64>(bufferSize, requestSize);
    const auto readNext = [&file, &readSoFar, localSize](char *into, qint64 size) -> qint64 {
        // A file read to its known size needs no read that finds the end.
        if (readSoFar == localSize)
            return 0;
        const qint64 got = file.read(into, size);
        if (got > 0)
            readSoFar += got;
        return got;
    };
    ProgressReporter reporter(context, localSize);
    qint64 total = 0;
    if (context.cancelled())
        return total;
    int current = 0;
    qint64 asked[2] = { request, 0 }; // what each buffer's read asked for
    qint64 got = readNext(buffers[0].get(), request);
    for (;;) {
        if (got < 0)
            return localError(file, QStringLiteral("read ") + file.fileName());
        if (got == 0)
            break;
        // Waited for by its destructor on every way out of this turn.
        std::future<qint64> ahead;
        if (readAhead && readSoFar < localSize) {
            asked[1 - current] = request;
            ahead = std::async(std::launch::async, readNext, buffers[1 - current].get(), request);
        }
        const qint64 startedMs = uptime(context);
        uint32_t written = 0;
        const auto code = context.afc.writeFile(remote.handle, buffers[current].get(), uint32_t(got), written);
        if (got == asked[current] && tookLittle(context, startedMs))
            request = std::min(request * 2, bufferSize);
        if (code != AFC_E_SUCCESS)
            return deviceError(code, QStringLiteral("afc_file_write ") + temporary);
        if (written != uint32_t(got))
            return deviceError(Kind::ConnectionLost, QStringLiteral("afc_file_write ") + temporary,
                QStringLiteral("%1 of %2 bytes").arg(written).arg(got));
        total += written;
        reporter.copied(total);
        if (context.cancelled())
            break;
        if (ahead.valid()) {
            got = ahead.get();
            current = 1 - current;
        } else {
            asked[current] = request;
            got = readNext(buffers[current].get(), request);
        }
    }
    return total;
}

// Whether the phone keeps the size sent. Its answer counts once the
// free-name question after it is answered (AfcInfo.h); a size that differs
// is confirmed first.
std::optional<DeviceError> checkKeptSize(CopyContext &context, const QString &temporary, qint64 localSize)
{
    QHash<QByteArray, QByteArray> uploadedInfo;
    if (const auto code = context.afc.unconfirmedFileInfo(temporary, uploadedInfo); code != AFC_E_SUCCESS)
        return deviceError(code, QStringLiteral("afc_get_file_info ") + temporary);
    if (const qint64 size = parseRemoteInfo(uploadedInfo).size; size != localSize) {
        if (const auto code = context.afc.confirmAnswers(); code != AFC_E_SUCCESS)
            return deviceError(code, QStringLiteral("afc_get_file_info ") + temporary);
        return deviceError(Kind::InvalidReply, QStringLiteral("afc_get_file_info ") + temporary,
            QStringLiteral("%1 bytes on the phone, %2 sent").arg(size).arg(localSize));
    }
    return std::nullopt;
}

// The names already given in a folder of an upload that is still hidden:
// a file whose name is surely free there is written under it with no
// question to the phone. A phone may fold case, and names outside ASCII
// further (normalisation, "ß" and "ss", the Kelvin sign and "k"), so only
// ASCII names are compared, folded to lower case; a name outside ASCII, one
// whose folded form was given already, and every name once the folder holds
// one outside ASCII are asked about. Asking is never wrong, while a name
// taken as free that the phone folds onto one given would write over that
// file.
class GivenNames
{
public:
    bool surelyFree(const QString &name) const
    {
        return !m_unsure && isAscii(name) && !m_folded.contains(name.toLower());
    }
    void add(const QString &name)
    {
        if (isAscii(name))
            m_folded.insert(name.toLower());
        else
            m_unsure = true;
    }

private:
    static bool isAscii(const QString &name)
    {
        return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    }

    QSet<QString> m_folded;
    bool m_unsure = false;
};

} // namespace

bool writeRemoteFile(CopyContext &context, QFile &file, const QString &path)
{
    const qint64 localSize = std::max<qint64>(file.size(), 0);
    RemoteFile remote { context.afc };
    if (const auto code = context.afc.openFile(path, AFC_FOPEN_WRONLY, remote.handle); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_file_open ") + path);
        // A connection cut before the answer may leave the file made.
        if (isUnanswered(error))
            UploadLeftovers::add(path);
        return context.fail(error);
    }
    remote.open = true;
    auto fail = [&](const DeviceError &error) {
        remote.close();
        removeTemporary(context, path, false);
        return context.fail(error);
    };
    const auto sent = sendBytes(context, file, remote, localSize, path);
    if (!sent)
        return fail(sent.error());
    if (context.cancelled())
        return fail(deviceError(Kind::Cancelled, QStringLiteral("upload ") + file.fileName()));
    if (*sent != localSize)
        return fail(deviceError(Kind::Failed, QStringLiteral("read ") + file.fileName(),
            QStringLiteral("%1 of %2 bytes").arg(*sent).arg(localSize)));
    if (const auto code = remote.close(); code != AFC_E_SUCCESS)
        return fail(deviceError(code, QStringLiteral("afc_file_close ") + path));
    if (auto error = checkKeptSize(context, path, localSize))
        return fail(*error);
    return true;
}

namespace {

// A file on its own: written to a hidden temporary in the target folder,
// then renamed to the first free name.
bool uploadFile(CopyContext &context, const QString &localPath, const QString &phoneFolder, const QString &name)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return context.fail(localError(file, QStringLiteral("open ") + localPath));
    const QString temporaryLeaf = temporaryName(context, ".upload");
    const LiveTemporary live(temporaryLeaf);
    const QString temporary = joinRemotePath(phoneFolder, temporaryLeaf);
    if (!writeRemoteFile(context, file, temporary))
        return false;
    auto finalPath = availableRemotePath(context.afc, phoneFolder, name);
    const auto fail = [&](const DeviceError &error) {
        removeTemporary(context, temporary, false);
        return context.fail(error);
    };
    if (!finalPath)
        return fail(finalPath.error());
    if (context.cancelled())
        return fail(deviceError(Kind::Cancelled, QStringLiteral("upload ") + localPath));
    // One rename lands it: the name was free a round trip ago, and a link
    // then a removal would cost a round trip more per file.
    if (const auto code = context.afc.renamePath(temporary, *finalPath); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_rename_path ") + *finalPath);
        if (isUnanswered(error))
            context.unanswered = UnansweredLanding { temporary, *finalPath, false, qint64(file.size()) };
        return fail(error);
    }
    context.landedAt = *finalPath;
    return true;
}

// A folder upload's hidden tree: the names given in the folder being
// written, and the side lanes its small files may go over.
struct HiddenFolder
{
    GivenNames given;
    SideLanes &lanes;
};

// Before a question about a name in the hidden tree: a file a lane has
// in hand may not be on the phone yet, and a phone that folds names would
// answer "free" for a name that meets it.
bool settleLanes(CopyContext &context, SideLanes &lanes)
{
    if (auto error = lanes.settle())
        return context.fail(std::move(*error));
    return true;
}

// A file of a folder still hidden goes straight under its name: the
// folder's removal takes it with any failure, so no temporary of its own
// and no rename are needed. A small one under a name surely free goes over
// a side lane when one is free.
bool uploadFileIntoHidden(CopyContext &context, const QString &localPath, const QString &phoneFolder,
    const QString &name, qint64 size, HiddenFolder &folder)
{
    if (auto error = folder.lanes.failure())
        return context.fail(std::move(*error));
    const bool surelyFree = folder.given.surelyFree(name);
    if (surelyFree && size <= sideLaneLargest) {
        const QString path = joinRemotePath(phoneFolder, name);
        const auto write = [localPath, path](CopyContext &lane) {
            QFile file(localPath);
            return file.open(QIODevice::ReadOnly) ? writeRemoteFile(lane, file, path)
                                                  : lane.fail(localError(file, QStringLiteral("open ") + localPath));
        };
        if (folder.lanes.offer(write, size)) {
            folder.given.add(name);
            context.landedAt = path;
            return true;
        }
    }
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return context.fail(localError(file, QStringLiteral("open ") + localPath));
    if (!surelyFree && !settleLanes(context, folder.lanes))
        return false;
    auto path = surelyFree ? DeviceResult<QString>(joinRemotePath(phoneFolder, name))
                           : availableRemotePath(context.afc, phoneFolder, name);
    if (!path)
        return context.fail(path.error());
    folder.given.add(path->section(QLatin1Char('/'), -1));
    if (!writeRemoteFile(context, file, *path))
        return false;
    context.landedAt = *path;
    context.inHand(0, 0);
    context.copiedWhole(size);
    return true;
}

// The files and bytes of a local tree, told to the tally as they are found,
// before the first is written: the row then counts against the whole folder.
// A link or special file is left to the copy, which refuses it.
bool countLocalTree(CopyContext &context, const QString &path)
{
    if (!context.folderProgress)
        return true;
    QDirIterator entries(
        path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    for (int seen = 1; entries.hasNext(); ++seen) {
        entries.next();
        context.found(1, entries.fileInfo().size());
        if (seen % 256 == 0 && context.cancelled())
            return cancelled(context);
    }
    context.reportTally(true);
    return true;
}

bool uploadEntry(
    CopyContext &context, const QString &localPath, const QString &phoneFolder, int level, HiddenFolder *parent);

// The entries of a local folder into a phone folder of the hidden tree.
bool uploadChildren(CopyContext &context, const QString &localPath, const QStringList &children,
    const QString &phoneFolder, int level, SideLanes &lanes)
{
    HiddenFolder folder { {}, lanes };
    for (const QString &child : children) {
        if (!uploadEntry(context, localPath + QLatin1Char('/') + child, phoneFolder, level + 1, &folder))
            return false;
    }
    return true;
}

} // namespace

UploadLeftovers::UploadLeftovers()
    : m_outer(innermostLeftovers)
{
    innermostLeftovers = this;
}

UploadLeftovers::~UploadLeftovers()
{
    innermostLeftovers = m_outer;
}

void UploadLeftovers::add(const QString &path)
{
    if (innermostLeftovers)
        innermostLeftovers->m_paths.append(path);
}

bool landed(AfcFileSystem &afc, const UnansweredLanding &step)
{
    const auto there = fileInfo(afc, step.finalPath);
    if (!there)
        return false;
    if (step.folder)
        return there->kind == "S_IFDIR" && !fileInfo(afc, step.temporary);
    return there->kind == "S_IFREG" && there->size == step.size;
}

bool uploadItem(CopyContext &context, const QString &localPath, const QString &phoneFolder, int level)
{
    return uploadEntry(context, localPath, phoneFolder, level, nullptr);
}

namespace {

// `parent`: the folder `phoneFolder` is when it is inside the hidden tree
// of a folder upload; null at the top.
bool uploadEntry(
    CopyContext &context, const QString &localPath, const QString &phoneFolder, int level, HiddenFolder *parent)
{
    if (context.cancelled())
        return cancelled(context);
    if (level > deepestLevel)
        return context.fail(deviceError(Kind::InvalidArgument, QStringLiteral("upload ") + localPath,
            QStringLiteral("deeper than %1 levels").arg(deepestLevel)));
    const QString name = QFileInfo(localPath).fileName();
    if (!isValidEntryName(name))
        return context.fail(
            deviceError(Kind::InvalidArgument, QStringLiteral("upload ") + localPath, QStringLiteral("no valid name")));
    struct stat st;
    if (::lstat(QFile::encodeName(localPath).constData(), &st) != 0)
        return context.fail(errnoError(errno, QStringLiteral("lstat ") + localPath));
    if (S_ISREG(st.st_mode)) {
        return parent ? uploadFileIntoHidden(context, localPath, phoneFolder, name, qint64(st.st_size), *parent)
                      : uploadFile(context, localPath, phoneFolder, name);
    }
    if (!S_ISDIR(st.st_mode))
        return context.fail(deviceError(
            Kind::InvalidArgument, QStringLiteral("upload ") + localPath, QStringLiteral("a link or special file")));

    const QStringList children = QDir(localPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (parent) {
        // Inside a folder that is still hidden: the name is its own. One
        // that may meet a file a lane has in hand waits for it, so that
        // the two fail here as they would one after the other.
        if (!parent->given.surelyFree(name) && !settleLanes(context, parent->lanes))
            return false;
        const QString folder = joinRemotePath(phoneFolder, name);
        if (const auto code = context.afc.makeDirectory(folder); code != AFC_E_SUCCESS)
            return context.fail(deviceError(code, QStringLiteral("afc_make_directory ") + folder));
        parent->given.add(name);
        return uploadChildren(context, localPath, children, folder, level, parent->lanes);
    }

    // The tree is built under a hidden name and shows under its own only
    // once complete, so a cut or cancelled upload never leaves a partial
    // folder that looks like the real one (and that a retry would number).
    const QString hiddenLeaf = temporaryName(context, ".upload");
    const LiveTemporary live(hiddenLeaf);
    const QString hidden = joinRemotePath(phoneFolder, hiddenLeaf);
    if (const auto code = context.afc.makeDirectory(hidden); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_make_directory ") + hidden);
        if (isUnanswered(error))
            UploadLeftovers::add(hidden);
        return context.fail(error);
    }
    const auto discard = [&] {
        removeTemporary(context, hidden, true);
        context.reportTally(true);
        return false;
    };
    if (!countLocalTree(context, localPath))
        return discard();
    {
        // Finished before the tree is removed or lands: nothing of the
        // lanes' may come after. Each lane holds a file waiting beside the
        // one in hand: the copy's thread writes a file of its own whenever
        // the lanes are full, four round trips in which a lane holding only
        // one would finish it and then wait.
        SideLanes lanes(context, context.secondConnection && holdsSmallFiles(localPath, context.sideLaneFiles), 2);
        const bool written = uploadChildren(context, localPath, children, hidden, level, lanes);
        if (!written)
            lanes.abandon();
        if (auto error = lanes.finish())
            context.fail(std::move(*error));
        if (!written || context.error)
            return discard();
    }
    if (context.cancelled()) {
        cancelled(context);
        return discard();
    }
    // Folders are never merged: a taken name gets the next number.
    auto folder = availableRemotePath(context.afc, phoneFolder, name);
    if (!folder) {
        context.fail(folder.error());
        return discard();
    }
    if (const auto code = context.afc.renamePath(hidden, *folder); code != AFC_E_SUCCESS) {
        const DeviceError error = deviceError(code, QStringLiteral("afc_rename_path ") + *folder);
        if (isUnanswered(error))
            context.unanswered = UnansweredLanding { hidden, *folder, true, 0 };
        context.fail(error);
        return discard();
    }
    context.landedAt = *folder;
    context.reportTally(true);
    return true;
}

} // namespace

} // namespace Qivo::FileConduit
