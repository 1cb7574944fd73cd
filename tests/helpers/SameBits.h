#pragma once

#include <cstring>

// Exactness is the contract: samples compare by their bits, so -0 differs from +0 and a NaN
// equals the same NaN.
inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
