// The wire form of every schema file, one table per file: text form to bytes, bytes to
// content and back, bytes that must not parse, and merges. Expected bytes are written out by
// hand; they are the protocol, not whatever the runtime happens to produce.
#include "kodata.pb.h"
#include "wire_support.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Selects which check a row runs. The value is stored in the table as int and switched on in
// checkRow.
enum Kind { Encodes, Decodes, Rejects, Merges };

// Ten bytes: the varint of -1 in any integer or enumeration field.
const QString minusOne = QStringLiteral("FF FF FF FF FF FF FF FF FF 01");

// Every _data function calls this first. The four row helpers stream all eight values in this
// column order, so adding or moving a column means changing every helper.
void addColumns()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text"); // text form to build from (Encodes; Merges: target)
    QTest::addColumn<QString>("source"); // Merges: the message merged into the target
    QTest::addColumn<QString>("bytes"); // Encodes: expected bytes; Decodes, Rejects: input
    QTest::addColumn<QString>("content"); // Decodes, Merges: the result in short text form
    QTest::addColumn<QString>("rewire"); // Decodes: the bytes written again
    QTest::addColumn<QString>("utf8Field"); // the string field reported as invalid UTF-8
}

// The message built from text serializes to these bytes, and the bytes parse back to it (or,
// when utf8Field names a string holding invalid UTF-8, are written anyway and then refused).
void encodes(const char *name, const char *type, const QString &text, const QString &bytes,
    const char *utf8Field = "")
{
    // Columns the row does not use get empty strings. An empty utf8Field means no log line is
    // expected.
    QTest::newRow(name) << int(Encodes) << type << text << QString() << bytes << QString()
                        << QString() << utf8Field;
}

// The bytes parse to this content and are written again as rewire (by default unchanged).
void decodes(const char *name, const char *type, const QString &bytes, const QString &content,
    const QString &rewire)
{
    QTest::newRow(name) << int(Decodes) << type << QString() << QString() << bytes << content
                        << rewire << QString();
}

void decodes(const char *name, const char *type, const QString &bytes, const QString &content)
{
    // The bytes serve as rewire too, for rows whose bytes are already in the order the runtime
    // writes.
    decodes(name, type, bytes, content, bytes);
}

// The bytes fail to parse as a whole; an invalid UTF-8 string is reported by its full name.
void rejects(const char *name, const char *type, const QString &bytes, const char *utf8Field = "")
{
    QTest::newRow(name) << int(Rejects) << type << QString() << QString() << bytes << QString()
                        << QString() << utf8Field;
}

void merges(const char *name, const char *type, const QString &target, const QString &source,
    const QString &content)
{
    // text holds the target, source holds the message merged in, and content the expected result.
    QTest::newRow(name) << int(Merges) << type << target << source << QString() << content
                        << QString() << QString();
}

// The fields the runtime reported as invalid UTF-8 in the given mode; any other log line is
// returned whole so that it shows up as a difference.
QStringList utf8Reports(const QStringList &lines, const QString &mode)
{
    // Captures the field's full name and the mode word. For a line like "String field
    // 'kodata.KoRequest.oem_id' contains invalid UTF-8 data when parsing …", mode parsing yields
    // kodata.KoRequest.oem_id.
    static const QRegularExpression report(
        QStringLiteral("^String field '([^']+)' contains invalid UTF-8 data when (\\w+) "));
    QStringList reported;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = report.match(line);
        // A report in the other mode is kept as the whole line, so it also shows as a difference.
        reported << (match.hasMatch() && match.captured(2) == mode ? match.captured(1) : line);
    }
    return reported;
}

QStringList expectedReports(const QString &utf8Field)
{
    // An empty name expects no log lines at all, so any output fails the row.
    return utf8Field.isEmpty() ? QStringList() : QStringList(utf8Field);
}

QString shortText(const google::protobuf::Message &message)
{
    // The one-line debug form shows unknown fields by number, as in 999: "a", so rows can state
    // them.
    return QString::fromStdString(message.ShortDebugString());
}

} // namespace

class ProtocolWireTest : public QObject {
    Q_OBJECT

private:
    // Not a slot, so QTest reaches it only through the per-file slots. Each of those fetches the
    // current row of its own _data table.
    void checkRow();

private slots:
    void kodata_data();
    void kodata() { checkRow(); }
    void koanchor_data();
    void koanchor() { checkRow(); }
    void kotonal_data();
    void kotonal() { checkRow(); }
    void koeffectserver_data();
    void koeffectserver() { checkRow(); }
    void komediaserver_data();
    void komediaserver() { checkRow(); }
    void kouserserver_data();
    void kouserserver() { checkRow(); }
    void koversion_data();
    void koversion() { checkRow(); }
    void kooem_data();
    void kooem() { checkRow(); }

    void client_request_and_reply();
    void map_entry_failing_utf8_is_not_kept_data();
    void map_entry_failing_utf8_is_not_kept();
    void self_copy_swap_and_clear();
};

void ProtocolWireTest::checkRow()
{
    QFETCH(int, kind);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(QString, source);
    QFETCH(QString, bytes);
    QFETCH(QString, content);
    QFETCH(QString, rewire);
    QFETCH(QString, utf8Field);

    // Declared before any parsing or serializing, so every log line of the row is in lines() when
    // the report checks read it.
    wire::LogCapture log;
    switch (kind) {
    case Encodes: {
        // Built from text, so the expected bytes are checked against content that was not derived
        // from them.
        const auto message = wire::fromText(type, text);
        QVERIFY2(message, "the row's text form does not parse");
        // Known fields are written by field number, whatever the text order. Deterministic mode
        // also fixes the order of map entries.
        QCOMPARE(wire::hex(wire::serializeDeterministic(*message)), wire::hex(bytes));
        // A string with invalid UTF-8 is still written; the only trace is the serializing report.
        QCOMPARE(utf8Reports(log.lines(), "serializing"), expectedReports(utf8Field));

        // Cleared so the parsing reports below are not mixed with the serializing one.
        log.clear();
        const auto back = wire::newMessage(type);
        const bool parsed = back->ParseFromString(wire::bytesFromHex(bytes));
        if (utf8Field.isEmpty()) {
            QVERIFY(parsed);
            QCOMPARE(shortText(*back), shortText(*message));
        } else {
            // The same bytes must be refused on reading, with a parsing report for the same field.
            QVERIFY(!parsed);
            QCOMPARE(utf8Reports(log.lines(), "parsing"), expectedReports(utf8Field));
        }
        break;
    }
    case Decodes: {
        const auto message = wire::newMessage(type);
        QVERIFY2(message, "unknown message type");
        QVERIFY(message->ParseFromString(wire::bytesFromHex(bytes)));
        QCOMPARE(shortText(*message), content);
        // rewire shows how the runtime writes back: known fields by number, then unknown fields in
        // the order they arrived.
        QCOMPARE(wire::hex(wire::serializeDeterministic(*message)), wire::hex(rewire));
        QCOMPARE(log.lines(), QStringList());
        break;
    }
    case Rejects: {
        const auto message = wire::newMessage(type);
        QVERIFY2(message, "unknown message type");
        // Malformed bytes and bad UTF-8 both fail the parse. Rows of the first kind have an empty
        // utf8Field, so they must log nothing.
        QVERIFY(!message->ParseFromString(wire::bytesFromHex(bytes)));
        QCOMPARE(utf8Reports(log.lines(), "parsing"), expectedReports(utf8Field));
        break;
    }
    case Merges: {
        const auto target = wire::fromText(type, text);
        const auto from = wire::fromText(type, source);
        QVERIFY2(target && from, "the row's text form does not parse");
        // As the merge rows show, a singular scalar is replaced only when the source holds a
        // non-default value. Lists are appended, sub-messages are merged field by field, and maps
        // are merged by key.
        target->MergeFrom(*from);
        QCOMPARE(shortText(*target), content);
        break;
    }
    }
}

void ProtocolWireTest::kodata_data()
{
    addColumns();
    // wire::ascii gives the hex of a text, so it can be spliced into byte strings.
    const QString menu = wire::ascii("koanchor_tonecrate");
    const QString phone = wire::ascii("13800138000");

    // Requests as the two programs send them.
    encodes("menu request 7002", "KoRequest",
        R"(cmd: CMD_ANCHOR_GET_MENU anchor_menu { identity: "koanchor_tonecrate" })",
        "08 DA 36 E2 2B 14 0A 12 " + menu);
    // Text order does not matter. cmd (tag 08, field 1) is written before anchor_menu, whose tag
    // E2 2B is 700 × 8 + 2, and DA 36 is 0x5A + 0x36 × 128 = 7002, so the bytes equal the row
    // above.
    encodes("payload set before the command", "KoRequest",
        R"(anchor_menu { identity: "koanchor_tonecrate" } cmd: CMD_ANCHOR_GET_MENU)",
        "08 DA 36 E2 2B 14 0A 12 " + menu);
    // A present but empty payload still writes its tag and a zero length.
    encodes("present but empty payload", "KoRequest", "cmd: CMD_ANCHOR_GET_MENU anchor_menu { }",
        "08 DA 36 E2 2B 00");
    // Both payloads are kept. tonal (tag C2 25 = 600 × 8 + 2) is written before anchor_menu
    // because its number is lower.
    encodes("two payloads at once", "KoRequest",
        "anchor_menu { } cmd: CMD_ANCHOR_GET_MENU tonal { }", "08 DA 36 C2 25 00 E2 2B 00");
    encodes("phone code request 6101", "KoRequest",
        R"(cmd: CMD_TN_GET_USER_LOGIN_PHONE_CODE tn_user { user_phone: "13800138000" })",
        "08 D5 2F CA 25 0D 1A 0B " + phone);
    // user_valid_code's tag AA 06 is 101 × 8 + 2, so it follows user_phone (tag 1A, field 3). The
    // payload length 0x14 = 20 is 13 + 7.
    encodes("login request 6100", "KoRequest",
        R"(cmd: CMD_TN_USER_LOGIN tn_user { user_valid_code: "1234" user_phone: "13800138000" })",
        "08 D4 2F CA 25 14 1A 0B " + phone + " AA 06 04 31 32 33 34");
    // Tags 1A, 22 and 32 are fields 3, 4 and 6. The length 0x11 = 17 is 3 + 3 + 11.
    encodes("key search 6003", "KoRequest",
        R"(cmd: CMD_TN_GET tonal { music_name: "a" music_author: "b" music_process: "KuGou.exe" })",
        "08 F3 2E C2 25 11 1A 01 61 22 01 62 32 09 " + wire::ascii("KuGou.exe"));
    encodes("notices 6008 without payload", "KoRequest", "cmd: CMD_TN_GET_NOTICE_MSG", "08 F8 2E");
    encodes("login check 6102 without payload", "KoRequest", "cmd: CMD_TN_USER_LOGIN_VALID",
        "08 D6 2F");
    // An unnamed command number is kept and written: 0x1F + 0x0D × 128 + 6 × 16384 = 99999.
    encodes("command the enumeration does not name", "KoRequest", "cmd: 99999", "08 9F 8D 06");
    // 0xC0 never occurs in valid UTF-8, so this field gets a serializing report, yet its byte is
    // written.
    encodes("invalid UTF-8 written anyway", "KoRequest", R"(oem_id: "\300")", "1A 01 C0",
        "kodata.KoRequest.oem_id");

    // Replies.
    encodes("client's own network-error reply", "KoRespond",
        R"(err: EFFECT_ERR_CLIENT_CONNECT_ERROR errMsg: "x")", "10 A9 46 1A 01 78");
    // Each repeated element carries its own tag CA 25, and the empty second notice is written as
    // CA 25 00.
    encodes("notices reply", "KoRespond",
        R"(cmd: CMD_TN_GET_NOTICE_MSG err: ERROR_OK tonal_notices { msg: "a" } tonal_notices { })",
        "08 F8 2E 10 01 CA 25 03 22 01 61 CA 25 00");
    // A negative int32 takes ten bytes, so the outer length 0x0F = 15 is 2 + 2 + 1 + 10.
    encodes("top list", "KoRespond",
        "topList { newTopListArray { } topUserListArray { } topListMaxCount: -1 }",
        "A2 06 0F 0A 00 1A 00 20 " + minusOne);
    // Zero bytes parse to an empty reply that writes nothing.
    decodes("zero bytes", "KoRespond", "", "");
    decodes("result only", "KoRespond", "10 01", "err: ERROR_OK");
    decodes("numbers the enumerations do not name", "KoRespond", "08 04 10 0C", "cmd: 4 err: 12");
    // The unknown field 999 (tag BA 3E = 999 × 8 + 2) is kept, but it is written after the known
    // fields, which go by number.
    decodes("unknown field written after field 700", "KoRespond", "BA 3E 01 61 E2 2B 00 10 01",
        R"(err: ERROR_OK anchor_menu { } 999: "a")", "10 01 E2 2B 00 BA 3E 01 61");
    // A length-delimited field 1 does not fit the command's varint, so it goes to the unknown
    // fields and is written back unchanged.
    decodes("command with another wire type kept aside", "KoRespond", "0A 01 61", R"(1: "a")");
    decodes("two payloads in one reply", "KoRespond", "E2 2B 00 C2 25 00",
        "tonal_resp { } anchor_menu { }", "C2 25 00 E2 2B 00");
    // A sub-message given twice is merged into one and written with the combined length 3 + 2 = 5.
    decodes("payload given twice is merged", "KoRespond", "C2 25 03 0A 01 61 C2 25 02 20 03",
        R"(tonal_resp { music_name: "a" tonal_count: 3 })", "C2 25 05 0A 01 61 20 03");
    // When a singular scalar is given twice, only the last value is kept and written.
    decodes("last command wins", "KoRespond", "08 DA 36 08 D5 2F",
        "cmd: CMD_TN_GET_USER_LOGIN_PHONE_CODE", "08 D5 2F");
    // The report names the field with its package and message.
    rejects("error text not UTF-8", "KoRespond", "1A 01 C0", "kodata.KoRespond.errMsg");
    rejects("search answer not UTF-8", "KoRespond", "C2 25 03 0A 01 C0",
        "kodata.KoMusicKeynoteSearchResp.music_name");
    rejects(
        "notice not UTF-8", "KoRespond", "CA 25 03 2A 01 C0", "kodata.KoTonalNoticeMsg.img_url");
    rejects(
        "request string not UTF-8", "KoRequest", "12 01 C0", "kodata.KoRequest.hardware_version");
    // The length says 5, but only one byte follows.
    rejects("length past the end", "KoRespond", "1A 05 61");
    // The sub-message claims 5 bytes where only 3 remain, although the inner field itself is
    // complete.
    rejects("sub-message past the end", "KoRespond", "E2 2B 05 0A 01 61");
    // The last byte has its continuation bit set, with nothing after it.
    rejects("cut varint", "KoRespond", "08 DA");
}

void ProtocolWireTest::koanchor_data()
{
    addColumns();
    encodes("menu request", "KoAnchorEffectMenu", R"(identity: "koanchor_tonecrate")",
        "0A 12 " + wire::ascii("koanchor_tonecrate"));
    encodes("empty menu", "KoAnchorEffectMenu", "", "");
    // Lengths nest: the effect is 9 bytes (three 3-byte strings), and the class is 3 + 2 + 9 = 14
    // (0x0E).
    encodes("menu reply", "KoAnchorEffectMenu",
        R"(identity: "x" classes { name: "A" effects { name: "n" md5: "m" class_name: "A" } })",
        "0A 01 78 12 0E 0A 01 41 12 09 0A 01 6E 12 01 6D 1A 01 41");
    encodes("effect set backwards", "KoAnchorEffect", R"(class_name: "A" md5: "m" name: "n")",
        "0A 01 6E 12 01 6D 1A 01 41");
    // classes and effects both use tag 12, each in its own message. The first class holds one
    // empty effect (12 00) and is 2 bytes long; the second class is empty.
    encodes("empty class and effect kept", "KoAnchorEffectMenu",
        "classes { effects { } } classes { }", "12 02 12 00 12 00");
    decodes("zero bytes", "KoAnchorEffectMenu", "", "");
    // Fields are accepted in any order and written back by field number.
    decodes("fields in any order", "KoAnchorEffect", "1A 01 41 0A 01 6E",
        R"(name: "n" class_name: "A")", "0A 01 6E 1A 01 41");
    decodes("unknown field written after the known", "KoAnchorEffect", "20 05 0A 01 6E",
        R"(name: "n" 4: 5)", "0A 01 6E 20 05");
    rejects("identity not UTF-8", "KoAnchorEffectMenu", "0A 01 C0",
        "kodata.KoAnchorEffectMenu.identity");
    rejects("digest not UTF-8", "KoAnchorEffectMenu", "12 05 12 03 12 01 C0",
        "kodata.KoAnchorEffect.md5");
    // The report names the innermost field, three messages down.
    rejects("class name not UTF-8 inside a reply", "KoRespond", "E2 2B 05 12 03 0A 01 C0",
        "kodata.KoAnchorEffectClass.name");
}

void ProtocolWireTest::kotonal_data()
{
    addColumns();
    const QString phone = wire::ascii("13800138000");
    encodes("phone only", "KoTonalUser", R"(user_phone: "13800138000")", "1A 0B " + phone);
    encodes("code after the phone", "KoTonalUser",
        R"(user_valid_code: "1234" user_phone: "13800138000")",
        "1A 0B " + phone + " AA 06 04 31 32 33 34");
    // In int32, -1 is sign-extended to the ten bytes of minusOne.
    encodes("negative song id", "KoMusicKeynote", "id: -1", "08 " + minusOne);
    encodes("negative notice numbers", "KoTonalNoticeMsg", "id: -1 msg_show: -1",
        "08 " + minusOne + " 40 " + minusOne);
    // The empty middle element keeps its place in the list, written as 12 00.
    encodes("search answer in order", "KoMusicKeynoteSearchResp",
        R"(music_name: "s" tonals { music_keynote: "C" } tonals { } tonals { music_keynote: "D" } music_process: "p" tonal_count: 3)",
        "0A 01 73 12 03 2A 01 43 12 00 12 03 2A 01 44 1A 01 70 20 03");
    decodes("negative id read back", "KoMusicKeynote", "08 " + minusOne, "id: -1");
    // A five-byte varint is accepted for int32, and its low 32 bits read as -1. It is written back
    // sign-extended to ten bytes.
    decodes("int32 keeps the low 32 bits", "KoTonalNoticeMsg", "40 FF FF FF FF 0F", "msg_show: -1",
        "40 " + minusOne);
    // id is a varint field, so a length-delimited field 1 is kept as unknown.
    decodes("id with another wire type kept aside", "KoTonalNoticeMsg", "0A 01 61", R"(1: "a")");
    rejects("code not UTF-8", "KoTonalUser", "AA 06 01 C0", "kodata.KoTonalUser.user_valid_code");
    rejects("title not UTF-8 inside a request", "KoRequest", "C2 25 03 1A 01 C0",
        "kodata.KoMusicKeynote.music_name");
}

void ProtocolWireTest::koeffectserver_data()
{
    addColumns();
    // Tag 1D is field 3 with wire type 5, a fixed 32-bit value. 0.5 is 0x3F000000, written
    // little-endian as 00 00 00 3F.
    encodes("parameter index and value", "EffectParameterConfDef", "index: 1 param_value: 0.5",
        "08 01 1D 00 00 00 3F");
    // protobuf 3.21 tests a float's bits, not its value: -0.0 is written (and merged, below),
    // where older runtimes left it out. The runtime's behaviour stands.
    encodes("negative zero written", "EffectParameterConfDef", "param_value: -0", "1D 00 00 00 80");
    // The NaN is written with the bits 0x7FC00000, in little-endian order.
    encodes("NaN written", "EffectParameterConfDef", "param_value: nan", "1D 00 00 C0 7F");
    merges("negative zero merged", "EffectParameterConfDef", "param_value: 0.5", "param_value: -0",
        "param_value: -0");
    merges("NaN merged", "EffectParameterConfDef", "param_value: 0.5", "param_value: nan",
        "param_value: nan");
    encodes(
        "plug-in index and bypass", "EffectPluginConfDef", "index: 2 bypass: true", "08 02 38 01");
    decodes("undeclared field 3 kept", "EffectPluginConfDef", "18 07 08 02", "index: 2 3: 7",
        "08 02 18 07");
    // chunk is a bytes field, so 0xFF and 0x00 pass without any UTF-8 check.
    encodes("chunk is bytes, never checked", "EffectPluginConfDef", R"(chunk: "\377\000\376")",
        "5A 03 FF 00 FE");
    // The same three bytes under tag 22, a string field, fail the check.
    rejects("the same bytes as class name", "EffectPluginConfDef", "22 03 FF 00 FE",
        "kodata.EffectPluginConfDef.class_name");
    encodes("present empty program", "EffectPluginConfDef", "programs { }", "42 00");
    // -6 in int32 is sign-extended to ten bytes, FA first.
    encodes("negative gain", "EffectPluginConfDef", "input_gain: -6",
        "28 FA FF FF FF FF FF FF FF FF 01");
    encodes("move with a list", "KoResourceOrderMoveDef",
        R"(move_type: MOVE_TYPE_DOWN choose_resouce_id_list: "a" choose_resouce_id_list: "")",
        "08 03 22 01 61 22 00");
    decodes("unnamed move type", "KoResourceOrderMoveDef", "08 09", "move_type: 9");
    encodes("two plug-ins", "EffectConfDef", "plugin_config { } plugin_config { index: 1 }",
        "0A 00 0A 02 08 01");
    encodes("tag type with an empty tag", "EffectTagTypeDef", "tag_list { } child_effect_count: 2",
        "1A 00 20 02");
    // The tag 82 01 needs two bytes because 16 × 8 + 2 = 130 exceeds 127.
    encodes("empty configuration, two-byte tag", "EffectItemDataInfoDef", "effect_config { }",
        "82 01 00");
    encodes("unnamed channel", "EffectItemDataInfoDef", "effect_channel: 7", "A0 01 07");
    // Both enumerations are at their zero values, so nothing is written.
    encodes("enumerations at zero", "EffectDataInfoDef",
        "effect_channel: EFFECT_CHANNEL_MIC effect_sex: VST_EFFECT_SEX_DEF_MAN_AND_WOMAN", "");
    encodes("page 2", "EffectQueryRequestDef", "effect_page_id: 2", "08 02");
    encodes("page -1", "EffectQueryRequestDef", "effect_page_id: -1", "08 " + minusOne);
    // An empty list element is written, unlike an empty singular string.
    encodes("id list with an empty text", "EffectPublicSettingDef",
        R"(effectIdArray: "" effectIdArray: "x")", "1A 00 1A 01 78");
    encodes("invalid list element written anyway", "EffectCopyDef",
        R"(effectIdList: "a" effectIdList: "\300")", "2A 01 61 2A 01 C0",
        "kodata.EffectCopyDef.effectIdList");
    encodes("loved", "UserLoveEffectDef", "is_loved: true", "18 01");
    // Any non-zero varint reads as true, and true is written back as 01.
    decodes("any non-zero bool is true", "UserLoveEffectDef", "18 02", "is_loved: true", "18 01");
    rejects("parameter name deep inside a request", "KoRequest",
        "32 0B 22 09 0A 07 42 05 1A 03 12 01 C0", "kodata.EffectParameterConfDef.name");
    // Here the 0xC0 sits in the bytes field chunk, so the parse succeeds and the content shows it
    // escaped.
    decodes("chunk deep inside a request", "KoRequest", "9A 01 07 12 05 0A 03 5A 01 C0",
        R"(effect_conf_update { effect_config { plugin_config { chunk: "\300" } } })");
    // Merging a present but empty sub-message makes it present in the target.
    merges("empty configuration made present", "EffectUpdateConfRequestDef", "",
        "effect_config { }", "effect_config { }");
    // The source's unset page number (zero) leaves 3 in place, and its list element is appended
    // after the target's.
    merges("page appended, zero page number not taken", "EffectQueryRespondDef",
        R"(effect_page_id: 3 effect_list { effect_id: "a" })", R"(effect_list { effect_id: "b" })",
        R"(effect_page_id: 3 effect_list { effect_id: "a" } effect_list { effect_id: "b" })");
}

void ProtocolWireTest::komediaserver_data()
{
    addColumns();
    encodes("thumbs-up with id", "KoAudioThrumbDef", R"(thrumb: true audioId: "a1")",
        "08 01 12 02 61 31");
    // false is the default and is left out; only audioId is written.
    encodes("false left out", "KoAudioThrumbDef", R"(thrumb: false audioId: "a1")", "12 02 61 31");
    // loginUserThrumb's tag 88 01 is 17 × 8, past one byte, while userThrumb's tag 70 is 14 × 8.
    encodes(
        "bool behind a two-byte tag", "KoUserAudioMediaDef", "loginUserThrumb: true", "88 01 01");
    encodes("bool behind a one-byte tag", "KoUserAudioMediaDef", "userThrumb: true", "70 01");
    decodes("unnamed audit status", "KoUserAudioMediaDef", "A0 01 07", "auditStatus: 7");
    encodes("negative offset", "KoThrumAudioUserListDef", "userOffset: -1", "10 " + minusOne);
    encodes(
        "negative audit number", "KoUserAudioMediaDef", "auditStatusInt: -1", "A8 01 " + minusOne);
    decodes(
        "bool 2 written back as 1", "KoUserAudioMediaDef", "70 02", "userThrumb: true", "70 01");
    encodes("empty user in a list", "KoThrumAudioUserListDef", "userList { }", "22 00");
    encodes("empty user in a media item", "KoUserAudioMediaDef", "userList { }", "7A 00");
    rejects("prefix not UTF-8", "KoAnchorMediaListDef", "12 01 C0",
        "kodata.KoAnchorMediaListDef.common_prefixs");
    rejects("prefix not UTF-8 inside a reply", "KoRespond", "CA 01 03 12 01 C0",
        "kodata.KoAnchorMediaListDef.common_prefixs");
    // Length-delimited data does not match field 6's declaration, so it is kept aside as unknown.
    decodes("size as length-delimited data kept aside", "KoAnchorAudioMediaDef", "32 01 61",
        R"(6: "a")");
    encodes("top list window", "KoAudioTopListRequest", "startIndex: 0 topSize: 20", "10 14");
    // Both values are zero, so nothing is written.
    encodes("empty top list window", "KoAudioTopListRequest", "startIndex: 0 topSize: 0", "");
    encodes("search page -1", "KoAudioSearch", "pageIndex: -1", "08 " + minusOne);
    // An empty audio_name is the default and is left out.
    encodes("exists", "KoUserAudioMediaExistRespondDef", R"(exist: true audio_name: "")", "08 01");
    decodes("exists from 2", "KoUserAudioMediaExistRespondDef", "08 02", "exist: true", "08 01");
    encodes("text list", "KoAlbumAddAudio", R"(audioList: "" audioList: "x")", "12 00 12 01 78");
    // audioList (tag 4A, field 9) goes before albumDefault (tag 52, field 10), against the text
    // order.
    encodes("records before album default", "KoAudioAlbum", R"(albumDefault: "1" audioList { })",
        "4A 00 52 01 31");
    // Field 10 is a string, so a varint 10 goes to the unknown fields and is written after
    // albumId.
    decodes("album default as a varint kept aside", "KoAudioAlbum", "50 05 0A 01 61",
        R"(albumId: "a" 10: 5)", "0A 01 61 50 05");
    encodes("audit status 7", "KoAudioAudit", "auditStatus: 7", "10 07");
    rejects("second list element not UTF-8", "KoAlbumRemoveAudio", "12 01 61 12 01 C0",
        "kodata.KoAlbumRemoveAudio.audioList");
    // The source's false is the default, so it does not reset true.
    merges("thumbs-up not reset", "KoUserAudioMediaDef", "userThrumb: true", "userThrumb: false",
        "userThrumb: true");
    // The source's set scalars replace the target's and its unset ones leave them; lists are
    // appended.
    merges("search pages", "KoAudioSearchRespond",
        R"(audioCount: 5 pageIndex: 1 audioList { audioId: "a" })",
        R"(pageIndex: 2 audioList { audioId: "b" })",
        R"(audioCount: 5 pageIndex: 2 audioList { audioId: "a" } audioList { audioId: "b" })");
}

void ProtocolWireTest::kouserserver_data()
{
    addColumns();
    encodes("phone sign-in", "KoUserPhoneLoginDef", R"(user_phone: "1")", "0A 01 31");
    encodes("phone and code", "KoUserPhoneLoginDef", R"(user_valid_code: "2" user_phone: "1")",
        "0A 01 31 12 01 32");
    encodes("registered", "KoUserCommonInfoDef", "user_registed: true", "78 01");
    encodes("administrator", "KoUserCommonInfoDef", "user_admin: true", "48 01");
    encodes("time", "KoUserCommonInfoDef", "user_cum_time: 1", "38 01");
    encodes("album cover, two-byte tag", "KoUserCommonInfoDef", R"(user_default_album_cover: "a")",
        "82 01 01 61");
    encodes("hardware list", "KoUserCommonInfoDef", R"(hardverion_array: "a")", "9A 01 01 61");
    encodes("OEM lists", "KoUserCommonInfoDef", R"(oem_admin_array: "a" oem_relate_array: "a")",
        "CA 01 01 61 D2 01 01 61");
    encodes("QQ result -1", "KoQQUserInfoDef", "ret: -1", "08 " + minusOne);
    encodes("QQ year and open id", "KoQQUserInfoDef", R"(openid: "a" year: "a")",
        "8A 01 01 61 92 01 01 61");
    encodes("Weixin numbers", "KoWeixinUserInfoDef", "errcode: 1 sex: 1", "18 01 58 01");
    encodes("Weixin privileges", "KoWeixinUserInfoDef", R"(privilege: "" privilege: "x")",
        "4A 00 4A 01 78");
    encodes("Weibo verified", "KoWeiboUserInfoDef", "verified: true", "38 01");
    decodes("verified from 2", "KoWeiboUserInfoDef", "38 02", "verified: true", "38 01");
    decodes("QQ result as text kept aside", "KoQQUserInfoDef", "0A 01 61", R"(1: "a")");

    encodes("focus", "KoFocusOnRequestDef", "focus: true", "18 01");
    encodes("no focus", "KoFocusOnRequestDef", "focus: false", "");
    // page is field 2 and userId is field 1, hence the swapped order.
    encodes(
        "focus list page", "KoFocusUserListRequest", R"(page: 2 userId: "a")", "0A 01 61 10 02");
    // pageIndex (field 1) goes first. The userRole elements keep their order, the empty one
    // included.
    encodes("roles last", "KoUserSearch", R"(userRole: "a" userRole: "" pageIndex: 1)",
        "08 01 52 01 61 52 00");
    // No field 8 is declared, so it lands among the unknown fields whatever its wire type.
    decodes("missing field 8 kept aside", "KoUserInfoByDomainDef", "42 01 61", R"(8: "a")");
    decodes("missing field 8 as a varint", "KoUserInfoByDomainDef", "40 05", "8: 5");
    decodes("field 8 written after the declared", "KoUserInfoByDomainDef", "42 01 61 78 03",
        R"(userAudioCount: 3 8: "a")", "78 03 42 01 61");
    encodes("domain record", "KoUserInfoByDomainDef", "userAudioCount: 1 loginUserIsFocusMe: true",
        "70 01 78 01");
    encodes("top user", "KoUserInfoByTopDef", "loginUserIsFocusMe: true", "48 01");
    encodes("top user's focus list", "KoUserInfoByTopDef", "focusUserList { focused: true }",
        "52 02 28 01");
    encodes("upload key", "KoMediaUploadKeyDef", R"(region: "a" expire: 1)", "40 01 4A 01 61");
    encodes("upload key expiry -1", "KoMediaUploadKeyDef", "expire: -1", "40 " + minusOne);
    // userCount (field 1) is written before userList, and the empty user is written as 22 00.
    encodes("search page with an empty user", "KoUserSearchRespond", "userList { } userCount: 1",
        "08 01 22 00");
    decodes("focused from 2", "KoFocusUserInfo", "28 02", "focused: true", "28 01");
    rejects("role not UTF-8", "KoUserSearch", "52 01 C0", "kodata.KoUserSearch.userRole");
    rejects("role not UTF-8 inside a request", "KoRequest", "EA 02 03 52 01 C0",
        "kodata.KoUserSearch.userRole");
    rejects("key secret not UTF-8 inside a reply", "KoRespond", "AA 01 03 1A 01 C0",
        "kodata.KoMediaUploadKeyDef.keySec");

    decodes("day count field 3 kept aside", "KoUserDayCount", "18 07 10 01", "userCount: 1 3: 7",
        "10 01 18 07");
    decodes("invitation field 5 kept aside", "KoTeamInviteInfo", "2A 01 61 52 01 62",
        R"(inviteUserIconUrl: "b" 5: "a")", "52 01 62 2A 01 61");
    decodes("QQ expiry as a varint", "KoQQTokenRespondDef", "10 05", "2: 5");
    decodes("Weixin expiry as text", "KoWeixinTokenRespondDef", "12 01 61", R"(2: "a")");
    decodes("Weibo expiry as text", "KoWeiboTokenRespondDef", "1A 01 61", R"(3: "a")");
    decodes("Weixin error code as a varint", "KoWeixinTokenRespondDef", "38 01", "7: 1");
    encodes("Weibo expiry -1", "KoWeiboTokenRespondDef", "expires_in: -1", "18 " + minusOne);
    encodes("team administrator", "KoPermissionsDef", "teamAdministrator: true", "38 01");
    encodes("no permission", "KoPermissionsDef", "", "");

    // Inside a map entry, an empty key and an empty value are each written as a tag and a zero
    // length (0A 00 12 00).
    encodes("map entry with empty key and value", "KoSceneConf", R"(conf { key: "" value: "" })",
        "0A 04 0A 00 12 00");
    // Written deterministically: keys in ascending byte order.
    encodes("map keys in byte order", "KoSceneConf",
        R"(conf { key: "b" value: "1" } conf { key: "a" value: "2" } conf { key: "B" value: "3" })",
        "0A 06 0A 01 42 12 01 33 0A 06 0A 01 61 12 01 32 0A 06 0A 01 62 12 01 31");
    // Two entries with one key leave a single entry, holding the later value.
    decodes("last entry of a key wins", "KoSceneConf",
        "0A 06 0A 01 61 12 01 31 0A 06 0A 01 61 12 01 32", R"(conf { key: "a" value: "2" })",
        "0A 06 0A 01 61 12 01 32");
    // The later entry has no value, so the key's value becomes empty and is written as 12 00.
    decodes("entry without value empties the key", "KoSceneConf",
        "0A 06 0A 01 61 12 01 31 0A 03 0A 01 61", R"(conf { key: "a" value: "" })",
        "0A 05 0A 01 61 12 00");
    // Field 3 inside an entry is dropped rather than kept as unknown, so the rewire has no 18 05.
    decodes("other field inside an entry dropped", "KoSceneConf", "0A 08 0A 01 61 12 01 31 18 05",
        R"(conf { key: "a" value: "1" })", "0A 06 0A 01 61 12 01 31");
    encodes("scene with an empty configuration", "KoScene", "sc_conf { }", "2A 00");
    rejects("map key not UTF-8", "KoSceneConf", "0A 05 0A 01 C0 12 00",
        "kodata.KoSceneConf.ConfEntry.key");
    rejects("map value not UTF-8", "KoSceneConf", "0A 05 0A 00 12 01 C0",
        "kodata.KoSceneConf.ConfEntry.value");
    // As with KoRequest.oem_id, the value is written despite the serializing report.
    encodes("map value written despite invalid UTF-8", "KoSceneConf",
        R"(conf { key: "a" value: "\300" })", "0A 06 0A 01 61 12 01 C0",
        "kodata.KoSceneConf.ConfEntry.value");
    // A key present on both sides takes the source's value; other keys are kept or added.
    merges("maps merged by key", "KoSceneConf",
        R"(conf { key: "a" value: "1" } conf { key: "b" value: "x" })",
        R"(conf { key: "a" value: "2" } conf { key: "c" value: "3" })",
        R"(conf { key: "a" value: "2" } conf { key: "b" value: "x" } conf { key: "c" value: "3" })");
}

void ProtocolWireTest::koversion_data()
{
    addColumns();
    // Tag A5 01 is 20 × 8 + 5, a fixed 32-bit field, and 1.0 is 0x3F800000, written little-endian.
    encodes("float behind a two-byte tag", "KoSoftWareConfig", "microphone_max_db: 1",
        "A5 01 00 00 80 3F");
    // protobuf 3.21 writes a float holding -0.0 (see koeffectserver).
    encodes("negative zero level written", "KoSoftWareConfig", "microphone_db: -0",
        "B5 01 00 00 00 80");
    encodes("NaN level written", "KoSoftWareConfig", "microphone_db: nan", "B5 01 00 00 C0 7F");
    // compressor_enable (field 9, tag 48) precedes compressor_conf (field 10, tag 52).
    encodes("compressor on, empty values", "KoSoftWareConfig",
        "compressor_conf { } compressor_enable: true", "48 01 52 00");
    encodes("compressor on without values", "KoSoftWareConfig", "compressor_enable: true", "48 01");
    // speaker_volume is field 1 (tag 08), and output_chan_r's tag F0 01 is 30 × 8.
    encodes(
        "last channel", "KoSoftWareConfig", "output_chan_r: 2 speaker_volume: 1", "08 01 F0 01 02");
    // Field 15 arrives once length-delimited and once as a varint. Both are kept as unknown, in
    // arrival order, after the declared speaker_volume.
    decodes("missing field 15 written after the declared", "KoSoftWareConfig",
        "7A 01 61 78 05 08 05", R"(speaker_volume: 5 15: "a" 15: 5)", "08 05 7A 01 61 78 05");
    encodes("empty default configuration", "KoHardwareVersionDef", "default_config { }", "22 00");
    decodes("unnamed news type", "SystemNewsDef", "28 09", "news_type: 9");
    // Nothing is written, so VERSION_NOT is the field's default value.
    encodes("no update", "SoftWareVersionQueryRespondDef", "version_must: VERSION_NOT", "");
    encodes(
        "update required", "SoftWareVersionQueryRespondDef", "version_must: VERSION_MUST", "20 03");
    rejects("hardware name not UTF-8 inside a reply", "KoRespond", "EA 01 03 2A 01 C0",
        "kodata.KoHardwareVersionDef.hardware_name");
    // Zero is the default, so the source's volume does not replace 5.
    merges("zero volume not taken", "KoSoftWareConfig", "speaker_volume: 5", "speaker_volume: 0",
        "speaker_volume: 5");
    merges("compressor values merged field by field", "KoSoftWareConfig",
        "compressor_conf { compressor_gain_rack: 1 compressor_gain_desktop: 2 }",
        "compressor_conf { compressor_gain_rack: 3 }",
        "compressor_conf { compressor_gain_rack: 3 compressor_gain_desktop: 2 }");
}

void ProtocolWireTest::kooem_data()
{
    addColumns();
    encodes("administrator icon", "KoOemInfo", R"(oemAdminIcon: "a")", "4A 01 61");
    encodes("empty page setting", "KoOemPageSetting", R"(oemId: "" setting: "")", "");
    decodes("QQ contact as a varint kept aside", "KoOemInfo", "28 05 0A 01 61",
        R"(oemId: "a" 5: 5)", "0A 01 61 28 05");
    rejects("setting not UTF-8", "KoOemPageSetting", "12 01 C0", "kodata.KoOemPageSetting.setting");
    rejects("setting not UTF-8 inside a reply", "KoRespond", "E2 02 03 12 01 C0",
        "kodata.KoOemPageSetting.setting");
    // Each record repeats the tag CA 0C (201 × 8 + 2), and the empty record is written as CA 0C
    // 00.
    encodes("three OEM records, one empty", "KoRespond",
        R"(oemList { oemId: "a" } oemList { } oemList { oemId: "b" })",
        "CA 0C 03 0A 01 61 CA 0C 00 CA 0C 03 0A 01 62");
}

// The request and reply paths through the generated accessors, as the clients take them.
void ProtocolWireTest::client_request_and_reply()
{
    kodata::KoAnchorEffectMenu menu;
    menu.set_identity(std::string("koanchor_tonecrate"));
    kodata::KoRequest request;
    // mutable_anchor_menu creates the payload and makes it present before CopyFrom fills it.
    request.mutable_anchor_menu()->CopyFrom(menu);
    request.set_cmd(kodata::CMD_ANCHOR_GET_MENU);
    std::string body;
    // Plain SerializeToString is used, as the client does. The bytes match the first table row, so
    // this fixed request does not depend on the deterministic mode.
    QVERIFY(request.SerializeToString(&body));
    QCOMPARE(wire::hex(body), "08 DA 36 E2 2B 14 0A 12 " + wire::ascii("koanchor_tonecrate"));

    // An empty body is a valid, empty reply.
    kodata::KoRespond reply;
    // With a length of zero no byte is read, so the pointer only has to be valid.
    QVERIFY(reply.ParseFromArray(body.data(), 0));
    QCOMPARE(reply.cmd(), kodata::CMD_UNKNOW);
    QCOMPARE(reply.err(), kodata::ERROR_UNKNOW);
    QVERIFY(reply.errmsg().empty());
    QVERIFY(!reply.has_anchor_menu() && !reply.has_tonal_resp());
    // An unset sub-message reads as the shared default instance, so this getter creates nothing.
    QCOMPARE(&reply.anchor_menu(), &kodata::KoAnchorEffectMenu::default_instance());
    QCOMPARE(reply.anchor_menu().classes_size(), 0);
    QCOMPARE(reply.tonal_notices_size(), 0);

    // The reply a client makes itself when the network fails.
    kodata::KoRespond failed;
    failed.set_err(kodata::EFFECT_ERR_CLIENT_CONNECT_ERROR);
    failed.set_errmsg("x");
    // Setting err and errMsg leaves cmd at its zero value, so the bytes carry no tag 08.
    QCOMPARE(failed.cmd(), kodata::CMD_UNKNOW);
    QCOMPARE(wire::hex(failed.SerializeAsString()), wire::hex(QStringLiteral("10 A9 46 1A 01 78")));
}

void ProtocolWireTest::map_entry_failing_utf8_is_not_kept_data()
{
    QTest::addColumn<QString>("bytes");
    // The first entry, "a" to "1", is valid. The second fails the check in its key here and in its
    // value in the next row.
    QTest::newRow("key") << "0A 06 0A 01 61 12 01 31 0A 05 0A 01 C0 12 00";
    QTest::newRow("value") << "0A 06 0A 01 61 12 01 31 0A 05 0A 01 62 12 01 C0";
}

// protobuf 3.21 drops the entry whose key or value failed the check before it fails the parse
// (older runtimes kept it); the entries before it stay. The runtime's behaviour stands.
void ProtocolWireTest::map_entry_failing_utf8_is_not_kept()
{
    QFETCH(QString, bytes);
    wire::LogCapture log;
    kodata::KoSceneConf conf;
    QVERIFY(!conf.ParseFromString(wire::bytesFromHex(bytes)));
    // The failed parse still leaves the first entry, and the failing one is not stored.
    QCOMPARE(conf.conf_size(), 1);
    QCOMPARE(conf.conf().at("a"), std::string("1"));
}

void ProtocolWireTest::self_copy_swap_and_clear()
{
    kodata::KoRespond reply;
    // The reply holds a known scalar, a sub-message and the unknown field 999, so the checks below
    // cover all three.
    QVERIFY(reply.ParseFromString(wire::bytesFromHex("10 01 C2 25 02 20 03 BA 3E 01 61")));
    const std::string before = reply.SerializeAsString();

    const kodata::KoRespond &self = reply;
    // Copying a message from itself must leave its content intact, unknown field included.
    reply.CopyFrom(self);
    QCOMPARE(wire::hex(reply.SerializeAsString()), wire::hex(before));
    // Swapping with itself must likewise change nothing.
    reply.Swap(&reply);
    QCOMPARE(wire::hex(reply.SerializeAsString()), wire::hex(before));

    // Clear removes every field, unknown ones included, so the size drops to zero.
    reply.Clear();
    QVERIFY(!reply.has_tonal_resp());
    QCOMPARE(reply.ByteSizeLong(), size_t(0));
    QVERIFY(reply.SerializeAsString().empty());
}

QTEST_GUILESS_MAIN(ProtocolWireTest)
#include "tst_protocol_wire.moc"
