// The compiled schema against the documented one: every file, import, message, field and
// enumeration value, in declaration order, as the generated descriptors hold them.
#include "kodata.pb.h"

#include <QFile>
#include <QPair>
#include <QTest>
#include <QVector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace {

// Message and enumeration fields report their full type name. Any other field reports protobuf's
// lowercase scalar name, such as string or int32.
QString typeOf(const FieldDescriptor *field)
{
    switch (field->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
        return QString::fromStdString(field->message_type()->full_name());
    case FieldDescriptor::TYPE_ENUM:
        return QString::fromStdString(field->enum_type()->full_name());
    default:
        return QString::fromLatin1(field->type_name());
    }
}

void describeMessage(const Descriptor *message, QStringList &out)
{
    // Strips the package and its dot: kodata.KoSceneConf.ConfEntry becomes KoSceneConf.ConfEntry,
    // so nested types keep their outer names.
    const QString relativeName
        = QString::fromStdString(message->full_name()).mid(message->file()->package().size() + 1);
    // Map entry types are listed too, marked map_entry.
    out << QStringLiteral("  message %1%2")
               .arg(relativeName,
                   message->options().map_entry() ? QStringLiteral(" map_entry") : QString());
    // Fields follow in declaration order. Each row gives number, name, repeated or singular, and
    // type, all separated by single spaces.
    for (int i = 0; i < message->field_count(); ++i) {
        const FieldDescriptor *field = message->field(i);
        out << QStringLiteral("    field %1 %2 %3 %4")
                   .arg(field->number())
                   .arg(QString::fromStdString(field->name()),
                       field->is_repeated() ? QStringLiteral("repeated")
                                            : QStringLiteral("singular"),
                       typeOf(field));
    }
    // Nested types follow the fields, recursively, with the same indentation as their parent.
    for (int i = 0; i < message->nested_type_count(); ++i)
        describeMessage(message->nested_type(i), out);
}

// A file in the table's form; the descriptors do not record where the enumerations stood among
// the messages, so they follow them.
void describeFile(const FileDescriptor *file, QStringList &out)
{
    // The syntax name is protobuf's own spelling, such as proto3.
    out << QStringLiteral("file %1 %2 %3")
               .arg(QString::fromStdString(file->name()),
                   QString::fromLatin1(FileDescriptor::SyntaxName(file->syntax())),
                   QString::fromStdString(file->package()));
    for (int i = 0; i < file->dependency_count(); ++i)
        out << QStringLiteral("  import %1")
                   .arg(QString::fromStdString(file->dependency(i)->name()));
    for (int i = 0; i < file->message_type_count(); ++i)
        describeMessage(file->message_type(i), out);
    for (int i = 0; i < file->enum_type_count(); ++i) {
        const EnumDescriptor *type = file->enum_type(i);
        out << QStringLiteral("  enum %1").arg(QString::fromStdString(type->name()));
        for (int v = 0; v < type->value_count(); ++v)
            out << QStringLiteral("    value %1 %2")
                       .arg(type->value(v)->number())
                       .arg(QString::fromStdString(type->value(v)->name()));
    }
}

// The table's rows, each with its line number in the file.
QVector<QPair<int, QString>> documentedSchema()
{
    QFile file(qEnvironmentVariable("KO_SOURCE_DIR") + "/tests/protocol/schema_shape.txt");
    // A missing or unreadable file gives an empty table, which the test reports as not found.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QVector<QPair<int, QString>> rows;
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Blank lines and lines whose first character is # are skipped. Kept lines are compared
        // untrimmed, so indentation must match exactly, and an indented # line counts as a row.
        if (!lines.at(i).trimmed().isEmpty() && !lines.at(i).startsWith('#'))
            rows.append({ i + 1, lines.at(i) });
    }
    return rows;
}

} // namespace

class ProtocolSchemaTest : public QObject {
    Q_OBJECT

private slots:
    void matchesDocumentedSchema()
    {
        const QVector<QPair<int, QString>> documented = documentedSchema();
        QVERIFY2(!documented.isEmpty(), "schema_shape.txt not found; is KO_SOURCE_DIR set?");

        // The envelope's file imports the seven others; they come first, in import order.
        const FileDescriptor *envelope = kodata::KoRequest::descriptor()->file();
        QStringList compiled;
        for (int i = 0; i < envelope->dependency_count(); ++i)
            describeFile(envelope->dependency(i), compiled);
        describeFile(envelope, compiled);

        // Rows are compared pairwise up to the shorter list. QVERIFY2 stops at the first mismatch
        // and names its line in the table.
        for (int i = 0; i < std::min(documented.size(), compiled.size()); ++i) {
            const QString where
                = QStringLiteral("schema_shape.txt line %1").arg(documented.at(i).first);
            QVERIFY2(compiled.at(i) == documented.at(i).second,
                qPrintable(
                    QStringLiteral("%1 says \"%2\", the compiled schema \"%3\"")
                        .arg(where, documented.at(i).second.trimmed(), compiled.at(i).trimmed())));
        }
        // Only when every shared row matches does this count check report rows missing from one
        // side.
        QCOMPARE(compiled.size(), documented.size());
    }

    // The registered descriptor of the effect library is 4150 bytes long: a check on
    // the whole file, names included, beyond what the table lists.
    void effectLibraryDescriptorSize()
    {
        // Looked up in the pool that holds the generated descriptors, by the file name as it is
        // imported.
        const FileDescriptor *file
            = kodata::KoRequest::descriptor()->file()->pool()->FindFileByName(
                "koeffectserver.proto");
        QVERIFY(file);
        google::protobuf::FileDescriptorProto proto;
        // CopyTo rebuilds the whole descriptor proto, names and options included, so any change to
        // the file alters the serialized size.
        file->CopyTo(&proto);
        QCOMPARE(proto.ByteSizeLong(), size_t(4150));
    }
};

QTEST_GUILESS_MAIN(ProtocolSchemaTest)
#include "tst_protocol_schema.moc"
