#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace Qivo {

// The kinds of content that can be sent to a nearby device.
enum class ShareType { Image, Movie };

// One dragged item as its source offers it: as a file URL, or as content of
// a type that is delivered as a temporary file. Loads answer on any thread.
class ItemProvider
{
public:
    virtual ~ItemProvider() = default;
    virtual bool hasFileURL() const = 0;
    virtual bool conformsTo(ShareType type) const = 0;
    // The file-URL item as delivered (a URL, bytes or a string; invalid
    // when the load failed).
    virtual void loadFileURLItem(std::function<void(const QVariant &item)> done) = 0;
    // A temporary file holding the content, valid only until `done`
    // returns; empty when the load failed.
    virtual void loadFileRepresentation(ShareType type, std::function<void(const QString &path)> done) = 0;
};

using ItemProviders = QList<std::shared_ptr<ItemProvider>>;

} // namespace Qivo
