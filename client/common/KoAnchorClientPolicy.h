#pragma once

#include "KoClientPolicy.h"

// Jinglebay's client: the sound-effect board's commands 7000..7500 only, all to "/v1/anchor";
// the effect menu of 7002 rides in `anchor_menu`, any other message turns the request into
// a GET. No cookies.
class KoAnchorClientPolicy : public KoClientPolicy {
public:
    bool prepare(int command, const google::protobuf::Message *message, kodata::KoRequest *envelope,
        Route *route) const override;
    QString user_agent() const override;
    QString failure_text() const override;
};
