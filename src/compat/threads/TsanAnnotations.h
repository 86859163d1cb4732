// Happens-before hints for ThreadSanitizer. An event hands data from the thread that sets
// it to the thread whose wait it ends, through an eventfd that ThreadSanitizer cannot see
// into; these calls tell it so. They compile to nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ORVEX_TSAN_RELEASE(p) __tsan_release((void*)(p))
#define ORVEX_TSAN_ACQUIRE(p) __tsan_acquire((void*)(p))
#else
#define ORVEX_TSAN_RELEASE(p) ((void)0)
#define ORVEX_TSAN_ACQUIRE(p) ((void)0)
#endif
