// SPDX-License-Identifier: GPL-3.0-or-later
// The uninstall road of the apps page: the phone's restriction is asked
// first, then a destructive confirmation anchored at the row or the footer,
// then the model uninstalls and the phone's figures are read again.
#include "Apps/Model/AppsViewModel.h"
#include "Apps/Page/AppsPageModel.h"
#include "Apps/Page/AppsRowsModel.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"

namespace Qivo {

using DesignSystem::ActionInterceptRequest;
using DesignSystem::ActionInterceptRole;
using DesignSystem::MenuCardAnchor;

// An uninstall starts from one row or from the selection, and both entries capture the phone's
// UDID, the model's session ID and the connection ID before any asynchronous step.
// checkDeletionAllowed then shows a notice or runs its continuation, which presents a destructive
// request whose onConfirm hands a work closure to runUninstall. The connection is compared once
// the restriction answer arrives and again on confirmation, so a reconnection by either point ends
// the flow with no uninstall started. The session ID is carried unchanged to the model's uninstall
// calls.
void AppsPageModel::confirmUninstall(const InstalledApp &app)
{
    const std::optional<QString> udid = currentDeviceUDID();
    if (!udid || !m_env.apps)
        return;
    const QUuid sessionID = m_env.apps->sessionID();
    const QUuid connection = connectionID();
    // A 20-point square 12 points inside the row's trailing edge, where the
    // row's checkbox sits.
    MenuCardAnchor anchor = MenuCardAnchor::center();
    // A row with no recorded frame keeps the centre anchor. For a frame whose right edge is at 400
    // and whose centre is at y 100, the rectangle spans x 368 to 388 and y 90 to 110.
    if (const auto frame = m_frames.constFind(app.id); frame != m_frames.cend())
        anchor = MenuCardAnchor::control(QRectF(frame->right() - 12 - 20, frame->center().y() - 10, 20, 20));
    // The continuation runs after this call has returned. The guarded pointer turns null when the
    // page is destroyed, and the dialog is then skipped.
    const QPointer<AppsPageModel> self(this);
    const QString phone = *udid;
    checkDeletionAllowed(phone, anchor, [self, app, connection, phone, sessionID, anchor] {
        if (self)
            self->presentUninstallDialog(app, connection, phone, sessionID, anchor);
    });
}

void AppsPageModel::confirmUninstallSelected()
{
    const std::optional<QString> udid = currentDeviceUDID();
    if (!udid || !m_env.apps || isBusy())
        return;
    QList<InstalledApp> chosen;
    // Walking the rows gives the list the order of the page. A selected row that listedApp cannot
    // resolve is left out, so the list can be shorter than the selection or empty.
    for (const AppsRowsModel::Row &row : m_rows->rows()) {
        if (!row.isSelected)
            continue;
        if (const std::optional<InstalledApp> app = listedApp(row.bundleId))
            chosen.append(*app);
    }
    if (chosen.isEmpty())
        return;
    const QUuid sessionID = m_env.apps->sessionID();
    const QUuid connection = connectionID();
    // The confirmation speaks of the data that goes with the apps; an app
    // whose data size is unknown counts 0 once the sizes were read.
    std::optional<QString> sizeText;
    // Until the sizes are read the text stays unset and the dialog takes its unsized wording. Data
    // sizes of 300, unknown and 200 bytes add up to 500.
    if (m_env.apps->sizesLoaded()) {
        qint64 bytes = 0;
        for (const InstalledApp &app : chosen)
            bytes += app.dataBytes.value_or(0);
        sizeText = uninstallSizeText(bytes);
    }
    MenuCardAnchor anchor = MenuCardAnchor::center();
    if (const auto frame = m_frames.constFind(footerFrameKey()); frame != m_frames.cend())
        anchor = MenuCardAnchor::control(*frame);
    const QPointer<AppsPageModel> self(this);
    const QString phone = *udid;
    // The list is captured by value: the dialog and the later uninstall act on the apps selected
    // now, even if the selection changes while the answer is awaited.
    checkDeletionAllowed(phone, anchor, [self, chosen, sizeText, connection, phone, sessionID, anchor] {
        if (self)
            self->presentUninstallSelectedDialog(chosen, sizeText, connection, phone, sessionID, anchor);
    });
}

// The continuation runs only once the answer has arrived on the same connection. m_env.apps is
// used here at once, so callers must have checked it, as both entries do.
void AppsPageModel::checkDeletionAllowed(
    const QString &udid, const MenuCardAnchor &anchor, std::function<void()> continuation)
{
    const QUuid connection = connectionID();
    thenOn(m_env.apps->isDeletionProhibited(udid), this,
        [this, connection, anchor, continuation](const std::optional<bool> &prohibited) {
            if (connectionID() != connection)
                return;
            // Only an explicit yes stops the flow; an unknown answer goes on to the confirmation
            // like a no. The notice sets just a close button and no onConfirm.
            if (prohibited.value_or(false)) {
                ActionInterceptRequest notice;
                notice.title = localized(u"apps.deleteProhibitedTitle");
                notice.message = localized(u"apps.deleteProhibited");
                notice.secondaryTitle = localized(u"common.close");
                present(std::move(notice), anchor);
                return;
            }
            continuation();
        });
}

namespace {

// Shared by the single and the bulk dialog so that buttons and role stay the same. The caller must
// still set onConfirm.
ActionInterceptRequest uninstallRequest(QString title, QString message)
{
    ActionInterceptRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.primaryTitle = localized(u"apps.uninstall");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = ActionInterceptRole::Destructive;
    return request;
}

} // namespace

// The unsized message is chosen when the size is unknown, not when it is zero: a known size of 0
// still gives the sized text.
void AppsPageModel::presentUninstallDialog(const InstalledApp &app, const QUuid &connection, const QString &udid,
    const QUuid &sessionID, const MenuCardAnchor &anchor)
{
    if (!m_env.presenter)
        return;
    ActionInterceptRequest request = uninstallRequest(localized(u"apps.uninstallTitle", app.name),
        app.dataBytes ? localized(u"apps.uninstallMessage", app.name, uninstallSizeText(*app.dataBytes))
                      : localized(u"apps.uninstallMessageUnsized", app.name));
    const QPointer<AppsViewModel> apps = m_env.apps;
    const QPointer<AppsPageModel> self(this);
    // The user may confirm much later, so page and model are both checked at that moment. The
    // inner closure needs no check of its own because runUninstall calls it synchronously or not
    // at all.
    request.onConfirm = [self, apps, app, udid, sessionID, connection] {
        if (self && apps)
            self->runUninstall(
                [apps, app, udid, sessionID] { return apps->uninstall(app, udid, sessionID); }, connection);
    };
    present(std::move(request), anchor);
}

void AppsPageModel::presentUninstallSelectedDialog(const QList<InstalledApp> &chosen,
    const std::optional<QString> &sizeText, const QUuid &connection, const QString &udid, const QUuid &sessionID,
    const MenuCardAnchor &anchor)
{
    if (!m_env.presenter || chosen.isEmpty())
        return;
    // One selected app is named in the dialog exactly as in the single flow; from two on, the
    // texts give the count instead.
    const qint64 count = chosen.size();
    ActionInterceptRequest request = count == 1
        ? uninstallRequest(localized(u"apps.uninstallTitle", chosen.first().name),
            sizeText ? localized(u"apps.uninstallMessage", chosen.first().name, *sizeText)
                     : localized(u"apps.uninstallMessageUnsized", chosen.first().name))
        : uninstallRequest(localized(u"apps.uninstallManyTitle", count),
            sizeText ? localized(u"apps.uninstallManyMessage", count, *sizeText)
                     : localized(u"apps.uninstallManyMessageUnsized", count));
    const QPointer<AppsViewModel> apps = m_env.apps;
    const QPointer<AppsPageModel> self(this);
    request.onConfirm = [self, apps, chosen, udid, sessionID, connection] {
        if (self && apps)
            self->runUninstall(
                [apps, chosen, udid, sessionID] { return apps->uninstallSelected(chosen, udid, sessionID); },
                connection);
    };
    present(std::move(request), anchor);
}

// The work comes as a closure and not as a running future, so that the connection can be compared
// before the model is asked to remove anything.
void AppsPageModel::runUninstall(std::function<QFuture<void>()> work, const QUuid &connection)
{
    // Confirmed after the phone reconnected: nothing is removed.
    if (connectionID() != connection)
        return;
    const QPointer<AppsPageModel> self(this);
    thenOn(work(), this, [self] {
        // Storage and the other figures are read again, whatever came of it.
        if (self && self->m_env.refreshNow)
            self->m_env.refreshNow();
    });
}

} // namespace Qivo
