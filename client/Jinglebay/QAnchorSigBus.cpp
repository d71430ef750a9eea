#include "QAnchorSigBus.h"

QAnchorSigBus *QAnchorSigBus::instance()
{
    // Never destroyed: receivers may still be connected while the process ends.
    static auto *const bus = new QAnchorSigBus;
    return bus;
}
