/* The checks of the hosts written in C. CHECK(condition) counts a check and reports one that fails
 * with its condition, file and line, on standard output and flushed (under Wine a program's output
 * shows only as far as it was flushed); HostChecksSummary(name) prints "name: N checks passed" and
 * returns 0, or "name: F of N checks failed" and returns 1: the exit status. One thread only. */
#pragma once

#include <stdio.h>

static int hostChecks;
static int hostCheckFailures;

static inline void HostCheck(int passed, const char* what, const char* file, int line) {
  ++hostChecks;
  if (!passed) {
    ++hostCheckFailures;
    printf("%s:%d: check failed: %s\n", file, line, what);
    fflush(stdout);
  }
}

#define CHECK(condition) HostCheck((condition) != 0, #condition, __FILE__, __LINE__)

static inline int HostChecksSummary(const char* name) {
  if (hostCheckFailures != 0) {
    printf("%s: %d of %d checks failed\n", name, hostCheckFailures, hostChecks);
    fflush(stdout);
    return 1;
  }
  printf("%s: %d checks passed\n", name, hostChecks);
  fflush(stdout);
  return 0;
}
