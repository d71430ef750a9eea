#pragma once

#include <cstdlib>

// A promise of the code under test; a broken one is a finding.
inline void require(bool promise)
{
    if (!promise)
        std::abort();
}
