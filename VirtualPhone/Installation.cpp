// SPDX-License-Identifier: GPL-3.0-or-later
#include "Installation.h"

#include "Channel.h"
#include "Phone.h"
#include "Springboard.h"

namespace VirtualPhone {

namespace {

// Left out of an answer unless the client names them in ReturnAttributes.
const QString sizeKeys[] = { QStringLiteral("StaticDiskUsage"), QStringLiteral("DynamicDiskUsage") };

QVariantMap error(const QString &name, const QString &description)
{
    return { { QStringLiteral("Error"), name }, { QStringLiteral("ErrorDescription"), description } };
}

// The attributes a Browse or Lookup returns: those asked for, or all but
// the disk usage, which a phone computes only when asked.
QVariantMap attributes(const App &app, const QVariantList &wanted)
{
    QVariantMap result;
    if (wanted.isEmpty()) {
        result = app.info;
        for (const QString &key : sizeKeys)
            result.remove(key);
        return result;
    }
    // A key the app does not have is skipped without an error, so the answer may hold fewer keys
    // than were asked for.
    for (const QVariant &key : wanted) {
        if (app.info.contains(key.toString()))
            result.insert(key.toString(), app.info.value(key.toString()));
    }
    return result;
}

// Serves both Browse and Lookup, which differ only in the form of the answer. An empty type or
// "Any" lets all types through, and an empty BundleIDs list all apps. An identifier that is not
// installed is simply absent from the result. Returns false once a write fails.
bool browse(Phone &phone, Channel &channel, const QString &command, const QVariantMap &options)
{
    const QString type = options.value(QStringLiteral("ApplicationType")).toString();
    const QVariantList wanted = options.value(QStringLiteral("ReturnAttributes")).toList();
    const QVariantList ids = options.value(QStringLiteral("BundleIDs")).toList();
    QVariantList list;
    QVariantMap lookup;
    for (const App &app : phone.apps()) {
        const QString appType = app.info.value(QStringLiteral("ApplicationType")).toString();
        if (!type.isEmpty() && type != QLatin1String("Any") && appType != type)
            continue;
        if (!ids.isEmpty() && !ids.contains(app.bundleId()))
            continue;
        const QVariantMap found = attributes(app, wanted);
        list.append(found);
        lookup.insert(app.bundleId(), found);
    }
    if (command == QLatin1String("Lookup"))
        return channel.writePlist(QVariantMap {
            { QStringLiteral("LookupResult"), lookup }, { QStringLiteral("Status"), QStringLiteral("Complete") } });
    // Browse answers in pages, then a final "Complete".
    constexpr int pageSize = 2;
    // Five apps go out as pages at index 0, 2 and 4 with 2, 2 and 1 entries. With no match the
    // loop is skipped and only the "Complete" is sent.
    for (int at = 0; at < list.size(); at += pageSize) {
        const QVariantList page = list.mid(at, pageSize);
        if (!channel.writePlist(QVariantMap { { QStringLiteral("Status"), QStringLiteral("BrowsingApplications") },
                { QStringLiteral("CurrentIndex"), at }, { QStringLiteral("CurrentAmount"), page.size() },
                { QStringLiteral("Total"), list.size() }, { QStringLiteral("CurrentList"), page } }))
            return false;
    }
    return channel.writePlist(QVariantMap { { QStringLiteral("Status"), QStringLiteral("Complete") } });
}

// The return value tells whether the answer could be written, not whether the app was removed: a
// refusal that reaches the client returns true, and the connection goes on.
bool uninstall(Phone &phone, Channel &channel, const QVariantMap &request)
{
    const QString id = request.value(QStringLiteral("ApplicationIdentifier")).toString();
    const QVariant prohibited
        = phone.value(QStringLiteral("com.apple.mobile.restriction"), QStringLiteral("ProhibitAppDelete"));
    // A value that is missing or not a boolean counts as no restriction.
    if (prohibited.typeId() == QMetaType::Bool && prohibited.toBool())
        return channel.writePlist(error(QStringLiteral("UninstallProhibited"),
            QStringLiteral("Uninstallation of apps is prohibited by the device's restrictions")));
    if (!phone.app(id))
        return channel.writePlist(error(QStringLiteral("LookupFailed"), QStringLiteral("No app with this identifier")));
    // Taken only after the two checks above, so a refused or unknown uninstall does not use up the
    // prepared failure.
    if (const QString failure = phone.takeUninstallFailure(id); !failure.isEmpty())
        return channel.writePlist(error(failure, QStringLiteral("The uninstall could not be completed")));
    // If the client goes away during the progress messages, the app stays installed.
    for (int percent : { 10, 50, 90 }) {
        if (!channel.writePlist(QVariantMap { { QStringLiteral("Status"), QStringLiteral("RemovingApplication") },
                { QStringLiteral("PercentComplete"), percent } }))
            return false;
    }
    // Comes before the final "Complete", so the free space has already grown when the client reads
    // that the uninstall is done.
    phone.removeApp(id);
    return channel.writePlist(QVariantMap { { QStringLiteral("Status"), QStringLiteral("Complete") } });
}

} // namespace

// Answers requests one after another until reading yields no message or a write fails. Each
// request is recorded before stalls and faults apply, so a test can also see those that got no
// proper answer.
void serveInstallation(Phone &phone, Channel &channel)
{
    const QString name = QLatin1String(Services::installation);
    while (const auto message = channel.readPlist()) {
        const QVariantMap request = message->toMap();
        const QString command = request.value(QStringLiteral("Command")).toString();
        phone.record(name, command, *message);
        if (!phone.passStall(name, channel))
            return;
        bool ok = true;
        // Faults are looked up anew for each request. A raw reply wins over an injected error, and
        // either one replaces the real work: an Uninstall answered this way removes nothing.
        if (const QByteArray raw = phone.faults(name).rawReply; !raw.isEmpty())
            ok = channel.writeFramed(raw);
        else if (const QString injected = phone.faults(name).error; !injected.isEmpty())
            ok = channel.writePlist(QVariantMap { { QStringLiteral("Error"), injected } });
        else if (command == QLatin1String("Browse") || command == QLatin1String("Lookup"))
            ok = browse(phone, channel, command, request.value(QStringLiteral("ClientOptions")).toMap());
        else if (command == QLatin1String("Uninstall"))
            ok = uninstall(phone, channel, request);
        else
            ok = channel.writePlist(error(QStringLiteral("UnknownCommand"), command));
        if (!ok)
            return;
    }
}

} // namespace VirtualPhone

namespace VirtualPhone {

// Returns false and changes nothing when the app is not installed. Otherwise the app is taken off
// the home screen, marked as removed, and its size is given back as free space.
bool Phone::removeApp(const QString &bundleId)
{
    const App *installed = app(bundleId);
    if (!installed)
        return false;
    // Read before the app is marked as removed. A missing size counts as 0.
    const qint64 freed = installed->info.value(QStringLiteral("StaticDiskUsage")).toLongLong()
        + installed->info.value(QStringLiteral("DynamicDiskUsage")).toLongLong();
    m_springboard->removeApp(bundleId);
    std::lock_guard lock(m_mutex);
    m_removedApps.insert(bundleId);
    for (const QString &name :
        { QStringLiteral("com.apple.disk_usage"), QStringLiteral("com.apple.disk_usage.factory") }) {
        QVariantMap &usage = m_values[name];
        for (const QString &key : { QStringLiteral("TotalDataAvailable"), QStringLiteral("AmountDataAvailable") }) {
            // Only figures the phone already reports are raised: 1000 free bytes and an app of 300
            // static and 200 dynamic give 1500.
            if (usage.contains(key))
                usage.insert(key, usage.value(key).toLongLong() + freed);
        }
    }
    return true;
}

// Holds one failure per app, so a second call before the uninstall replaces the first text.
void Phone::failUninstall(const QString &bundleId, const QString &errorText)
{
    std::lock_guard lock(m_mutex);
    m_uninstallFailures[bundleId] = errorText;
}

// Hands out a prepared failure once: finding and erasing happen under one lock, and the next
// attempt goes through. An empty string means that none was set.
QString Phone::takeUninstallFailure(const QString &bundleId)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_uninstallFailures.find(bundleId);
    if (found == m_uninstallFailures.end())
        return {};
    // Copied before the erase, which ends the life of the entry.
    const QString error = found->second;
    m_uninstallFailures.erase(found);
    return error;
}

} // namespace VirtualPhone
