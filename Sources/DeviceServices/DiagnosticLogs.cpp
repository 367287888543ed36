// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DiagnosticLogs.h"

#include "DeviceServices/DecimalText.h"
#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/PhoneProtocol.h"
#include "DeviceServices/ServicesLog.h"

namespace Qivo::DiagnosticLogs {

namespace {

// Sums or clears a phone's crash-report area over AFC. summary() and deleteAll() both go through
// withCrashArea, which opens the device and a lockdown session, lets the mover run, and only then
// starts the copy service, so that the walk sees the reports the mover has just delivered. The
// listing, walking and removing steps work on an abstract AfcFileSystem and report failure as an
// empty optional, which withCrashArea turns into InvalidReply.
constexpr unsigned moverTimeoutMs = 10000;

// On overflow `total` is already changed: with fileCount at 2147483647 and one more file, bytes
// has grown and fileCount has wrapped when this returns false. Callers must then drop the total,
// as the walk does.
bool add(Summary &total, const Summary &more)
{
    if (__builtin_add_overflow(total.bytes, more.bytes, &total.bytes)
        || __builtin_add_overflow(total.fileCount, more.fileCount, &total.fileCount))
        return false;
    return true;
}

// The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
QString childPath(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// The mover copies the phone's pending reports into the area the copy
// service shows, and says so with a few bytes. Waiting for them is all the
// handshake there is; its failure only means older contents.
void flushCrashReports(const DeviceHandle &device, LockdownSession &lockdown)
{
    auto mover = startService<service_client_t>(device, lockdown, Phone::Service::crashReportMover);
    if (!mover) {
        qCDebug(lcServices).noquote() << "crash report mover not started:" << describe(mover.error());
        return;
    }
    char buffer[4] = {};
    uint32_t received = 0;
    // Neither the result nor the bytes are looked at. The mover's client is freed on return,
    // before the copy service is started on the same lockdown session.
    service_receive_with_timeout(mover->get(), buffer, sizeof buffer, &received, moverTimeoutMs);
}

DeviceError unread(const DeviceError &error)
{
    qCWarning(lcServices).noquote() << "crash logs unread:" << describe(error);
    return error;
}

// `body` gets a file system that borrows the AFC client, so it must not keep it after returning.
// The locals are freed in reverse: file system, client, lockdown session, device.
template <typename Body> DeviceResult<Summary> withCrashArea(const QString &udid, Body body)
{
    auto device = DeviceHandle::open(udid);
    if (!device)
        return unread(device.error());
    auto lockdown = LockdownSession::start(*device, Phone::Label::app);
    if (!lockdown)
        return unread(lockdown.error());
    flushCrashReports(*device, *lockdown);
    auto afc = startService<afc_client_t>(*device, *lockdown, Phone::Service::crashReportCopy);
    if (!afc)
        return unread(afc.error());
    AfcClientFileSystem files(afc->get());
    const std::optional<Summary> result = body(files);
    if (!result)
        return unread(deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("crash report area"),
            QStringLiteral("an entry that cannot be read or sizes that overflow")));
    return *result;
}

} // namespace

std::optional<QStringList> listCrashDirectory(AfcFileSystem &afc, const QString &path)
{
    QStringList names;
    if (afc.readDirectory(path, names) != AFC_E_SUCCESS)
        return std::nullopt;
    QStringList kept;
    for (const QString &name : std::as_const(names)) {
        // Each kept name is joined to its folder, then walked or removed. "." would make the walk
        // enter the same folder again, and ".." or a name with a slash could point outside the
        // folder.
        if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
            continue;
        kept.append(name);
    }
    return kept;
}

std::optional<Entry> crashEntryKind(AfcFileSystem &afc, const QString &path, FileConduit::LeftOutEntries *leftOut)
{
    QHash<QByteArray, QByteArray> info;
    const auto code = afc.fileInfo(path, info);
    if (code != AFC_E_SUCCESS) {
        if (!FileConduit::isLeftOutOfWalk(code))
            return std::nullopt;
        if (leftOut)
            leftOut->leaveOut(code, path);
        return Entry { Entry::Kind::Other, 0 };
    }
    const auto kind = info.constFind("st_ifmt");
    if (kind == info.constEnd())
        return std::nullopt;
    if (*kind == "S_IFDIR")
        return Entry { Entry::Kind::Directory, 0 };
    // Whatever is neither a folder nor a regular file, a link for instance, is never followed and
    // adds nothing to the sum.
    if (*kind != "S_IFREG")
        return Entry { Entry::Kind::Other, 0 };
    const auto size = Qivo::DecimalText::parseInteger(QString::fromLatin1(info.value("st_size")));
    if (!size)
        return std::nullopt;
    return Entry { Entry::Kind::File, *size };
}

// Recursion adds up from the leaves: 100 bytes in "/x" and 50 in "/a/y" give { 1, 50 } for "/a"
// and { 2, 150 } for "/". The depth limit bounds the recursion, and one folder too deep voids the
// whole sum.
std::optional<Summary> walkCrashDirectory(AfcFileSystem &afc, const QString &path, int depth)
{
    if (depth > deepestLevel)
        return std::nullopt;
    const auto names = listCrashDirectory(afc, path);
    if (!names)
        return std::nullopt;
    Summary total;
    FileConduit::LeftOutEntries leftOut;
    for (const QString &name : *names) {
        const QString child = childPath(path, name);
        const auto entry = crashEntryKind(afc, child, &leftOut);
        if (!entry)
            return std::nullopt;
        switch (entry->kind) {
        case Entry::Kind::File:
            // A negative size would lower the total without tripping the overflow check.
            if (entry->size < 0 || !add(total, Summary { 1, entry->size }))
                return std::nullopt;
            break;
        case Entry::Kind::Directory: {
            const auto sub = walkCrashDirectory(afc, child, depth + 1);
            if (!sub || !add(total, *sub))
                return std::nullopt;
            break;
        }
        case Entry::Kind::Other:
            break;
        }
    }
    leftOut.tell(lcServices, path);
    return total;
}

std::optional<Summary> removeCrashReports(AfcFileSystem &afc)
{
    const auto names = listCrashDirectory(afc, QStringLiteral("/"));
    if (!names)
        return std::nullopt;
    // Single removal results are ignored, since the walk below counts what is really left: { 0, 0
    // } when all went.
    for (const QString &name : *names)
        afc.removePathAndContents(childPath(QStringLiteral("/"), name));
    return walkCrashDirectory(afc, QStringLiteral("/"), 0);
}

DeviceResult<Summary> summary(const QString &udid)
{
    return withCrashArea(udid, [](AfcFileSystem &afc) { return walkCrashDirectory(afc, QStringLiteral("/"), 0); });
}

DeviceResult<Summary> deleteAll(const QString &udid)
{
    return withCrashArea(udid, [](AfcFileSystem &afc) { return removeCrashReports(afc); });
}

} // namespace Qivo::DiagnosticLogs
