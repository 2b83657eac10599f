#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer: gcc names them with macros, clang through
// __has_feature. Tests whose point is real time skip there, since those builds run several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KELTHAR_UNDER_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KELTHAR_UNDER_SANITIZERS 1
#endif
#endif
#ifndef KELTHAR_UNDER_SANITIZERS
#define KELTHAR_UNDER_SANITIZERS 0
#endif
