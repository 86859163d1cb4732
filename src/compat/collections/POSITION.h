// POSITION: the iteration cursor of the lists and maps. In a list it is a node pointer, in a
// map an association pointer; null ends an iteration.
#pragma once

#include <cstdint>

struct CPositionTag;
typedef CPositionTag* POSITION;

// The start position of a non-empty map: before its first association (the value -1).
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(static_cast<intptr_t>(-1)))
