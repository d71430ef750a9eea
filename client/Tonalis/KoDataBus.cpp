#include "KoDataBus.h"

KoDataBus::KoDataBus()
{
    // Queued connections copy the arguments through the meta-type system.
    qRegisterMetaType<TnAppInfo *>("TnAppInfo*");
}

KoDataBus *KoDataBus::instance()
{
    // Never destroyed: receivers may still be connected while the process ends.
    static auto *const bus = new KoDataBus;
    return bus;
}
