// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's message database in the shapes the tests need.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace QivoTest {

// Today's schema; `withOptional` false drops the formatted body and the
// attachment flag, as older systems have it.
inline QStringList messageSchema(bool withOptional = true)
{
    return { QStringLiteral("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT)"),
        QStringLiteral("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER)"),
        QStringLiteral("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)"),
        withOptional ? QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER, is_from_me "
                                      "INTEGER, text TEXT, handle_id INTEGER, attributedBody BLOB, "
                                      "cache_has_attachments INTEGER)")
                     : QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER, is_from_me "
                                      "INTEGER, text TEXT, handle_id INTEGER)") };
}

// An archived attributed string around `text`, the way the phone writes
// it: the class name, a few bytes of its own, "+" and the length (one byte,
// or 0x81 and two bytes little-endian) and the UTF-8 text.
inline QByteArray attributedBody(const QByteArray &text)
{
    QByteArray body = QByteArray::fromHex("040b73747265616d747970656481e803840140848484124e5341747472696275746564"
                                          "537472696e67008484084e534f626a656374008592848484084e53537472696e67019484"
                                          "01");
    body += '+';
    if (text.size() < 0x80) {
        body += char(text.size());
    } else {
        body += char(0x81);
        body += char(text.size() & 0xFF);
        body += char(text.size() >> 8);
    }
    body += text;
    body += QByteArray::fromHex("8684026949010a92848484");
    return body;
}

inline QString blobLiteral(const QByteArray &bytes)
{
    return QStringLiteral("X'%1'").arg(QString::fromLatin1(bytes.toHex()));
}

} // namespace QivoTest
