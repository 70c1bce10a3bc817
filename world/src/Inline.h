#pragma once

// For the functions that every line of a load runs through: inlined into the load's loop
// whatever the compiler's estimate of their size, which would otherwise leave the key tables'
// dispatch and setters behind calls.
#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_WLD_INLINE inline __attribute__((always_inline))
#define MORVANE_WLD_INLINE_LAMBDA __attribute__((always_inline))
// The load's loop itself: every call that its compiler can inline is, down to the setters and
// the value forms, where its own estimate stops once the loop has grown.
#define MORVANE_WLD_FLATTEN __attribute__((flatten))
#else
#define MORVANE_WLD_FLATTEN
#define MORVANE_WLD_INLINE inline
#define MORVANE_WLD_INLINE_LAMBDA
#endif
