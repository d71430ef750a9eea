// Small helpers for the protocol tests: messages by type name, text form, hex bytes and the
// protobuf runtime's log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <google/protobuf/message.h>

#include <memory>
#include <string>

namespace wire {

// A new, empty message of the given type ("KoRequest" or "kodata.KoRequest").
std::unique_ptr<google::protobuf::Message> newMessage(const QString &typeName);

// A message of the given type filled from protobuf text format; null when the text is bad.
std::unique_ptr<google::protobuf::Message> fromText(const QString &typeName, const QString &text);

// Serialized with map entries in key order, so that the bytes do not depend on hashing.
std::string serializeDeterministic(const google::protobuf::Message &message);

// "08 DA 36" from bytes, upper case and spaced.
QString hex(const std::string &bytes);
// Normalises a hand-written hex string ("08da 36") to the form that hex() gives.
QString hex(const QString &hexText);
std::string bytesFromHex(const QString &hexText);
// The hex bytes of an ASCII text, for expected values that carry readable strings.
QString ascii(const char *text);

// Collects what the protobuf runtime logs (invalid UTF-8 reports among it) while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    void clear();

private:
    google::protobuf::LogHandler *m_previous;
};

} // namespace wire
