#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>

#include <utility>

// The contract every store operation keeps: without a database it returns its neutral
// result at once; a failure the SQLite wrapper reports is printed as "error:<text>" on
// standard output and turned into the neutral result, so callers never see an exception.

void ko_db_report(const SQLite::Exception &error);

// Runs `operation(database)` and returns its result, or `neutral` when there is no database
// or the operation failed.
template <typename Result, typename Operation>
Result ko_db_call(SQLite::Database *database, Result neutral, Operation &&operation)
{
    if (!database)
        return neutral;
    try {
        return std::forward<Operation>(operation)(*database);
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        return neutral;
    }
}

// The same for operations without a result.
template <typename Operation> void ko_db_run(SQLite::Database *database, Operation &&operation)
{
    if (!database)
        return;
    try {
        std::forward<Operation>(operation)(*database);
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
    }
}
