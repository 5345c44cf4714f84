/* Writes `s` to standard output as a JSON string; NULL is written as "". For the test tools that
 * print what they read as JSON. */
#pragma once

#include <stdio.h>

static inline void printString(const char *s) {
  putchar('"');
  for (const unsigned char *p = (const unsigned char *)(s ? s : ""); *p; ++p) {
    if (*p == '"' || *p == '\\')
      printf("\\%c", *p);
    else if (*p < 0x20)
      printf("\\u%04x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}
