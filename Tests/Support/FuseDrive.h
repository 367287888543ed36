// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A drive of the kind people plug in, for one test: an image file formatted
// with Debian's tools (exfatprogs, ntfs-3g, dosfstools) and mounted through
// Debian's FUSE driver (exfat-fuse, ntfs-3g, fusefat) at a mount point of this
// process's own, so test processes side by side never share one. Unmounted
// when the object goes, also when the test failed. Needs root and /dev/fuse;
// where it cannot mount, `whyNot()` says why and the test skips.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QivoTest {

class FuseDrive
{
public:
    enum class Kind { ExFat, Ntfs, Fat };

    static const char *name(Kind kind)
    {
        switch (kind) {
        case Kind::ExFat:
            return "exFAT";
        case Kind::Ntfs:
            return "NTFS";
        case Kind::Fat:
            return "FAT";
        }
        return "?";
    }

    // `folder` is the test's scratch folder; the image and the mount point go
    // there. Drives of one kind with another `imageNumber` are other drives
    // mounted at the same point.
    FuseDrive(Kind kind, const QString &folder, int megabytes = 96, int imageNumber = 0)
        : m_kind(kind)
        , m_image(folder + QStringLiteral("/drive-%1-%2.img").arg(int(kind)).arg(imageNumber))
        , m_mountPoint(folder + QStringLiteral("/drive-%1").arg(int(kind)))
    {
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("mounting a drive image needs root");
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_whyNot = QStringLiteral("/dev/fuse is not usable here");
            return;
        }
        const auto [format, driver] = tools();
        for (const QString &tool : { format.first(), driver }) {
            const QStringList folders { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                QStringLiteral("/usr/bin"), QStringLiteral("/bin") };
            if (QStandardPaths::findExecutable(tool, folders).isEmpty()) {
                m_whyNot = tool + QStringLiteral(" is not installed (scripts/install-deps installs it)");
                return;
            }
        }
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) * 1024 * 1024)) {
            m_whyNot = QStringLiteral("no room for the drive image");
            return;
        }
        image.close();
        if (!run(format.first(), format.mid(1) << m_image)) {
            m_whyNot = format.first() + QStringLiteral(" failed: ") + m_output;
            return;
        }
        QDir().mkpath(m_mountPoint);
        mount();
    }

    ~FuseDrive()
    {
        if (m_mounted && ::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        QFile::remove(m_image);
        QDir().rmdir(m_mountPoint);
    }

    FuseDrive(const FuseDrive &) = delete;
    FuseDrive &operator=(const FuseDrive &) = delete;

    // The drive pulled out from under a mount point that stays, as one
    // listed in fstab does: the folder is left, empty, on the disk below.
    void unplug()
    {
        if (m_mounted && ::umount2(QFile::encodeName(m_mountPoint).constData(), 0) != 0)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
        m_mounted = false;
    }

    // The same image plugged in again at the same mount point (through
    // another loop device where one is used). False when it did not mount.
    bool plugIn()
    {
        if (!m_mounted && m_whyNot.isEmpty())
            mount();
        return m_mounted;
    }

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_mountPoint; }
    Kind kind() const { return m_kind; }

private:
    void mount()
    {
        // Another drive on the same point removed the folder when it went.
        QDir().mkpath(m_mountPoint);
        const QString driver = tools().second;
        QString source = m_image;
        int loop = -1;
        if (m_kind == Kind::ExFat) {
            // Run as root, the exFAT driver asks the kernel for a block device.
            loop = attachLoop(source);
            if (loop < 0)
                return;
        }
        QStringList arguments;
        if (m_kind == Kind::Fat)
            arguments << QStringLiteral("-o") << QStringLiteral("rw+");
        m_mounted = run(driver, arguments << source << m_mountPoint) && isMountPoint();
        // The loop device frees itself once the driver lets go of it.
        if (loop >= 0)
            ::close(loop);
        if (!m_mounted)
            m_whyNot = driver + QStringLiteral(" could not mount the image: ") + m_output;
    }

    std::pair<QStringList, QString> tools() const
    {
        switch (m_kind) {
        case Kind::ExFat:
            return { { QStringLiteral("mkfs.exfat") }, QStringLiteral("mount.exfat-fuse") };
        case Kind::Ntfs:
            return { { QStringLiteral("mkfs.ntfs"), QStringLiteral("-F"), QStringLiteral("-Q") },
                QStringLiteral("ntfs-3g") };
        case Kind::Fat:
            return { { QStringLiteral("mkfs.fat") }, QStringLiteral("fusefat") };
        }
        return {};
    }

    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // The drivers go to the background once the mount is in place.
        const bool ok = process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        m_output = QString::fromLocal8Bit(process.readAll()).trimmed();
        return ok;
    }

    bool isMountPoint() const
    {
        struct stat point
        {
        };
        struct stat parent
        {
        };
        return ::stat(QFile::encodeName(m_mountPoint).constData(), &point) == 0
            && ::stat(QFile::encodeName(m_mountPoint + QStringLiteral("/..")).constData(), &parent) == 0
            && point.st_dev != parent.st_dev;
    }

    // A free loop device over the image that clears itself when its last user
    // closes it; the descriptor is held until the driver has opened it.
    int attachLoop(QString &device)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = ::open(QFile::encodeName(m_image).constData(), O_RDWR | O_CLOEXEC);
        int loop = -1;
        for (int attempt = 0; control >= 0 && backing >= 0 && attempt < 16 && loop < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            device = QStringLiteral("/dev/loop%1").arg(number);
            loop = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
            // Another process may take the same free device first.
            if (loop >= 0 && ::ioctl(loop, LOOP_SET_FD, backing) != 0) {
                ::close(loop);
                loop = -1;
            }
        }
        if (loop >= 0) {
            struct loop_info64 info
            {
            };
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ::ioctl(loop, LOOP_SET_STATUS64, &info);
        } else {
            m_whyNot
                = QStringLiteral("no loop device could be attached: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        if (backing >= 0)
            ::close(backing);
        if (control >= 0)
            ::close(control);
        return loop;
    }

    Kind m_kind;
    QString m_image;
    QString m_mountPoint;
    QString m_whyNot;
    QString m_output;
    bool m_mounted = false;
};

} // namespace QivoTest
