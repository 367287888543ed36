// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateCompareModel.h"
#include "Duplicates/DuplicatesPageModel.h"
#include "Media/Model/MediaViewModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QTimer;

namespace Qivo {

// The media model as the application's views take it (the media page takes
// it as the MediaPageSource it implements).
struct MediaViewModelForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaViewModel)
    QML_NAMED_ELEMENT(MediaViewModel)
    QML_UNCREATABLE("The application state owns the media model.")
};

namespace DesignSystem {
class MenuCardPresenter;
}

// The duplicates page's model over the media model, for the media page's
// duplicates slot: the page reads the model's scanner, duplicate state and
// library facts and deletes through it; the scanner's, the delete's and the
// previews' changes reach the page as they happen (a burst of thumbnails as
// one refresh). The page is remade when `media` changes and none while it
// is none. Main thread.
class MediaDuplicatesPage : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::MediaViewModel *media READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(QString udid READ udid WRITE setUdid NOTIFY phoneChanged)
    Q_PROPERTY(QString connectionID READ connectionID WRITE setConnectionID NOTIFY phoneChanged)
    Q_PROPERTY(
        Qivo::DesignSystem::MenuCardPresenter *presenter READ presenter WRITE setPresenter NOTIFY presenterChanged)
    Q_PROPERTY(Qivo::DuplicatesPageModel *page READ page NOTIFY pageChanged)

public:
    explicit MediaDuplicatesPage(QObject *parent = nullptr);
    ~MediaDuplicatesPage() override;

    MediaViewModel *media() const;
    void setMedia(MediaViewModel *media);
    const QString &udid() const { return m_udid; }
    void setUdid(const QString &udid);
    const QString &connectionID() const { return m_connectionID; }
    void setConnectionID(const QString &id);
    DesignSystem::MenuCardPresenter *presenter() const { return m_presenter; }
    void setPresenter(DesignSystem::MenuCardPresenter *presenter);
    DuplicatesPageModel *page() const { return m_page.get(); }

Q_SIGNALS:
    void mediaChanged();
    void phoneChanged();
    void presenterChanged();
    void pageChanged();

private:
    void rebuild();
    void follow();

    QPointer<MediaViewModel> m_media;
    QString m_udid;
    QString m_connectionID;
    QPointer<DesignSystem::MenuCardPresenter> m_presenter;
    std::unique_ptr<DuplicatesPageModel> m_page;
    QList<QMetaObject::Connection> m_followed;
    QTimer *m_catalogNotice;
};

// The compare view's model over the media model, for the media page's
// compare slot: its photos are the model's compared previews, and closing
// it closes the model's preview. Main thread.
class MediaDuplicateCompare : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::MediaViewModel *media READ media WRITE setMedia NOTIFY mediaChanged)
    Q_PROPERTY(Qivo::DuplicateCompareModel *compare READ compare NOTIFY compareChanged)

public:
    explicit MediaDuplicateCompare(QObject *parent = nullptr);
    ~MediaDuplicateCompare() override;

    MediaViewModel *media() const;
    void setMedia(MediaViewModel *media);
    DuplicateCompareModel *compare() const { return m_compare.get(); }

Q_SIGNALS:
    void mediaChanged();
    void compareChanged();

private:
    void showResources();

    QPointer<MediaViewModel> m_media;
    std::unique_ptr<DuplicateCompareModel> m_compare;
};

} // namespace Qivo
