#pragma once

namespace kodata {
class KoRespond;
}

// What every object that asks the API server something derives from, beside its widget
// base. The client files the address of this part of the object and calls recv() at most
// once per request, on the GUI thread, with that request's reply; the reply lives only for
// the call, so a receiver copies what it keeps.
class KoCommandReceiver {
public:
    virtual void recv(const kodata::KoRespond *respond) = 0;
    // The same reply with the command it answers: what the receiver asked, whatever the
    // reply's own `cmd` says. Calls recv(); a receiver that must tell its questions apart
    // overrides it.
    virtual void recv_answer(int /*command*/, const kodata::KoRespond *respond) { recv(respond); }

protected:
    KoCommandReceiver() = default;
    KoCommandReceiver(const KoCommandReceiver &) = default;
    KoCommandReceiver &operator=(const KoCommandReceiver &) = default;
    // Not virtual: the client never owns or deletes a receiver. It withdraws every request
    // this object still has in flight, because the client keeps only the bare address: a
    // reply arriving after the object is gone would otherwise call into freed memory.
    ~KoCommandReceiver();
};
