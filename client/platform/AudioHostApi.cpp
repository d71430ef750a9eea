#include "AudioHostApi.h"

namespace ko::platform {

QString preferredAudioHostApiName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("Windows DirectSound");
#else
    return QStringLiteral("ALSA");
#endif
}

} // namespace ko::platform
