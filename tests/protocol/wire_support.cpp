/*
 * Builds protobuf messages by type name from the generated descriptor pool, fills them from text
 * format, serializes them with a fixed map order, and turns bytes into spaced upper-case hex and
 * back. LogCapture swaps in a log handler that appends each runtime message to one process-wide
 * list, and restores the previous handler when it ends.
 */
#include "wire_support.h"

#include "kodata.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

namespace wire {

namespace {

QStringList &capturedLines()
{
    // Created on first use and shared by every LogCapture.
    static QStringList lines;
    return lines;
}

// Only the message text is kept; level, file and line are dropped.
void captureLog(google::protobuf::LogLevel, const char *, int, const std::string &message)
{
    capturedLines().append(QString::fromStdString(message));
}

} // namespace

std::unique_ptr<google::protobuf::Message> newMessage(const QString &typeName)
{
    // Naming the envelope links the generated code, whose registration fills the pool.
    const google::protobuf::DescriptorPool *pool = kodata::KoRequest::descriptor()->file()->pool();
    // "KoRequest" becomes "kodata.KoRequest"; a name with a dot is looked up as given.
    const QString fullName
        = typeName.contains('.') ? typeName : QStringLiteral("kodata.") + typeName;
    const google::protobuf::Descriptor *type = pool->FindMessageTypeByName(fullName.toStdString());
    if (!type)
        return nullptr;
    const google::protobuf::Message *prototype
        = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    // The prototype stays with the factory; New() gives the caller an empty message it owns.
    return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

std::unique_ptr<google::protobuf::Message> fromText(const QString &typeName, const QString &text)
{
    std::unique_ptr<google::protobuf::Message> message = newMessage(typeName);
    // Null both for an unknown type and for text that does not parse.
    if (!message
        || !google::protobuf::TextFormat::ParseFromString(text.toStdString(), message.get()))
        return nullptr;
    return message;
}

std::string serializeDeterministic(const google::protobuf::Message &message)
{
    std::string bytes;
    {
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        message.SerializeToCodedStream(&coded);
    }
    return bytes;
}

QString hex(const std::string &bytes)
{
    // toHex(' ') gives "08 da 36"; toUpper makes it "08 DA 36".
    return QString::fromLatin1(
        QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())).toHex(' ').toUpper());
}

QString hex(const QString &hexText)
{
    return hex(bytesFromHex(hexText));
}

std::string bytesFromHex(const QString &hexText)
{
    // fromHex skips the spaces between the bytes.
    return QByteArray::fromHex(hexText.toLatin1()).toStdString();
}

QString ascii(const char *text)
{
    return hex(std::string(text));
}

LogCapture::LogCapture()
    : m_previous(google::protobuf::SetLogHandler(&captureLog))
{
    // Lines left from an earlier capture are dropped.
    capturedLines().clear();
}

LogCapture::~LogCapture()
{
    google::protobuf::SetLogHandler(m_previous);
    capturedLines().clear();
}

QStringList LogCapture::lines() const
{
    return capturedLines();
}

void LogCapture::clear()
{
    capturedLines().clear();
}

} // namespace wire
