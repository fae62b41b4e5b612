#pragma once

// The ThreadSanitizer stage runs the whole unit suite. A few purely single-threaded numeric
// checks (band tables regenerated, models replayed against their references) touch no processor
// and start no thread, so the sanitizer has nothing to look at there, yet under it they would
// take most of the stage's time. They call this first and skip themselves in that build only.
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
# define RINDLE_SINGLE_THREADED_NUMERIC_CHECK()                                                                        \
  GTEST_SKIP() << "single-threaded numeric check: not run under ThreadSanitizer"
#elif defined(__has_feature)
# if __has_feature(thread_sanitizer)
#  define RINDLE_SINGLE_THREADED_NUMERIC_CHECK()                                                                       \
   GTEST_SKIP() << "single-threaded numeric check: not run under ThreadSanitizer"
# endif
#endif

#ifndef RINDLE_SINGLE_THREADED_NUMERIC_CHECK
# define RINDLE_SINGLE_THREADED_NUMERIC_CHECK() (void) 0
#endif
