// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/FileChooser/PortalFileChooser.h"

#include "Platform/Logging/PlatformLog.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QList>

namespace {

// The portal's filter list, a(sa(us)): a label and its glob patterns (type 0).
struct PortalFilterRule
{
    uint type = 0;
    QString pattern;
};
struct PortalFilter
{
    QString label;
    QList<PortalFilterRule> rules;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilterRule &rule)
{
    // The streaming order fixes the D-Bus signature: this structure is (us), the filter below
    // (sa(us)). Reading must use the same order as writing.
    argument.beginStructure();
    argument << rule.type << rule.pattern;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilterRule &rule)
{
    argument.beginStructure();
    argument >> rule.type >> rule.pattern;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.label << filter.rules;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.label >> filter.rules;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro has to stand at global scope, so it comes before namespace Qivo opens.
Q_DECLARE_METATYPE(PortalFilterRule)
Q_DECLARE_METATYPE(PortalFilter)

namespace Qivo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString chooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

void registerTypes()
{
    // The static's initializer runs once per process, so repeated calls cost nothing. The lists
    // need registering as well as their elements, or QtDBus cannot marshal the nested arrays.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered)
}

// The portal takes folders as NUL-terminated bytes (ay), not strings.
QByteArray folderBytes(const QString &folder)
{
    QByteArray bytes = QFile::encodeName(folder);
    bytes.append('\0');
    return bytes;
}

} // namespace

PortalFileChooser::PortalFileChooser(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    registerTypes();
}

PortalFileChooser::~PortalFileChooser()
{
    // Only the signal subscription is dropped; a callback still pending is destroyed without being
    // called.
    stopListening();
}

QString PortalFileChooser::requestPath(const QString &uniqueName, const QString &token)
{
    // Builds the path the portal derives from the caller: for ":1.42" and "qivo7_1" it ends in
    // "/request/1_42/qivo7_1". The colon goes and dots become underscores, since neither may
    // appear in a D-Bus object path.
    QString sender = uniqueName;
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return portalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

QDBusMessage PortalFileChooser::call(
    const FileChoiceRequest &request, const QString &parentWindow, const QString &token)
{
    registerTypes();
    using Kind = FileChoiceRequest::Kind;
    const bool saves = request.kind == Kind::SaveFile;
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, chooserInterface, saves ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
    QVariantMap options;
    // Must be the token given to requestPath(), or the response would be sent from a path that
    // nobody listens to.
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    // `multiple` and `directory` are sent only when opening, `current_name` only when saving; a
    // proposed name in another kind of request is ignored.
    if (!saves) {
        options.insert(QStringLiteral("multiple"), FileChoice::choosesSeveral(request.kind));
        // The portal chooses folders or files, never both: a mixed request
        // chooses files.
        options.insert(QStringLiteral("directory"), request.kind == Kind::Folder);
    } else if (!request.proposedName.isEmpty()) {
        options.insert(QStringLiteral("current_name"), request.proposedName);
    }
    if (!request.startFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), folderBytes(request.startFolder));
    if (!request.nameFilters.isEmpty() && request.kind != Kind::Folder) {
        QList<PortalFilter> filters;
        for (const QString &nameFilter : request.nameFilters) {
            // Each filter is parsed on its own to keep its patterns under its label: "Fonts (*.ttf
            // *.otf)" becomes "Fonts" with the rules (0, "*.ttf") and (0, "*.otf").
            PortalFilter filter { FileChoice::filterLabel(nameFilter), {} };
            for (const QString &pattern : FileChoice::patterns({ nameFilter }))
                filter.rules.append({ 0, pattern });
            filters.append(filter);
        }
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
    }
    // The portal's methods take their arguments in this order: parent window, title, options.
    message << parentWindow << request.title << options;
    return message;
}

// The answer takes two steps. The method call only returns the path of a request object; the
// choice comes later as that object's Response signal, handled in response(). An error reply, a
// missing bus connection, a newer ask() and the response itself all end in finish(), which calls
// `done` at most once per request.
void PortalFileChooser::ask(const FileChoiceRequest &request, const QString &parentWindow, QObject *receiver, Done done)
{
    if (m_done) {
        // The portal's own dialog is still up: close it, and tell its asker.
        m_bus.asyncCall(
            QDBusMessage::createMethodCall(portalService, m_path, requestInterface, QStringLiteral("Close")));
        // Has to follow the Close call, because finish() clears m_path, which that call needs.
        finish({ Answer::Outcome::Cancelled, {} });
    }
    m_receiver = receiver;
    m_done = std::move(done);
    m_kind = request.kind;
    // With process 4321 and the third request the token is "qivo4321_3", so no two requests of
    // this object share a path.
    const QString token = QStringLiteral("qivo%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_serial);
    // The lambdas keep this copy and compare it with m_serial, which moves on with the next
    // request.
    const int serial = m_serial;
    if (!m_bus.isConnected()) {
        // Queued so that the asker is not called back from inside ask(). By the time it runs a
        // newer request may have begun, hence the check of the serial.
        QMetaObject::invokeMethod(
            this,
            [this, serial] {
                if (serial == m_serial)
                    finish({ Answer::Outcome::Unavailable, {} });
            },
            Qt::QueuedConnection);
        return;
    }
    // Subscribes before the call is sent, since the response may come as soon as the portal has
    // the request.
    listen(requestPath(m_bus.baseService(), token));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call(request, parentWindow, token)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        // Passes over the reply to a replaced request, and one whose response has already been
        // handled; listening again would then serve no one.
        if (serial != m_serial || !m_done)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            qCInfo(lcPlatform) << "The desktop portal offers no file chooser:" << reply.error().name()
                               << reply.error().message();
            finish({ Answer::Outcome::Unavailable, {} });
            return;
        }
        // Portals before version 0.9 name the request object themselves.
        if (const QString path = reply.value().path(); path != m_path)
            listen(path);
    });
}

void PortalFileChooser::listen(const QString &path)
{
    // One subscription at a time: the old path is dropped before the new one is stored.
    stopListening();
    m_path = path;
    m_bus.connect(
        portalService, m_path, requestInterface, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
}

void PortalFileChooser::stopListening()
{
    // An empty m_path means that nothing is subscribed, so this may be called repeatedly. The
    // arguments below must match those in listen() for the subscription to be found.
    if (m_path.isEmpty())
        return;
    m_bus.disconnect(
        portalService, m_path, requestInterface, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    m_path.clear();
}

void PortalFileChooser::response(uint code, const QVariantMap &results)
{
    if (!m_done)
        return;
    // 0: chosen; 1: cancelled by the user; 2: ended another way.
    if (code != 0) {
        if (code != 1)
            qCWarning(lcPlatform) << "The desktop portal's file chooser ended without a choice, code" << code;
        finish({ Answer::Outcome::Cancelled, {} });
        return;
    }
    const std::optional<QStringList> paths
        = FileChoice::localPaths(m_kind, results.value(QStringLiteral("uris")).toStringList());
    // A response that holds no local file counts as cancelled, so Chosen comes with at least one
    // path.
    if (!paths)
        finish({ Answer::Outcome::Cancelled, {} });
    else
        finish({ Answer::Outcome::Chosen, *paths });
}

void PortalFileChooser::finish(const Answer &answer)
{
    // Unsubscribing and resetting come before the callback, so `done` may start a new request at
    // once without this function undoing it.
    stopListening();
    Done done = std::move(m_done);
    m_done = nullptr;
    const QPointer<QObject> receiver = m_receiver;
    m_receiver.clear();
    if (done && receiver)
        done(answer);
}

} // namespace Qivo

#include "moc_PortalFileChooser.cpp"
