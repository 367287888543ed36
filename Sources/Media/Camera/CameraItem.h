// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Qivo::Camera {

class CameraFile;

// One entry of a camera's catalogue: a folder or a file. Items are immutable
// and shared once handed out (the setters are for whoever makes one); the
// camera hands out the same object for a file as long as the file is
// unchanged, so callers may compare items by identity.
class CameraItem
{
public:
    virtual ~CameraItem() = default;

    // As the phone lists it; never trusted as a local path.
    virtual std::optional<QString> name() const = 0;
    // The name, empty when there is none.
    virtual QString nameText() const = 0;
    virtual void setName(const std::optional<QString> &name) = 0;

    // None at the top.
    const std::shared_ptr<const CameraItem> &parentFolder() const { return m_parentFolder; }
    virtual void setParentFolder(std::shared_ptr<const CameraItem> folder) { m_parentFolder = std::move(folder); }

    virtual const CameraFile *asFile() const { return nullptr; }

protected:
    CameraItem() = default;
    CameraItem(const CameraItem &) = default;
    CameraItem &operator=(const CameraItem &) = default;

private:
    std::shared_ptr<const CameraItem> m_parentFolder;
};

// A folder of the catalogue.
class CameraFolder final : public CameraItem
{
public:
    std::optional<QString> name() const override { return m_hasName ? std::optional<QString>(m_name) : std::nullopt; }
    QString nameText() const override { return m_name; }
    void setName(const std::optional<QString> &name) override;

private:
    QString m_name;
    bool m_hasName = false;
};

using CameraItemPtr = std::shared_ptr<const CameraItem>;

// A media file or a sidecar. A catalogue keeps one per file for as long as
// the phone is connected, so it holds its facts packed: the dates as
// milliseconds, the type as an index into the camera's own table, the name
// as the place in the path where it stands at its end, the asset identifier
// as what its folder's name and its name's number say (the camera's own
// rule, "<folder>/<number>"), and what few files have (a type, a group, an
// asset identifier or a name of their own, sidecars, a side past 65,535
// pixels) apart. Dates are UTC instants: what they were given in is not
// kept.
class CameraFile final : public CameraItem
{
public:
    CameraFile();
    CameraFile(const CameraFile &other);
    CameraFile &operator=(const CameraFile &other);
    ~CameraFile() override;

    std::optional<QString> name() const override;
    // A name at the path's end is that text of the path's own (no copy).
    QString nameText() const override;
    void setName(const std::optional<QString> &name) override;
    // The name's text, for as long as the file and its path are unchanged.
    QStringView nameView() const;

    qint64 fileSize() const { return m_fileSize; }
    void setFileSize(qint64 size) { m_fileSize = size; }
    // The capture date read from the file (EXIF, QuickTime), else the
    // phone's birth time of the file.
    std::optional<QDateTime> creationDate() const { return date(m_creation, HasCreation, CreationValid); }
    void setCreationDate(const std::optional<QDateTime> &date)
    {
        setDate(m_creation, HasCreation, CreationValid, date);
    }
    std::optional<QDateTime> modificationDate() const
    {
        return date(m_modification, HasModification, ModificationValid);
    }
    void setModificationDate(const std::optional<QDateTime> &date)
    {
        setDate(m_modification, HasModification, ModificationValid, date);
    }
    std::optional<QString> uti() const;
    void setUti(const std::optional<QString> &uti);
    // Both "<folder>/<number>" for the camera's numbered files, so the two
    // halves of a Live Photo and an edit with its original share them.
    std::optional<QString> originatingAssetID() const;
    void setOriginatingAssetID(const std::optional<QString> &id);
    std::optional<QString> groupUUID() const;
    void setGroupUUID(const std::optional<QString> &id);
    // The .AAE adjustments of the same number.
    const QList<CameraItemPtr> &sidecarFiles() const;
    void setSidecarFiles(const QList<CameraItemPtr> &sidecars);
    int width() const;
    int height() const;
    void setPixelSize(int width, int height);

    // The file's full phone path, for the layer's own requests. A path that
    // ends in "/" and the file's name also holds the name's text.
    const QString &devicePath() const { return m_devicePath; }
    void setDevicePath(const QString &path);
    void setParentFolder(std::shared_ptr<const CameraItem> folder) override;

    const CameraFile *asFile() const override { return this; }

private:
    enum Flag : quint8 {
        HasCreation = 1u << 0,
        CreationValid = 1u << 1,
        HasModification = 1u << 2,
        ModificationValid = 1u << 3,
        HasOriginatingAsset = 1u << 4,
        HasGroup = 1u << 5,
        GroupApart = 1u << 6, // a group that is not the originating asset's
        SizeApart = 1u << 7, // a side past 16 bits
    };
    struct Apart;

    std::optional<QDateTime> date(qint64 msecs, Flag present, Flag valid) const;
    void setDate(qint64 &msecs, Flag present, Flag valid, const std::optional<QDateTime> &date);
    void setFlag(Flag flag, bool on) { m_flags = on ? quint8(m_flags | flag) : quint8(m_flags & ~flag); }
    Apart &apart();
    // The name is no longer apart: the part apart forgets it, and goes
    // once it holds nothing else.
    void releaseApartName();
    // Where the name is held: at its place in the path when the path ends
    // in "/" and it, else apart.
    void placeName(const QString &name);
    // The text that holds the originating asset's identifier, else the
    // group's: none, what the folder and the name say, or one apart.
    QString assetText() const;
    void setAssetText(const QString &id);
    // The camera's identifier for a file of this name in this folder, none
    // for a name without a number or a folder without a name.
    std::optional<QString> derivedAssetID() const;
    // Runs a change of the name, path or folder: identifiers that followed
    // from them are held as they were.
    template <typename Change> void keepingAssetIDs(Change change);

    // The name's place in the path; or none, or kept apart.
    static constexpr quint16 noName = 0;
    static constexpr quint16 nameApart = 0xffff;

    quint8 m_flags = 0;
    // Bits 0-6: 0 none, else the table's entry (or the one kept apart); bit
    // 7: the asset text is the one the folder and the name say.
    quint8 m_uti = 0;
    quint16 m_width = 0;
    quint16 m_height = 0;
    quint16 m_nameAt = noName;
    qint64 m_fileSize = 0;
    qint64 m_creation = 0; // milliseconds since 1970 UTC
    qint64 m_modification = 0;
    QString m_devicePath;
    std::unique_ptr<Apart> m_apart;
};

using CameraFilePtr = std::shared_ptr<const CameraFile>;

// The file behind an item, sharing its ownership; none for a folder.
inline CameraFilePtr asCameraFile(const CameraItemPtr &item)
{
    if (!item || !item->asFile())
        return {};
    return CameraFilePtr(item, item->asFile());
}

} // namespace Qivo::Camera
