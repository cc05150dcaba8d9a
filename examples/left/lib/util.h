/*
 * Declares the totals for a stream and the function counting them.
 */
#ifndef UTIL_H
#define UTIL_H

#include <stdio.h>

struct counts {
  long lines, words, bytes;
};

struct counts count_stream(FILE *in);

#endif
