#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace Qivo {

// How a sharing service reports a failed send: whether the person cancelled
// it, or its own message.
struct ShareError
{
    bool cancelledByUser = false;
    QString message;
};

class SharingService;

// Receives a sharing service's reports, on the GUI thread.
class SharingServiceDelegate
{
public:
    virtual ~SharingServiceDelegate() = default;
    virtual void sharingServiceDidShare(SharingService *service) = 0;
    virtual void sharingServiceDidFail(SharingService *service, const ShareError &error) = 0;
};

// The system's service that sends files to a nearby device. It runs its own
// interface once asked to perform and reports the end of the send to its
// delegate. Linux has none: no desktop service reaches a nearby phone.
class SharingService
{
public:
    virtual ~SharingService() = default;
    virtual bool canPerform(const QList<QUrl> &files) = 0;
    virtual void perform(const QList<QUrl> &files) = 0;

    void setDelegate(SharingServiceDelegate *delegate) { m_delegate = delegate; }
    SharingServiceDelegate *delegate() const { return m_delegate; }

private:
    SharingServiceDelegate *m_delegate = nullptr;
};

} // namespace Qivo
