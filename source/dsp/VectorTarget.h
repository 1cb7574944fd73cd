#pragma once

// Builds the code between TOVI_BEGIN_VECTOR_TARGET ("feature,…") and TOVI_END_VECTOR_TARGET for
// those instruction set extensions, and nothing else in the unit: headers included before it
// stay portable, so no shared inline code can carry the instructions into a processor that
// lacks them. Only x86-64 builds with GCC or clang have vector units.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define TOVI_HAS_VECTOR_UNITS 1
 #define TOVI_PRAGMA(text) _Pragma (#text)
 #if defined(__clang__)
  #define TOVI_BEGIN_VECTOR_TARGET(features) TOVI_PRAGMA (clang attribute push (__attribute__ ((target (features))), apply_to = function))
  #define TOVI_END_VECTOR_TARGET _Pragma ("clang attribute pop")
 #else
  #define TOVI_BEGIN_VECTOR_TARGET(features) _Pragma ("GCC push_options") TOVI_PRAGMA (GCC target (features))
  #define TOVI_END_VECTOR_TARGET _Pragma ("GCC pop_options")
 #endif
#else
 #define TOVI_HAS_VECTOR_UNITS 0
#endif
