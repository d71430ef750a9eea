/*
 * Accepts only the anchor command range, all to "/v1/anchor". Only CMD_ANCHOR_GET_MENU's message
 * is copied into the envelope. Any other message makes the request a GET, and that message is not
 * sent. A null message keeps a POST carrying only the cmd.
 */
#include "KoAnchorClientPolicy.h"

#include "kodata.pb.h"

bool KoAnchorClientPolicy::prepare(int command, const google::protobuf::Message *message,
    kodata::KoRequest *envelope, Route *route) const
{
    if (command < kodata::CMD_ANCHOR_DIV || command > kodata::CMD_ANCHOR_END_DIV)
        return false;
    route->path = QStringLiteral("/v1/anchor");
    route->post = true;
    if (message) {
        if (command == kodata::CMD_ANCHOR_GET_MENU)
            envelope->mutable_anchor_menu()->CopyFrom(*message);
        else
            route->post = false;
    }
    return true;
}

QString KoAnchorClientPolicy::user_agent() const
{
    // The User-Agent reads "koanchor/tonecrate/1.0.3".
    return QStringLiteral("%1/%2/%3")
        .arg(QStringLiteral("koanchor"), QStringLiteral("tonecrate"), QStringLiteral("1.0.3"));
}

QString KoAnchorClientPolicy::failure_text() const
{
    return QStringLiteral("网络请求失败");
}
