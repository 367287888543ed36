#pragma once

#include "Previews/ItemProvider.h"
#include "Previews/SharingService.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

// Sends photos and movies from this computer to a nearby device through the
// system's sharing service, from a drop or from files chosen in a panel,
// and reports one outcome per send. Items that do not arrive as files are
// copied into a private staging folder of the send ("Qivo-AirDrop-<UUID>"
// in the temporary folder, mode 0700), removed when the send ends.
//
// Linux has no such service, so the shared sender is unavailable: every
// send that gets as far as the service ends `Unavailable`, and the views
// hide what would start one (isAvailable()).
//
// GUI thread only; the item loads may answer on any thread.
class AirDropSender : public QObject, public SharingServiceDelegate
{
    Q_OBJECT

public:
    struct Outcome
    {
        enum class Kind { Failed, Sent, Cancelled, Unavailable, NothingToSend };
        Kind kind = Kind::Failed;
        QString message; // the service's text, for Failed

        static Outcome failed(QString text) { return { Kind::Failed, std::move(text) }; }
        static Outcome of(Kind kind) { return { kind, {} }; }
        bool operator==(const Outcome &other) const
        {
            return kind == other.kind && (kind != Kind::Failed || message == other.message);
        }
    };
    using Completion = std::function<void(const Outcome &outcome)>;
    // Makes the system's sharing service; none where the system has none.
    using ServiceFactory = std::function<std::shared_ptr<SharingService>()>;

    static constexpr const char *stagingPrefix = "Qivo-AirDrop-";

    explicit AirDropSender(ServiceFactory factory, QString temporaryFolder = {}, QObject *parent = nullptr);
    ~AirDropSender() override;

    // The one sender of the process: on Linux without a service.
    static AirDropSender &shared();
    static const QList<ShareType> &supportedTypes();
    bool isAvailable() const;

    // False when no provider holds a file URL, an image or a movie: then
    // nothing happens and `completion` is never called. Otherwise true, and
    // `completion` is called exactly once, later.
    bool send(const ItemProviders &providers, Completion completion);
    // Sends the given files that are photos or movies; `completion` is
    // called exactly once (at once for NothingToSend and Unavailable). A
    // staging folder given here is removed when the send ends.
    void share(const QList<QUrl> &files, const std::optional<QString> &staging, Completion completion);

    static bool isShareableFile(const QUrl &url);
    // Removes staging folders that an earlier run left behind (it ended
    // mid-send): only this user's own folders, never through a link.
    static int removeStaleStaging(const QString &temporaryFolder);

    void sharingServiceDidShare(SharingService *service) override;
    void sharingServiceDidFail(SharingService *service, const ShareError &error) override;

    bool isSending() const { return bool(m_completion); }
    std::optional<QString> stagingFolder() const { return m_staging; }

private:
    QString newStagingFolder() const;
    static bool copyToStaging(const QString &file, int index, const QString &staging, QUrl &copied);
    static void removeStaging(const std::optional<QString> &folder);
    static Outcome outcome(const ShareError &error);
    void finish(const Outcome &outcome);

    ServiceFactory m_factory;
    QString m_temporaryFolder;
    std::shared_ptr<SharingService> m_service;
    std::optional<QString> m_staging;
    Completion m_completion;
};

} // namespace Qivo
