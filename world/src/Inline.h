#pragma once

// For the functions that every line of a load runs through: inlined into the load's loop
// whatever the compiler's estimate of their size, which would otherwise leave the key tables'
// dispatch and setters behind calls.
#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_WLD_INLINE inline __attribute__((always_inline))
#define MORVANE_WLD_INLINE_LAMBDA __attribute__((always_inline))
#else
#define MORVANE_WLD_INLINE inline
#define MORVANE_WLD_INLINE_LAMBDA
#endif
