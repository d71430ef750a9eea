/*
 * Prints each store failure caught by ko_db_call or ko_db_run as one "error:<text>" line on
 * standard output.
 */
#include "KoDbCall.h"

#include <cstdio>

void ko_db_report(const SQLite::Exception &error)
{
    std::printf("error:%s\n", error.what());
}
