/*
 * Turns a JSON scenario into per-command lists of parsed steps, and renders one step into a
 * PlannedReply for each request. parse checks everything into local containers and only then swaps
 * them in, resetting the served counters. parse_steps and parse_step build the Step objects, which
 * are not changed after parsing. plan picks a list by the request's cmd, or the default list,
 * advances that list's counter and passes the chosen Step to render. render builds the body,
 * compresses it with zlib_compress or gzip_compress and assembles the headers.
 */
#include "Scenario.h"

#include "kodata.pb.h"

#include <google/protobuf/text_format.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <zlib.h>

#include <cmath>

// One parsed scenario entry. parse_step fills it once, and render reads it for every request it
// answers; Steps holds it as a const pointer, so it is never altered after parsing.
struct Scenario::Step {
    // With none of respond, body and body_hex given, an empty text is parsed, which yields a
    // default KoRespond rather than a raw body.
    std::unique_ptr<kodata::KoRespond> respond; // null when a raw body is given
    QByteArray raw_body;
    bool echo_cmd = false;
    // parse_step accepts only 100 to 999.
    int status = 200;
    QByteArray reason;
    // zlib and gzip exclusive: parse_step rejects a step with both.
    bool zlib = false;
    bool gzip = false;
    int gzip_flush_after = -1; // plain bytes after which the gzip stream is flushed
    // Only accepted when gzip_flush_after is set; render then replaces cut_after with the
    // compressed size up to the flush.
    bool cut_at_flush = false;
    QByteArray encoding; // empty: no Content-Encoding header
    // Defaults to Exact when zlib is set and to Omit otherwise; Fixed sends fixed_length instead
    // of the real size.
    enum class Length { Exact, Omit, Fixed } length = Length::Omit;
    quint64 fixed_length = 0;
    // Appended after the generated headers, in the order given.
    QList<QPair<QByteArray, QByteArray>> headers;
    int delay_ms = 0;
    int hold_until = -1; // a command number; -1: answer at once
    bool close = false;
    // -1, or a whole number of bytes from 0 to 16 MiB.
    qint64 cut_after = -1;
};

namespace {

// parse_step rejects any key outside this set, so a misspelt option fails the whole scenario
// instead of being ignored.
const QSet<QString> kStepKeys = {
    QStringLiteral("respond"),
    QStringLiteral("echo_cmd"),
    QStringLiteral("body"),
    QStringLiteral("body_hex"),
    QStringLiteral("status"),
    QStringLiteral("reason"),
    QStringLiteral("zlib"),
    QStringLiteral("encoding"),
    QStringLiteral("unzip_length"),
    QStringLiteral("headers"),
    QStringLiteral("delay_ms"),
    QStringLiteral("hold_until"),
    QStringLiteral("close"),
    QStringLiteral("cut_after"),
    QStringLiteral("gzip"),
    QStringLiteral("gzip_flush_after"),
    QStringLiteral("cut_at_flush"),
};

// Always returns false, so callers can write `return fail(...)`; the message reads like
// "commands.7002[1].status: out of range".
bool fail(QString *error, const QString &where, const QString &what)
{
    *error = where + QStringLiteral(": ") + what;
    return false;
}

QByteArray zlib_compress(const QByteArray &data)
{
    // compressBound gives the worst case for one compress2 call, and compress2 writes the real
    // compressed size back into size, which the resize below applies.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
        reinterpret_cast<const Bytef *>(data.constData()), static_cast<uLong>(data.size()),
        Z_BEST_COMPRESSION);
    out.resize(static_cast<int>(size));
    return out;
}

// The HTTP gzip coding, as a server that streams its answer writes it: with a flush after the
// first `flush_after` bytes (none when negative), so that what came up to the flush inflates to
// exactly those bytes. `flushed` gets the compressed size up to the flush.
QByteArray gzip_compress(const QByteArray &data, int flush_after, qint64 *flushed)
{
    // The stream must be zeroed so deflateInit2 sees null allocator fields and uses the default
    // allocation.
    z_stream stream = {};
    // Adding 16 to the window bits makes deflate write a gzip header and trailer instead of the
    // zlib wrapper.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound assumes a single Z_FINISH, so the extra 64 bytes give room for the marker that
    // the sync flush adds.
    QByteArray out(static_cast<int>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 64,
        Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    // Example: 100 bytes with flush_after 30 give first = 30, and the later Z_FINISH call takes
    // the other 70; flush_after 500 gives first = 100 and leaves nothing for Z_FINISH.
    const int first = flush_after < 0 ? 0 : qMin(flush_after, data.size());
    stream.avail_in = static_cast<uInt>(first);
    if (flush_after >= 0)
        deflate(&stream, Z_SYNC_FLUSH);
    *flushed = static_cast<qint64>(stream.total_out);
    // next_in was advanced by the first deflate call, so this continues right after the flushed
    // bytes.
    stream.avail_in = static_cast<uInt>(data.size() - first);
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<int>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

Scenario::Scenario() = default;
Scenario::~Scenario() = default;

bool Scenario::parse(const QByteArray &json, QString *error)
{
    QJsonParseError parse_error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse_error);
    // A syntax error reports Qt's parse message; valid JSON that is not an object reports "not an
    // object".
    if (!doc.isObject())
        return fail(error, QStringLiteral("scenario"),
            parse_error.error != QJsonParseError::NoError ? parse_error.errorString()
                                                          : QStringLiteral("not an object"));
    const QJsonObject root = doc.object();
    // Built locally and moved into the members only once the whole file has been accepted; any
    // early return leaves the previous scenario in force.
    QHash<int, Steps> by_command;
    Steps fallback;
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() == QLatin1String("default")) {
            if (!parse_steps(it.value(), QStringLiteral("default"), &fallback, error))
                return false;
        } else if (it.key() == QLatin1String("commands")) {
            if (!it.value().isObject())
                return fail(error, QStringLiteral("commands"), QStringLiteral("not an object"));
            const QJsonObject commands = it.value().toObject();
            for (auto c = commands.begin(); c != commands.end(); ++c) {
                bool ok = false;
                // Keys that name the same number, such as "7" and "07", append to one shared list.
                const int command = c.key().toInt(&ok);
                const QString where = QStringLiteral("commands.") + c.key();
                if (!ok)
                    return fail(error, where, QStringLiteral("not a command number"));
                if (!parse_steps(c.value(), where, &by_command[command], error))
                    return false;
            }
        } else {
            return fail(error, it.key(), QStringLiteral("unknown key"));
        }
    }
    m_by_command = std::move(by_command);
    m_fallback = std::move(fallback);
    // A new scenario starts every list again from its first step.
    m_served.clear();
    return true;
}

bool Scenario::parse_steps(
    const QJsonValue &value, const QString &where, Steps *steps, QString *error)
{
    QJsonArray list;
    // A single object counts as a one-step list; an empty array is rejected, since plan needs at
    // least one step in a list it picks.
    if (value.isObject())
        list.append(value);
    else if (value.isArray() && !value.toArray().isEmpty())
        list = value.toArray();
    else
        return fail(error, where, QStringLiteral("expected an object or a non-empty array"));
    for (int i = 0; i < list.size(); ++i) {
        // Array items get their index in error locations, for example "default[2]".
        const QString item = value.isArray() ? where + QStringLiteral("[%1]").arg(i) : where;
        if (!list.at(i).isObject())
            return fail(error, item, QStringLiteral("not an object"));
        auto step = std::make_shared<Step>();
        // On failure the list may already hold earlier steps, but parse discards its locals, so
        // they never take effect.
        if (!parse_step(list.at(i).toObject(), item, step.get(), error))
            return false;
        steps->append(step);
    }
    return true;
}

bool Scenario::parse_step(
    const QJsonObject &object, const QString &where, Step *step, QString *error)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!kStepKeys.contains(it.key()))
            return fail(error, where + QLatin1Char('.') + it.key(), QStringLiteral("unknown key"));

    const bool has_body = object.contains(QLatin1String("body"));
    const bool has_hex = object.contains(QLatin1String("body_hex"));
    // At most one body source is allowed; none means an empty KoRespond text.
    if (int(has_body) + int(has_hex) + int(object.contains(QLatin1String("respond"))) > 1)
        return fail(error, where, QStringLiteral("give only one of respond, body, body_hex"));
    if (has_body) {
        step->raw_body = object.value(QLatin1String("body")).toString().toUtf8();
    } else if (has_hex) {
        const QString hex = object.value(QLatin1String("body_hex")).toString();
        step->raw_body = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters it cannot read, so a round trip is compared. "0A 1b" gives
        // "0a1b" on both sides, while a stray letter or an odd digit count makes them differ.
        if (step->raw_body.toHex() != hex.toLatin1().toLower().replace(' ', QByteArray()))
            return fail(error, where + QStringLiteral(".body_hex"), QStringLiteral("not hex"));
    } else {
        step->respond = std::make_unique<kodata::KoRespond>();
        const std::string text = object.value(QLatin1String("respond")).toString().toStdString();
        if (!google::protobuf::TextFormat::ParseFromString(text, step->respond.get()))
            return fail(error, where + QStringLiteral(".respond"),
                QStringLiteral("not a KoRespond in text format"));
    }
    step->echo_cmd = object.value(QLatin1String("echo_cmd")).toBool(false);
    step->status = object.value(QLatin1String("status")).toInt(200);
    if (step->status < 100 || step->status > 999)
        return fail(error, where + QStringLiteral(".status"), QStringLiteral("out of range"));
    step->reason = object.value(QLatin1String("reason")).toString().toUtf8();
    step->zlib = object.value(QLatin1String("zlib")).toBool(false);
    step->gzip = object.value(QLatin1String("gzip")).toBool(false);
    if (step->zlib && step->gzip)
        return fail(error, where + QStringLiteral(".gzip"), QStringLiteral("not with zlib"));
    // An explicit "encoding" overrides the default derived from zlib or gzip, and may also be
    // given without either.
    step->encoding = object.value(QLatin1String("encoding"))
                         .toString(step->zlib       ? QStringLiteral("zlib")
                                 : step->gzip ? QStringLiteral("gzip")
                                              : QString())
                         .toUtf8();
    const QJsonValue flush_after = object.value(QLatin1String("gzip_flush_after"));
    if (!flush_after.isUndefined()) {
        // The key must be a non-negative number and requires gzip.
        if (!step->gzip || !flush_after.isDouble() || flush_after.toInt(-1) < 0)
            return fail(error, where + QStringLiteral(".gzip_flush_after"),
                QStringLiteral("expected a number of bytes, with gzip"));
        step->gzip_flush_after = flush_after.toInt();
    }
    step->cut_at_flush = object.value(QLatin1String("cut_at_flush")).toBool(false);
    if (step->cut_at_flush && step->gzip_flush_after < 0)
        return fail(error, where + QStringLiteral(".cut_at_flush"),
            QStringLiteral("needs gzip_flush_after"));
    // Set before unzip_length is read, so an absent key keeps this default.
    step->length = step->zlib ? Step::Length::Exact : Step::Length::Omit;
    const QJsonValue length = object.value(QLatin1String("unzip_length"));
    if (length.isDouble()) {
        // Only whole numbers a quint64 holds; converting anything else is undefined.
        const double number = length.toDouble();
        // The upper bound is the first double beyond quint64's range; the negated test also
        // rejects NaN.
        if (!(number >= 0 && number < 18446744073709551616.0) || std::floor(number) != number)
            return fail(error, where + QStringLiteral(".unzip_length"),
                QStringLiteral("expected a number, \"exact\" or \"omit\""));
        step->length = Step::Length::Fixed;
        step->fixed_length = static_cast<quint64>(number);
    } else if (length.toString() == QLatin1String("exact")) {
        step->length = Step::Length::Exact;
    } else if (length.toString() == QLatin1String("omit")) {
        step->length = Step::Length::Omit;
    } else if (length.isString()) {
        // Digits as text reach beyond what a JSON number holds exactly.
        bool ok = false;
        // Text form allows values up to the quint64 maximum, which a double cannot hold exactly.
        step->fixed_length = length.toString().toULongLong(&ok);
        if (!ok)
            return fail(error, where + QStringLiteral(".unzip_length"),
                QStringLiteral("expected a number, \"exact\" or \"omit\""));
        step->length = Step::Length::Fixed;
    } else if (!length.isUndefined()) {
        return fail(error, where + QStringLiteral(".unzip_length"),
            QStringLiteral("expected a number, \"exact\" or \"omit\""));
    }
    const QJsonValue headers = object.value(QLatin1String("headers"));
    if (!headers.isUndefined() && !headers.isArray())
        return fail(error, where + QStringLiteral(".headers"), QStringLiteral("not an array"));
    // An absent key gives an empty array here, so no headers are added.
    for (const QJsonValue &pair : headers.toArray()) {
        const QJsonArray nv = pair.toArray();
        // A non-array item converts to an empty array and fails the size check.
        if (nv.size() != 2 || !nv.at(0).isString() || !nv.at(1).isString()
            || nv.at(0).toString().isEmpty())
            return fail(error, where + QStringLiteral(".headers"),
                QStringLiteral("each header is [\"name\", \"value\"]"));
        step->headers.append(
            HttpHeader(nv.at(0).toString().toUtf8(), nv.at(1).toString().toUtf8()));
    }
    step->delay_ms = object.value(QLatin1String("delay_ms")).toInt(0);
    if (step->delay_ms < 0)
        return fail(error, where + QStringLiteral(".delay_ms"), QStringLiteral("negative"));
    const QJsonValue hold_until = object.value(QLatin1String("hold_until"));
    if (!hold_until.isUndefined()) {
        if (!hold_until.isDouble() || hold_until.toInt(-1) < 0)
            return fail(error, where + QStringLiteral(".hold_until"),
                QStringLiteral("expected a command number"));
        step->hold_until = hold_until.toInt();
    }
    step->close = object.value(QLatin1String("close")).toBool(false);
    const QJsonValue cut_after = object.value(QLatin1String("cut_after"));
    if (!cut_after.isUndefined()) {
        // Rejects non-numbers, negatives, fractions and anything above 16 MiB before the
        // conversion to qint64.
        if (!cut_after.isDouble() || cut_after.toDouble() < 0
            || cut_after.toDouble() != std::floor(cut_after.toDouble())
            || cut_after.toDouble() > 16 * 1024 * 1024)
            return fail(error, where + QStringLiteral(".cut_after"),
                QStringLiteral("expected a number of bytes"));
        step->cut_after = static_cast<qint64>(cut_after.toDouble());
    }
    return true;
}

PlannedReply Scenario::plan(const kodata::KoRequest *request)
{
    const int command = request ? request->cmd() : -1;
    // A null request or a command without an entry uses the default list and its shared counter,
    // under key -1.
    const bool known = request && m_by_command.contains(command);
    const Steps &steps = known ? m_by_command[command] : m_fallback;
    // The counter is created at 0 on first use and kept until the next successful parse.
    int &served = m_served[known ? command : -1];
    if (steps.isEmpty()) {
        // The count still rises here, although nothing depends on it while the list stays empty.
        ++served;
        PlannedReply empty; // no entry at all: 200 with an empty body
        empty.headers.append(HttpHeader("Content-Type", "application/protobuf"));
        return empty;
    }
    // A list is played in order; its last entry then answers every further request.
    const Step &step = *steps.at(qMin(served++, steps.size() - 1));
    return render(step, request);
}

PlannedReply Scenario::render(const Step &step, const kodata::KoRequest *request)
{
    PlannedReply reply;
    reply.close_without_answer = step.close;
    reply.delay_ms = step.delay_ms;
    reply.hold_until = step.hold_until;
    reply.status = step.status;
    reply.reason = step.reason;
    reply.cut_after = step.cut_after;

    QByteArray body = step.raw_body;
    if (step.respond) {
        // A copy, so echo_cmd never alters the parsed step shared by later requests.
        kodata::KoRespond respond(*step.respond);
        // echo_cmd has no effect for raw bodies or when the body was not a KoRequest.
        if (step.echo_cmd && request)
            respond.set_cmd(request->cmd());
        const std::string bytes = respond.SerializeAsString();
        body = QByteArray(bytes.data(), static_cast<int>(bytes.size()));
    }
    // The size before compression is what an Exact Content-unzipLength announces.
    const quint64 inflated_size = static_cast<quint64>(body.size());
    reply.body = step.zlib ? zlib_compress(body) : body;
    if (step.gzip) {
        qint64 flushed = 0;
        // zlib and gzip never both hold, so this replaces the plain body assigned just above.
        reply.body = gzip_compress(body, step.gzip_flush_after, &flushed);
        if (step.cut_at_flush)
            reply.cut_after = flushed;
    }

    bool has_content_type = false;
    for (const auto &header : step.headers)
        has_content_type |= header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    if (!has_content_type)
        reply.headers.append(HttpHeader("Content-Type", "application/protobuf"));
    if (!step.encoding.isEmpty())
        reply.headers.append(HttpHeader("Content-Encoding", step.encoding));
    // Header order on the wire: Content-Type, Content-Encoding, Content-unzipLength, then the
    // step's own headers.
    if (step.length == Step::Length::Exact)
        reply.headers.append(HttpHeader("Content-unzipLength", QByteArray::number(inflated_size)));
    else if (step.length == Step::Length::Fixed)
        reply.headers.append(
            HttpHeader("Content-unzipLength", QByteArray::number(step.fixed_length)));
    reply.headers.append(step.headers);
    return reply;
}
