#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is active.
namespace allocationCounter
{
    void begin();
    std::size_t end();
}
