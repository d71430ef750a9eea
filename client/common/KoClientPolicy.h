#pragma once

#include <QString>

class KoHttpClient;
class QNetworkAccessManager;
class QNetworkReply;
namespace google::protobuf {
class Message;
}
namespace kodata {
class KoRequest;
}

// What sets one program's server client apart from the other's: which commands it sends
// where, how a message rides in the envelope, its User-Agent, the text of its own failure
// reply and what it keeps of each reply (cookies). Everything else is KoHttpClient's.
class KoClientPolicy {
public:
    struct Route {
        QString path; // appended to the base URL
        bool post = true; // false: a GET without body
    };

    virtual ~KoClientPolicy() = default;

    // Puts the message (may be null) into the envelope, whose cmd is already set, and picks
    // the route. False refuses the command: nothing is sent.
    virtual bool prepare(int command, const google::protobuf::Message *message,
        kodata::KoRequest *envelope, Route *route) const = 0;
    // The three parts of "User-Agent", joined with "/".
    virtual QString user_agent() const = 0;
    // The errMsg of the reply the client makes itself when the request failed, and the
    // text a window shows for a failed reply that brings no text of its own.
    virtual QString failure_text() const = 0;
    // The same for a request the server did not answer in time.
    virtual QString timeout_text() const { return failure_text(); }

    // Called once by the client's constructor (a cookie jar, a bus signal).
    virtual void attach(KoHttpClient *client, QNetworkAccessManager *manager);
    // Called for every reply that the server answered, before its body is read.
    virtual void reply_arrived(QNetworkReply *reply);
    virtual bool is_login() const { return false; }
    virtual void clear_cookies() { }
};
