/* A child for the command-mode suite, built by it with the cross compiler. Named probe.exe it
 * prints the command line it was given, each argument as the C runtime splits it, and CMDLINE,
 * one per line, then "probe err" on standard error; its exit code is its argument count.
 * Named upcase.exe it copies standard input to standard output in upper case. */
#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int _dowildcard = 0; /* the arguments as typed: never expanded */

int main(int argc, char** argv) {
  const char* self = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') self = p + 1;
  if (_strnicmp(self, "upcase", 6) == 0) {
    int c;
    while ((c = getchar()) != EOF) putchar(toupper(c));
    return 0;
  }
  const char* cmdline = getenv("CMDLINE");
  printf("line=[%s]\n", GetCommandLineA());
  for (int i = 1; i < argc; ++i) printf("arg=[%s]\n", argv[i]);
  printf("cmdline=[%s]\n", cmdline ? cmdline : "(unset)");
  fflush(stdout);
  fprintf(stderr, "probe err\n");
  return argc - 1;
}
