/*
 * Gives the store's favourites table, or a static database-less table when the store holds none.
 */
#include "FavouritesTable.h"

#include "KoCommonAudioTable.h"
#include "KoLocalDb.h"

KoCommonAudioTable &favourites_table()
{
    static KoCommonAudioTable neutral(nullptr);
    KoCommonAudioTable *table = KoLocalDb::instance()->common_audio_table();
    return table ? *table : neutral;
}
