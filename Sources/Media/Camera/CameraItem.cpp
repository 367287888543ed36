// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/CameraItem.h"

#include "Media/Camera/CameraNames.h"

#include <QStringBuilder>

#include <algorithm>
#include <limits>

namespace Qivo::Camera {

// make_shared puts a file and its counts in one block: 104 bytes is the
// largest that glibc's allocator serves from a 112-byte chunk, the next
// being 128, and a catalogue holds one block per file.
static_assert(sizeof(CameraFile) <= 88, "a camera file's block grows past 112 bytes");

// Packs one camera file's facts into a small object and keeps whatever does not fit in a separate
// heap block. Flag bits, the type index and the name's position tell each getter where to read, so
// a setter changes the marker together with the value. An asset identifier that follows from the
// folder's name and the number in the file's name is rebuilt on each read, so changes of name,
// path or folder go through a wrapper that reads the identifiers first and stores them again
// afterwards. The block is made on first need and can go once nothing is held there.
struct CameraFile::Apart
{
    QString name; // one not at the path's end
    QString uti;
    QString assetID; // one the folder and the name do not say
    QString groupUUID;
    QList<CameraItemPtr> sidecarFiles;
    int width = 0;
    int height = 0;
};

namespace {

constexpr quint8 utiBits = 0x7f;
// The largest seven-bit value, 127, is the marker, which leaves 1 to 126 for places in the table.
constexpr quint8 utiApart = utiBits;
constexpr quint8 assetDerived = 0x80;
constexpr int narrowSide = std::numeric_limits<quint16>::max();

} // namespace

void CameraFolder::setName(const std::optional<QString> &name)
{
    // Held beside the text so that a name that is present but empty still differs from no name.
    m_hasName = name.has_value();
    m_name = name.value_or(QString());
}

CameraFile::CameraFile(const CameraFile &other)
    : CameraItem(other)
    , m_flags(other.m_flags)
    , m_uti(other.m_uti)
    , m_width(other.m_width)
    , m_height(other.m_height)
    , m_nameAt(other.m_nameAt)
    , m_fileSize(other.m_fileSize)
    , m_creation(other.m_creation)
    , m_modification(other.m_modification)
    , m_devicePath(other.m_devicePath)
    , m_apart(other.m_apart ? std::make_unique<Apart>(*other.m_apart) : nullptr)
{
}

CameraFile &CameraFile::operator=(const CameraFile &other)
{
    if (this != &other) {
        // The allocations happen in this copy, before any member changes, so a failure there
        // leaves the file as it was.
        CameraFile copy(other);
        CameraItem::operator=(copy);
        m_flags = copy.m_flags;
        m_uti = copy.m_uti;
        m_width = copy.m_width;
        m_height = copy.m_height;
        m_nameAt = copy.m_nameAt;
        m_fileSize = copy.m_fileSize;
        m_creation = copy.m_creation;
        m_modification = copy.m_modification;
        m_devicePath = std::move(copy.m_devicePath);
        m_apart = std::move(copy.m_apart);
    }
    return *this;
}

// Defined here, like the destructor, because unique_ptr cannot delete an Apart that is still
// incomplete in the header.
CameraFile::CameraFile() = default;

std::optional<QString> CameraFile::name() const
{
    if (m_nameAt == noName)
        return std::nullopt;
    return nameText();
}

QString CameraFile::nameText() const
{
    if (m_nameAt == noName)
        return QString();
    if (m_nameAt == nameApart)
        return m_apart->name;
    // A copy of the path's pointer that begins further in is a string Qt
    // itself makes when the front of one is removed (the room before it
    // unused, its end and terminator the path's own), and a write to it
    // detaches it.
    QString::DataPointer tail = m_devicePath.data_ptr();
    // For "/DCIM/100APPLE/IMG_0001.HEIC", 28 characters with the name at 15, the pointer moves on
    // by 15 and the size becomes 13.
    tail.ptr += m_nameAt;
    tail.size = m_devicePath.size() - m_nameAt;
    return QString(std::move(tail));
}

QStringView CameraFile::nameView() const
{
    if (m_nameAt == noName)
        return {};
    if (m_nameAt == nameApart)
        return m_apart->name;
    return QStringView(m_devicePath).sliced(m_nameAt);
}

template <typename Change> void CameraFile::keepingAssetIDs(Change change)
{
    if (!(m_uti & assetDerived)) {
        change();
        return;
    }
    // Both are read while the old name and folder are still in place, since derived text cannot be
    // recovered after the change.
    const std::optional<QString> asset = originatingAssetID();
    const std::optional<QString> group = groupUUID();
    change();
    // Cleared before the setters run: they read the group through assetText, which with this bit
    // set would use the changed name and a folder that may now be null. setAssetText sets the bit
    // again if the identifier still follows.
    m_uti &= ~assetDerived;
    setOriginatingAssetID(asset);
    setGroupUUID(group);
}

void CameraFile::setName(const std::optional<QString> &name)
{
    keepingAssetIDs([&] {
        if (name) {
            placeName(*name);
            return;
        }
        // Set before the release, which does nothing while the position still says the name is
        // apart.
        m_nameAt = noName;
        releaseApartName();
    });
}

void CameraFile::placeName(const QString &name)
{
    // A catalogue keeps a name and a path for every file, and the name is
    // the path's end: the path's text serves as both.
    const qsizetype at = m_devicePath.size() - name.size();
    // Positions 0 and 65535 are markers, so only 1 to 65534 can be stored. A name longer than the
    // path gives a negative position and is refused before the path is indexed.
    if (!name.isEmpty() && at > 0 && at < nameApart && m_devicePath.at(at - 1) == u'/'
        && QStringView(m_devicePath).sliced(at) == name) {
        m_nameAt = quint16(at);
        releaseApartName();
        return;
    }
    m_nameAt = nameApart;
    apart().name = name;
}

void CameraFile::setDevicePath(const QString &path)
{
    keepingAssetIDs([&] {
        // Read before the path changes: it may be the old path's own text.
        const std::optional<QString> name = this->name();
        m_devicePath = path;
        if (name)
            placeName(*name);
    });
}

void CameraFile::setParentFolder(std::shared_ptr<const CameraItem> folder)
{
    // A file moved from "100APPLE" to "101APPLE" keeps "100APPLE/0001", from then on as stored
    // text, because the new folder would give "101APPLE/0001".
    keepingAssetIDs([&] { CameraItem::setParentFolder(std::move(folder)); });
}
CameraFile::~CameraFile() = default;

CameraFile::Apart &CameraFile::apart()
{
    if (!m_apart)
        m_apart = std::make_unique<Apart>();
    return *m_apart;
}

void CameraFile::releaseApartName()
{
    if (!m_apart || m_nameAt == nameApart)
        return;
    m_apart->name = QString();
    // Each of these says that a getter still reads from the block, so dropping it then would leave
    // that getter a null pointer. The type is judged by its marker, as its text may be empty.
    if ((m_uti & utiBits) != utiApart && !(m_flags & (GroupApart | SizeApart)) && m_apart->sidecarFiles.isEmpty()
        && m_apart->assetID.isNull())
        m_apart.reset();
}

std::optional<QDateTime> CameraFile::date(qint64 msecs, Flag present, Flag valid) const
{
    if (!(m_flags & present))
        return std::nullopt;
    if (!(m_flags & valid))
        return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

void CameraFile::setDate(qint64 &msecs, Flag present, Flag valid, const std::optional<QDateTime> &date)
{
    setFlag(present, date.has_value());
    // Two flags give three states: no date, a date given but invalid, and a valid one. The number
    // cannot tell them apart, since 0 is also a valid instant.
    setFlag(valid, date && date->isValid());
    msecs = date && date->isValid() ? date->toMSecsSinceEpoch() : 0;
}

std::optional<QString> CameraFile::uti() const
{
    const quint8 uti = m_uti & utiBits;
    if (uti == 0)
        return std::nullopt;
    if (uti == utiApart)
        return m_apart->uti;
    return Names::utiTable().at(uti - 1);
}

void CameraFile::setUti(const std::optional<QString> &uti)
{
    if (m_apart)
        m_apart->uti.clear();
    const quint8 derived = m_uti & assetDerived;
    if (!uti) {
        m_uti = derived;
        return;
    }
    // "public.png" is at place 3 and is stored as 4, because 0 means no type; an unknown type
    // gives -1 and goes to the block.
    const qsizetype known = Names::utiTable().indexOf(*uti);
    if (known >= 0 && known + 1 < utiApart) {
        m_uti = quint8(known + 1) | derived;
        return;
    }
    m_uti = utiApart | derived;
    apart().uti = *uti;
}

std::optional<QString> CameraFile::derivedAssetID() const
{
    const CameraItemPtr &folder = parentFolder();
    if (!folder || !folder->name() || m_nameAt == noName)
        return std::nullopt;
    const std::optional<QString> number = Names::numberOf(nameText());
    if (!number)
        return std::nullopt;
    return folder->nameText() % u'/' % *number;
}

QString CameraFile::assetText() const
{
    if (!(m_uti & assetDerived))
        return m_apart ? m_apart->assetID : QString();
    // The name matched the camera's numbered form when this was set, and
    // nothing it follows from changed since: the number is the ASCII digits
    // after "IMG_" and an edit's or an original's letter.
    const QStringView name = nameView();
    // "IMG_0001.HEIC" has a digit at 4, while "IMG_E0001.HEIC" has a letter there and starts at 5;
    // both give "0001".
    qsizetype at = std::min<qsizetype>(4, name.size());
    if (at < name.size() && (name[at] < u'0' || name[at] > u'9'))
        ++at;
    qsizetype end = at;
    while (end < name.size() && name[end] >= u'0' && name[end] <= u'9')
        ++end;
    return parentFolder()->nameText() % u'/' % name.sliced(at, end - at);
}

void CameraFile::setAssetText(const QString &id)
{
    // Comparing with an empty optional is false, so a file whose name or folder gives no
    // identifier falls through to stored text.
    if (!id.isNull() && id == derivedAssetID()) {
        m_uti |= assetDerived;
        if (m_apart) {
            m_apart->assetID = QString();
            releaseApartName();
        }
        return;
    }
    m_uti &= ~assetDerived;
    // Without a block the text already reads as null, so clearing it must not make one.
    if (!id.isNull() || m_apart) {
        apart().assetID = id;
        if (id.isNull())
            releaseApartName();
    }
}

std::optional<QString> CameraFile::originatingAssetID() const
{
    return m_flags & HasOriginatingAsset ? std::optional<QString>(assetText()) : std::nullopt;
}

std::optional<QString> CameraFile::groupUUID() const
{
    if (!(m_flags & HasGroup))
        return std::nullopt;
    return m_flags & GroupApart ? m_apart->groupUUID : assetText();
}

void CameraFile::setOriginatingAssetID(const std::optional<QString> &id)
{
    // Read first because the group may share the text that is about to be replaced. If both were
    // "A" and the asset becomes "B", the last call finds them different and stores "A" apart.
    const std::optional<QString> group = groupUUID();
    setFlag(HasOriginatingAsset, id.has_value());
    setAssetText(id.value_or(QString()));
    setGroupUUID(group);
}

void CameraFile::setGroupUUID(const std::optional<QString> &id)
{
    setFlag(HasGroup, id.has_value());
    if (m_apart)
        m_apart->groupUUID.clear();
    if (!id) {
        setFlag(GroupApart, false);
        return;
    }
    if (!(m_flags & HasOriginatingAsset)) {
        // The one text holds the group's identifier then.
        setAssetText(*id);
        setFlag(GroupApart, false);
        return;
    }
    const bool apartFromAsset = *id != assetText();
    setFlag(GroupApart, apartFromAsset);
    if (apartFromAsset)
        apart().groupUUID = *id;
}

const QList<CameraItemPtr> &CameraFile::sidecarFiles() const
{
    // The result is a reference, so files without a block need a list that outlives the call.
    static const QList<CameraItemPtr> none;
    return m_apart ? m_apart->sidecarFiles : none;
}

void CameraFile::setSidecarFiles(const QList<CameraItemPtr> &sidecars)
{
    if (!sidecars.isEmpty() || m_apart)
        apart().sidecarFiles = sidecars;
}

int CameraFile::width() const
{
    return m_flags & SizeApart ? m_apart->width : m_width;
}

int CameraFile::height() const
{
    return m_flags & SizeApart ? m_apart->height : m_height;
}

void CameraFile::setPixelSize(int width, int height)
{
    // One flag covers both sides: 70000 by 100 puts both numbers in the block and zeroes both
    // small fields. Negative sides go there too and come back unchanged.
    const bool narrow = width >= 0 && width <= narrowSide && height >= 0 && height <= narrowSide;
    setFlag(SizeApart, !narrow);
    m_width = narrow ? quint16(width) : 0;
    m_height = narrow ? quint16(height) : 0;
    if (!narrow) {
        apart().width = width;
        apart().height = height;
    }
}

} // namespace Qivo::Camera
