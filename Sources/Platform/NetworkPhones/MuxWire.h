// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <plist/plist.h>

#include <memory>
#include <optional>

// The multiplexing daemon's plist protocol: a 16-byte little-endian header
// (total length, version 1, message type 8, tag) before an XML plist.
// Replies carry the request's tag; events tag 0.
namespace Qivo::NetworkPhones::MuxWire {

inline constexpr quint32 headerBytes = 16;
inline constexpr quint32 plistVersion = 1;
inline constexpr quint32 plistMessage = 8;
// Far above any list or pair record; a peer that claims more is broken.
inline constexpr quint32 maxFrameBytes = 4 * 1024 * 1024;
inline constexpr int resultOk = 0;
inline constexpr int resultBadCommand = 1;
inline constexpr int resultBadDevice = 2;
inline constexpr int resultConnectionRefused = 3;

struct Frame
{
    quint32 version = plistVersion;
    quint32 type = plistMessage;
    quint32 tag = 0;
    QByteArray body;
};

struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Blocking reads and writes on a stream socket; false once the peer is gone,
// or for a frame whose length is below the header or above maxFrameBytes.
bool readFrame(int fd, Frame *frame);
// The next frame as it lies in the socket, left there: false when the peer
// is gone or the frame is not all there yet (or longer than peekFrameBytes).
// Blocks until the first bytes are.
inline constexpr quint32 peekFrameBytes = 4096;
bool peekFrame(int fd, Frame *frame);
bool writeFrame(int fd, const Frame &frame);
bool writeAll(int fd, const char *data, size_t size);

// The frame's plist when it is a dictionary; none otherwise, also when the
// property-list check does not find its bytes sound (malformed, too deep,
// too large, a text not UTF-8 or holding U+0000: Platform/Plist/PlistCheck.h;
// logged), and then *refused (when given) is true. A frame of another type
// is none without being refused.
Plist parseDictionary(const Frame &frame, bool *refused = nullptr);
// The dictionary as a frame; its body is empty when the list would not pass
// that check at the reader (logged), so nothing unreadable is sent.
Frame plistFrame(quint32 tag, plist_t dictionary);
QString stringItem(plist_t dictionary, const char *key);
std::optional<quint64> integerItem(plist_t dictionary, const char *key);
Frame resultFrame(quint32 tag, int number);
// A Result whose Number is resultOk.
bool isResultOk(const Frame &frame);

// The `NetworkAddress` of a network record: a BSD sockaddr (length byte,
// family 2 for IPv4 or 30 for IPv6, port, address, the scope of a link-local
// IPv6 address), which libimobiledevice turns back into a socket address.
QByteArray networkAddress(const QHostAddress &address, quint16 port);
// The instance name as a DNS-SD service name with "." and "\" escaped.
QString escapedServiceName(const QString &instanceName);
// A blocking TCP connection to a phone's port (IPv4, or IPv6 with its scope),
// given up after timeoutMs: the descriptor, or -1.
int connectTcp(const QHostAddress &address, quint16 port, int timeoutMs);

} // namespace Qivo::NetworkPhones::MuxWire
