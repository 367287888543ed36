// SPDX-License-Identifier: GPL-3.0-or-later
// What reading 500 apps from the virtual phone costs beside the floor it
// cannot go under, measured in alternating rounds so both see the same
// machine: the list, the sizes and the icons as the apps model reads them
// (each opens its own session and service) against the bare requests over
// services already open (one Browse with the same attributes; one icon
// request per app). Prints medians and their ratios.
#include "Apps/Model/AppManager.h"

#include "VirtualPhone/Harness.h"

#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/sbservices.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qivo;

namespace {

// Compares two ways of reading the same apps from a virtual phone: AppManager's functions, and raw
// libimobiledevice requests on connections that BareServices keeps open. main builds the phone
// from manyApps, checks that both sides are up, then times list, sizes and icons in each round,
// each directly followed by its bare counterpart. Every timed step also checks that it got
// appCount results and records a miss in one shared flag, so a short read ends in exit code 1 and
// not in a flattering ratio.
constexpr int appCount = 500;
// An odd number gives the median a true middle sample, here index 4 of the sorted nine.
constexpr int rounds = 9;

// Takes the samples by value, so sorting leaves the caller's order alone. The vector must not be
// empty; with an even count the upper of the two middle values is returned.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the work once on the calling thread and returns milliseconds: 2,500,000 ns become 2.5.
template <typename Work> double timed(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Clones the first app of the default profile, so all keys except identifier, name and static size
// stay as in the pattern. The ids are appended to the caller's list, which the icon steps need
// later.
VirtualPhone::Profile manyApps(QStringList &ids)
{
    VirtualPhone::Profile profile = VirtualPhone::defaultProfile();
    // A copy, taken before clear() destroys the list it comes from.
    const VirtualPhone::App pattern = profile.apps.first();
    profile.apps.clear();
    for (int i = 0; i < appCount; ++i) {
        VirtualPhone::App app = pattern;
        const QString id = QStringLiteral("com.example.bench%1").arg(i);
        app.info.insert(QStringLiteral("CFBundleIdentifier"), id);
        app.info.insert(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Bench %1").arg(i));
        // Sizes run from 1,000,000 to 500,000,000 bytes, so no app has a size of zero.
        app.info.insert(QStringLiteral("StaticDiskUsage"), qint64(1'000'000) * (i + 1));
        profile.apps.append(app);
        ids.append(id);
    }
    return profile;
}

// The installation service and the springboard held open across rounds.
class BareServices
{
public:
    // Failures are not thrown: a service that did not start leaves its handle null, and the caller
    // has to ask isOpen() before using browse() or icons().
    explicit BareServices(const QString &udid)
    {
        if (idevice_new(&m_device, udid.toUtf8().constData()) != IDEVICE_E_SUCCESS)
            return;
        instproxy_client_start_service(m_device, &m_installation, "qivo");
        sbservices_client_start_service(m_device, &m_springboard, "qivo");
    }
    // The service clients are freed before the device they were started on.
    ~BareServices()
    {
        if (m_springboard)
            sbservices_client_free(m_springboard);
        if (m_installation)
            instproxy_client_free(m_installation);
        if (m_device)
            idevice_free(m_device);
    }
    bool isOpen() const { return m_installation && m_springboard; }

    // How many apps one Browse with these attributes listed.
    int browse(const QStringList &attributes)
    {
        plist_t options = instproxy_client_options_new();
        // The option list is variadic and takes key and value pairs up to the closing null.
        instproxy_client_options_add(options, "ApplicationType", "User", nullptr);
        plist_t wanted = plist_new_array();
        for (const QString &attribute : attributes)
            plist_array_append_item(wanted, plist_new_string(attribute.toUtf8().constData()));
        // The dictionary takes ownership of the array, as the array did of its strings, so freeing
        // the options at the end releases them all.
        plist_dict_set_item(options, "ReturnAttributes", wanted);
        plist_t result = nullptr;
        const bool listed = instproxy_browse(m_installation, options, &result) == INSTPROXY_E_SUCCESS;
        // A failed request counts as 0 apps, which differs from appCount and so fails the round.
        const int count = listed && result ? int(plist_array_get_size(result)) : 0;
        if (result)
            plist_free(result);
        instproxy_client_options_free(options);
        return count;
    }

    // Asks for one icon at a time and counts those that came with at least one byte.
    int icons(const QStringList &ids)
    {
        int read = 0;
        for (const QString &id : ids) {
            char *data = nullptr;
            uint64_t size = 0;
            if (sbservices_get_icon_pngdata(m_springboard, id.toUtf8().constData(), &data, &size)
                    == SBSERVICES_E_SUCCESS
                && size > 0)
                ++read;
            // The library allocates the PNG for the caller to free; after a failed request the
            // pointer is still null, and free accepts that.
            free(data);
        }
        return read;
    }

private:
    idevice_t m_device = nullptr;
    instproxy_client_t m_installation = nullptr;
    sbservices_client_t m_springboard = nullptr;
};

void report(const char *what, const std::vector<double> &ours, const std::vector<double> &bare)
{
    const double a = median(ours);
    const double b = median(bare);
    std::printf("%s: %.2f ms; bare over open services: %.2f ms; ratio %.2f\n", what, a, b, a / b);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList ids;
    // Building the profile also fills ids, so the list is complete before any round uses it.
    VirtualPhone::Harness harness(manyApps(ids));
    if (!harness.isReady()) {
        std::printf("the virtual phone did not start\n");
        return 1;
    }
    const QString udid = harness.phone().udid();
    // Declared after the harness and therefore destroyed first, closing its connections while the
    // phone still exists.
    BareServices bare(udid);
    if (!bare.isOpen()) {
        std::printf("the bare services did not open\n");
        return 1;
    }
    std::vector<double> list, bareList, sizes, bareSizes, icons, bareIcons;
    bool failed = false;
    for (int round = 0; round < rounds; ++round) {
        list.push_back(timed([&] {
            const AppManager::AppsResult apps = AppManager::fetchInstalledApps(udid);
            // get_if yields null when the result holds something other than a list, which counts
            // as a failure.
            const auto *listed = std::get_if<QList<InstalledApp>>(&apps);
            failed = failed || !listed || listed->size() != appCount;
        }));
        // Once failed is set, the short circuit skips the request and the sample means nothing;
        // that does not matter, as no figures are printed then.
        bareList.push_back(timed([&] { failed = failed || bare.browse(AppManager::listingAttributes()) != appCount; }));
        sizes.push_back(timed([&] {
            const auto read = AppManager::fetchAppSizes(udid);
            failed = failed || !read || read->size() != appCount;
        }));
        bareSizes.push_back(timed([&] { failed = failed || bare.browse(AppManager::sizeAttributes()) != appCount; }));
        icons.push_back(timed([&] {
            // Icons come in batches, so their sizes are summed. The total is read as soon as the
            // call returns, hence all batches must have been delivered by then.
            int delivered = 0;
            AppManager::defaultFetchIcons(
                udid, ids, [&](const QHash<QString, QByteArray> &batch) { delivered += int(batch.size()); });
            failed = failed || delivered != appCount;
        }));
        bareIcons.push_back(timed([&] { failed = failed || bare.icons(ids) != appCount; }));
    }
    if (failed) {
        std::printf("a round failed\n");
        return 1;
    }
    std::printf("%d apps, median of %d rounds\n", appCount, rounds);
    report("list", list, bareList);
    report("sizes", sizes, bareSizes);
    report("icons", icons, bareIcons);
    return 0;
}
