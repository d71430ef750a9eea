#include "KoApiBaseUrl.h"

#include <QtGlobal>

namespace {
// A reserved name that never resolves: a build without a configured server fails fast
// with a network error instead of talking to some stranger's host.
constexpr char kDefaultBaseUrl[] = "https://api.koanchor.invalid/api";
} // namespace

QUrl ko_api_base_url()
{
    QString text = QString::fromUtf8(qEnvironmentVariableIsEmpty("KO_API_BASE_URL")
            ? QByteArray(kDefaultBaseUrl)
            : qgetenv("KO_API_BASE_URL"));
    // Paths are appended as "/v1/...": a trailing slash would double it.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text);
}
