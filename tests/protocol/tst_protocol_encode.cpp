// Our serialization against protoc's own encoder: every message type of the schema, each field
// filled with a distinct value, must give exactly the bytes of `protoc --encode` for the same
// text. protoc reads the schema files themselves, so this also ties the build to proto/.
#include "kodata.pb.h"
#include "wire_support.h"

#include <QProcess>
#include <QTest>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

// Fills every field with a value no other field gets: negative numbers in every other integer,
// non-ASCII text, bytes with zeros, named and unnamed enumeration values, two elements per list
// and map (the second empty where that means something), sub-messages two levels deep and
// present-but-empty below that.
class Filler {
public:
    // depth is the nesting level of message. Sub-messages are filled only while depth is below 2,
    // so the top message and two levels beneath it hold values and the next level is present but
    // empty, which also ends the recursion for types that contain themselves.
    void fill(Message *message, int depth)
    {
        const Descriptor *type = message->GetDescriptor();
        const Reflection *reflection = message->GetReflection();
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor *field = type->field(i);
            if (field->is_map()) {
                // Each map gets two entries through its entry messages. Key and value are both set
                // with SetString, so this path handles only maps whose key and value are strings.
                for (int k = 0; k < 2; ++k) {
                    Message *entry = reflection->AddMessage(message, field);
                    const Descriptor *entryType = entry->GetDescriptor();
                    // One counter value per entry gives the two entries distinct keys, such as
                    // "k7" and "k8", so the second never replaces the first.
                    const int n = next();
                    entry->GetReflection()->SetString(
                        entry, entryType->map_key(), "k" + std::to_string(n));
                    entry->GetReflection()->SetString(
                        entry, entryType->map_value(), k == 0 ? "v·" + std::to_string(n) : "");
                }
            } else if (field->is_repeated()) {
                // The first element carries data and the second stays empty: an empty string, or a
                // message added without filling.
                addElement(message, field, depth, false);
                addElement(message, field, depth, true);
            } else {
                setValue(message, field, depth);
            }
        }
    }

private:
    // Pre-increment, so the first value handed out is 1 and no two fields of one Filler share a
    // number.
    int next() { return ++m_counter; }

    void setValue(Message *message, const FieldDescriptor *field, int depth)
    {
        const Reflection *r = message->GetReflection();
        const int n = next();
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            // Odd numbers go negative: n = 3 gives -3000 and n = 4 gives 4000, so both signs
            // occur.
            r->SetInt32(message, field, n % 2 ? -n * 1000 : n * 1000);
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            // Scaling by 10^10 pushes the value past 32 bits: n = 3 gives -30000000000.
            r->SetInt64(message, field, (n % 2 ? -1 : 1) * int64_t(n) * 10000000000LL);
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            r->SetBool(message, field, true);
            break;
        case FieldDescriptor::CPPTYPE_FLOAT:
            // n = 3 gives -0.75 and n = 4 gives 2.0. Multiples of 0.25 are exact binary fractions,
            // so the text form carries no rounding.
            r->SetFloat(message, field, (n % 2 ? -0.25f : 0.5f) * float(n));
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            // Bytes fields start with a NUL and a 0xFF byte, so escaping in the text form and
            // verbatim reading are both exercised.
            if (field->type() == FieldDescriptor::TYPE_BYTES)
                r->SetString(message, field, std::string("\0\xff", 2) + std::to_string(n));
            else
                r->SetString(message, field, field->name() + "·音" + std::to_string(n));
            break;
        case FieldDescriptor::CPPTYPE_ENUM:
            r->SetEnumValue(message, field, enumValue(field, n));
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            // MutableMessage makes the sub-message present even when it is left unfilled, so it is
            // still written as a tag with zero length.
            Message *sub = r->MutableMessage(message, field);
            if (depth < 2)
                fill(sub, depth + 1);
            break;
        }
        default:
            // QFAIL returns only from this helper; it marks the current row failed and names the
            // field that has no filler.
            QFAIL(qPrintable(QStringLiteral("no filler for field %1")
                                 .arg(QString::fromStdString(field->full_name()))));
        }
    }

    void addElement(Message *message, const FieldDescriptor *field, int depth, bool second)
    {
        const Reflection *r = message->GetReflection();
        const int n = next();
        switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
            r->AddString(message, field, second ? std::string() : "e·" + std::to_string(n));
            break;
        case FieldDescriptor::CPPTYPE_MESSAGE: {
            Message *element = r->AddMessage(message, field);
            // Only the first element is filled; the second is an added but empty message.
            if (!second && depth < 2)
                fill(element, depth + 1);
            break;
        }
        default:
            // The schema has no repeated scalar other than strings.
            QFAIL(qPrintable(QStringLiteral("unexpected repeated field %1")
                                 .arg(QString::fromStdString(field->full_name()))));
        }
    }

    // Every third enumeration field gets a number its enumeration does not name.
    static int enumValue(const FieldDescriptor *field, int n)
    {
        const google::protobuf::EnumDescriptor *type = field->enum_type();
        // Multiples of 3, and enumerations with fewer than two values, get 1000 + n.
        if (n % 3 == 0 || type->value_count() < 2)
            return 1000 + n;
        // Otherwise an index from 1 to value_count - 1 is chosen, never index 0. With four values
        // and n = 4, 1 + 4 % 3 picks value(2).
        return type->value(1 + n % (type->value_count() - 1))->number();
    }

    // Shared by all nested fill calls of one Filler, so numbers stay distinct across levels.
    int m_counter = 0;
};

// ok is true only when protoc exits normally with code 0. errors holds the start failure, the
// timeout text or protoc's standard error.
struct Encoded {
    bool ok = false;
    std::string bytes;
    QString errors;
};

Encoded protocEncode(const QString &typeName, const std::string &text)
{
    QProcess protoc;
    // The import root is the source tree's proto directory, so protoc compiles the schema files
    // themselves. typeName must be fully qualified. --deterministic_output orders map entries so
    // they can be compared with serializeDeterministic.
    protoc.start(QStringLiteral(KO_PROTOC),
        { QStringLiteral("-I"), qEnvironmentVariable("KO_SOURCE_DIR") + "/proto",
            "--encode=" + typeName, QStringLiteral("--deterministic_output"),
            QStringLiteral("kodata.proto") });
    Encoded result;
    if (!protoc.waitForStarted()) {
        result.errors = protoc.errorString();
        return result;
    }
    protoc.write(text.data(), qint64(text.size()));
    // Closing standard input gives protoc end of file. Without it protoc would keep waiting for
    // text until the 60-second timeout.
    protoc.closeWriteChannel();
    if (!protoc.waitForFinished(60000)) {
        protoc.kill();
        // After kill, waiting again lets the process end before the QProcess goes out of scope.
        protoc.waitForFinished();
        result.errors = QStringLiteral("protoc did not finish");
        return result;
    }
    result.bytes = protoc.readAllStandardOutput().toStdString();
    // Standard error is kept even on success, so a failing check can print it.
    result.errors = QString::fromLocal8Bit(protoc.readAllStandardError());
    result.ok = protoc.exitStatus() == QProcess::NormalExit && protoc.exitCode() == 0;
    return result;
}

void schemaMessages(const Descriptor *type, QStringList &names)
{
    // Types generated for map fields are skipped, together with anything nested in them.
    if (type->options().map_entry())
        return;
    names << QString::fromStdString(type->full_name());
    for (int i = 0; i < type->nested_type_count(); ++i)
        schemaMessages(type->nested_type(i), names);
}

} // namespace

class ProtocolEncodeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // protocEncode builds its import path from this variable, so every later test depends on
        // it.
        QVERIFY2(!qEnvironmentVariableIsEmpty("KO_SOURCE_DIR"), "KO_SOURCE_DIR is not set");
    }

    void menuRequest()
    {
        const char *text
            = R"(cmd: CMD_ANCHOR_GET_MENU anchor_menu { identity: "koanchor_tonecrate" })";
        // wire::fromText takes the short type name, while protocEncode needs the full one.
        const auto request = wire::fromText("KoRequest", text);
        QVERIFY(request);
        const Encoded reference = protocEncode("kodata.KoRequest", text);
        QVERIFY2(reference.ok, qPrintable(reference.errors));
        QCOMPARE(wire::hex(request->SerializeAsString()), wire::hex(reference.bytes));
        // 26 bytes: 3 for the command (08 DA 36), 2 for the tag E2 2B, 1 for the length 0x14 = 20,
        // and 20 for the identity field (0A 12 and 18 characters).
        QCOMPARE(reference.bytes.size(), size_t(26));
    }

    void everyMessage_data()
    {
        QTest::addColumn<QString>("type");
        const FileDescriptor *envelope = kodata::KoRequest::descriptor()->file();
        QStringList names;
        // f runs one past the direct imports, and that last pass takes the envelope's own file, so
        // its messages come last.
        for (int f = 0; f <= envelope->dependency_count(); ++f) {
            const FileDescriptor *file
                = f < envelope->dependency_count() ? envelope->dependency(f) : envelope;
            for (int i = 0; i < file->message_type_count(); ++i)
                schemaMessages(file->message_type(i), names);
        }
        for (const QString &name : qAsConst(names))
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyMessage()
    {
        QFETCH(QString, type);
        const auto message = wire::newMessage(type);
        QVERIFY(message);
        // Empty writes nothing, and nothing parses to empty.
        QVERIFY(message->SerializeAsString().empty());
        QVERIFY(message->ParseFromString(std::string()));

        Filler().fill(message.get(), 0);
        // Deterministic output gives map entries a fixed order, matching protoc's
        // --deterministic_output.
        const std::string ours = wire::serializeDeterministic(*message);

        std::string text;
        // protoc reads this text, so both encoders start from the same content.
        QVERIFY(google::protobuf::TextFormat::PrintToString(*message, &text));
        const Encoded reference = protocEncode(type, text);
        QVERIFY2(reference.ok, qPrintable(reference.errors));
        QCOMPARE(wire::hex(ours), wire::hex(reference.bytes));

        // And protoc's bytes parse back into the same message.
        const auto back = wire::newMessage(type);
        // Serializing what protoc's bytes parse to must give our bytes again, which catches a
        // field that either side drops or reads differently.
        QVERIFY(back->ParseFromString(reference.bytes));
        QCOMPARE(wire::hex(wire::serializeDeterministic(*back)), wire::hex(ours));
    }
};

QTEST_GUILESS_MAIN(ProtocolEncodeTest)
#include "tst_protocol_encode.moc"
