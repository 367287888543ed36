// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/HomeScreenPreviewLoad.h"
#include "Device/DeviceInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// What a home-screen confirmation shows while its preview loads and once it
// has arrived: a loading or failure line, the phone's page now beside the
// page after the change, or the change's own line when it would change
// nothing. The failure line says why the phone could not be read. Owns its load; the preview task is the one writer of
// the phase. Main thread only.
class HomeScreenPreviewPair : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the apps page makes one per confirmation")
    Q_PROPERTY(Content content READ content NOTIFY contentChanged)
    Q_PROPERTY(QVariant before READ before NOTIFY contentChanged) // a HomeScreen, or undefined
    Q_PROPERTY(QVariant after READ after NOTIFY contentChanged)
    Q_PROPERTY(Qivo::DeviceInfo info READ info CONSTANT)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
    Q_PROPERTY(QString failedText READ failedText NOTIFY contentChanged)
    Q_PROPERTY(QString nowCaption READ nowCaption CONSTANT)
    Q_PROPERTY(QString afterCaption READ afterCaption CONSTANT)
    Q_PROPERTY(QString unchangedLine READ unchangedLine CONSTANT)
    Q_PROPERTY(qreal pictureWidth READ pictureWidth CONSTANT)
    Q_PROPERTY(qreal pictureHeight READ pictureHeight CONSTANT)
    Q_PROPERTY(qreal minimumHeight READ minimumHeight CONSTANT)
    // A saved layout's confirmation offers to delete it.
    Q_PROPERTY(bool offersDelete READ offersDelete CONSTANT)

public:
    enum class Content { Loading, Failed, Pair, Unchanged };
    Q_ENUM(Content)

    static constexpr qreal pictureWidthPoints = 140;

    HomeScreenPreviewPair(
        DeviceInfo info, QString afterCaption, QString unchangedLine, bool offersDelete, QObject *parent = nullptr);

    HomeScreenPreviewLoad &load() { return *m_load; }
    const HomeScreenPreviewLoad &load() const { return *m_load; }
    // The confirmation's Apply rule: a preview with a page after the change.
    bool canApply() const;

    Content content() const;
    QVariant before() const;
    QVariant after() const;
    DeviceInfo info() const { return m_info; }
    QString loadingText() const;
    QString failedText() const;
    QString nowCaption() const;
    QString afterCaption() const { return m_afterCaption; }
    QString unchangedLine() const { return m_unchangedLine; }
    qreal pictureWidth() const { return pictureWidthPoints; }
    // 140 points wide in the proportions of the phone's outer outline.
    qreal pictureHeight() const;
    qreal minimumHeight() const { return pictureHeight() + 24; }
    bool offersDelete() const { return m_offersDelete; }

Q_SIGNALS:
    void contentChanged();

private:
    DeviceInfo m_info;
    QString m_afterCaption;
    QString m_unchangedLine;
    bool m_offersDelete;
    HomeScreenPreviewLoad *m_load;
};

} // namespace Qivo
