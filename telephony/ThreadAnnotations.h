#pragma once
// Clang's thread-safety annotations, empty for other compilers. With -Wthread-safety they would let clang
// prove at compile time that state shared between threads is touched only under its lock or on its owning
// thread; no build turns that warning on yet, so today they only document (see ThreadChecker.h).
#if defined(__clang__)
#define KELTHAR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELTHAR_THREAD_ANNOTATION(x)
#endif

#define KELTHAR_CAPABILITY(x) KELTHAR_THREAD_ANNOTATION(capability(x))
#define KELTHAR_GUARDED_BY(x) KELTHAR_THREAD_ANNOTATION(guarded_by(x))
#define KELTHAR_PT_GUARDED_BY(x) KELTHAR_THREAD_ANNOTATION(pt_guarded_by(x))
#define KELTHAR_REQUIRES(...) KELTHAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KELTHAR_EXCLUDES(...) KELTHAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KELTHAR_ASSERT_CAPABILITY(x) KELTHAR_THREAD_ANNOTATION(assert_capability(x))
#define KELTHAR_ACQUIRE(...) KELTHAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KELTHAR_RELEASE(...) KELTHAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KELTHAR_NO_THREAD_SAFETY_ANALYSIS KELTHAR_THREAD_ANNOTATION(no_thread_safety_analysis)
