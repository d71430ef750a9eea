#pragma once

#include <QString>
#include <QTest>

// A real part the test needs (PulseAudio, Xvfb, xdotool, trayer, the stand-in server) could not
// start. Under CI (the environment variable CI is set) that fails the test with the reason, so a
// green run never means "nothing was tested"; elsewhere the test is skipped with the reason.
// Use it where QSKIP would stand: it returns from the test function.
#define KO_REAL_PART_MISSING(reason)                                                               \
    do {                                                                                           \
        const QString ko_real_part_reason_ = (reason);                                             \
        if (qEnvironmentVariableIsSet("CI"))                                                       \
            QFAIL(qPrintable(                                                                      \
                QStringLiteral("real part missing under CI: ") + ko_real_part_reason_));           \
        QSKIP(qPrintable(ko_real_part_reason_));                                                   \
    } while (false)
