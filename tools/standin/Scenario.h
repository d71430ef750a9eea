#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>

namespace kodata {
class KoRequest;
class KoRespond;
} // namespace kodata

using HttpHeader = QPair<QByteArray, QByteArray>;

// What the stand-in server sends for one request, fully worked out.
struct PlannedReply {
    bool close_without_answer = false;
    int delay_ms = 0;
    // Held until a later request of this command arrives (-1: not held); the delay counts
    // from then. Lets a test decide the order of answers on separate connections.
    int hold_until = -1;
    int status = 200;
    QByteArray reason;
    QList<HttpHeader> headers; // in the order they go out
    QByteArray body; // as it goes on the wire
    // When not negative: only this many bytes of the body are sent (Content-Length still
    // announces the whole), then the connection is reset.
    qint64 cut_after = -1;
};

// The answers of the stand-in server, per command number, read from a JSON scenario file
// (the format is described at the top of main.cpp and in tools/README.md).
class Scenario {
public:
    Scenario();
    ~Scenario();

    // Replaces the whole scenario. On a format error the scenario is left as it was.
    bool parse(const QByteArray &json, QString *error);

    // The answer to the next request of this command. `request` is null when the body was
    // not a KoRequest; such requests (and commands without an entry) get the default entry.
    PlannedReply plan(const kodata::KoRequest *request);

private:
    struct Step;
    using Steps = QVector<std::shared_ptr<const Step>>;

    static bool parse_steps(
        const QJsonValue &value, const QString &where, Steps *steps, QString *error);
    static bool parse_step(
        const QJsonObject &object, const QString &where, Step *step, QString *error);
    static PlannedReply render(const Step &step, const kodata::KoRequest *request);

    QHash<int, Steps> m_by_command;
    Steps m_fallback;
    QHash<int, int> m_served; // requests answered so far per command (-1: the default entry)
};
