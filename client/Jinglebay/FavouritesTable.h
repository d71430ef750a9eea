#pragma once

class KoCommonAudioTable;

// The store's favourites table. While the store holds no table objects (it was closed), a
// table without a database stands in: it reads as empty and stores nothing.
KoCommonAudioTable &favourites_table();
