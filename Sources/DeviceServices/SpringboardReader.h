// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceSession.h"
#include "DeviceServices/HomeScreen.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace Qivo {

// One session with the phone's springboard service (sbservices): the device
// handle and the client, freed client first. The lockdown session only
// starts the service (and reads the facts below when asked) and is closed
// before start() returns. Every use of the service goes through this.
// Blocking; worker threads only. Not copyable, movable.
class SpringboardSession
{
public:
    using Tree = OwnedHandle<plist_t, plist_free>;
    enum class Facts { Skip, Read };

    // Errors: those of DeviceHandle::open (NoDevice), LockdownSession::start
    // (Locked, NotTrusted, TrustDenied, …) and startService
    // (ServiceUnavailable when the phone refuses the service).
    static DeviceResult<SpringboardSession> start(const QString &udid, Facts facts = Facts::Read);

    // The icon state in format "2", as the phone's own tree. Errors: the
    // sbservices codes (Timeout, ConnectionLost, …); InvalidReply when the
    // reply is not an array.
    DeviceResult<Tree> iconState();
    // Sends a whole icon state; the phone gives no answer, so success means
    // only that it was sent. Errors: the sbservices codes; InvalidArgument
    // for a state that is not an array.
    std::optional<DeviceError> setIconState(plist_t state);
    // The app's icon as PNG; none when the phone has none or the request failed.
    std::optional<QByteArray> iconPng(const QString &bundleId);

    // Read while starting with Facts::Read: "ProductVersion" (empty when
    // unreadable) and the icon grid (4 × 6 for what cannot be read or is
    // out of range, and without the facts).
    QString productVersion() const { return m_productVersion; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }

private:
    SpringboardSession(DeviceHandle device, ServiceClient<sbservices_client_t> client)
        : m_device(std::move(device))
        , m_client(std::move(client))
    {
    }
    DeviceHandle m_device;
    ServiceClient<sbservices_client_t> m_client;
    QString m_productVersion;
    int m_columns = 4;
    int m_rows = 6;
};

// Reads the phone's home screen, its icons and its wallpaper preview over the
// springboard service. Blocking; every call opens and frees its own session;
// any failure gives none and leaves one warning with its DeviceError in
// "qivo.services" (no phone, no trust, the service refused, a bad reply).
namespace SpringboardReader {

using IconFetch = std::function<std::optional<QByteArray>(const QString &bundleId)>;
// The icon state (as the property-list bridge gives it) changed as the caller
// would lay it out, or none for no change.
using StateTransform = std::function<std::optional<QVariantList>(const QVariantList &state)>;

// A bundle identifier no app can have: what the phone answers for it is its
// placeholder picture. The caller's setting may name another.
inline constexpr char defaultPlaceholderBundleId[] = "invalid.qivo.placeholder-icon";

std::optional<HomeScreen> readHomeScreen(const QString &udid, int iconBudget);
std::optional<HomeScreenPreview> readHomeScreenForApps(
    const QString &udid, int iconBudget, const StateTransform &transform);
// Icons by bundle identifier, leaving out those equal to the placeholder
// (the picture the phone answers for `placeholderBundleId`).
std::optional<QHash<QString, QByteArray>> readHomeScreenIcons(
    const QString &udid, int iconBudget, const QStringList &bundleIds, const QString &placeholderBundleId);
std::optional<QByteArray> readWallpaperPreview(const QString &udid);
// (columns, rows); 4 x 6 for whatever cannot be read or is out of range.
std::pair<int, int> readIconGridSize(LockdownSession &lockdown);

// ---- Phone-free steps --------------------------------------------------

// Counts every icon request of one read, also failed ones; past the budget
// the phone is not asked.
class IconBudget
{
public:
    IconBudget(int budget, IconFetch fetch)
        : m_budget(budget)
        , m_fetch(std::move(fetch))
    {
    }
    std::optional<QByteArray> operator()(const QString &bundleId);
    int requests() const { return m_requests; }

private:
    int m_budget;
    IconFetch m_fetch;
    int m_requests = 0;
};

// Remembers each identifier's result (also none), so the two layouts of one
// preview share their icons.
class IconMemo
{
public:
    explicit IconMemo(IconFetch fetch)
        : m_fetch(std::move(fetch))
    {
    }
    std::optional<QByteArray> operator()(const QString &bundleId);

private:
    IconFetch m_fetch;
    QHash<QString, std::optional<QByteArray>> m_memo;
};

std::pair<int, int> gridSize(std::optional<qint64> columns, std::optional<qint64> rows);
QList<HomeScreen::Item> homeScreenItems(const QVariantList &entries, qsizetype limit, const IconFetch &fetch);
std::optional<HomeScreen> makeHomeScreen(const QVariantList &state, int columns, int rows, const IconFetch &fetch);
QHash<QString, QByteArray> collectIcons(
    const QStringList &bundleIds, const QString &placeholderBundleId, const IconFetch &fetch);
std::optional<QByteArray> wallpaperFromReply(const QVariant &reply);

} // namespace SpringboardReader

} // namespace Qivo
