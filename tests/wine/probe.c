/* A child for the command-mode suite, built by it with the cross compiler. Named probe.exe it
 * prints the command line it was given, each argument as the system splits it, and CMDLINE, one
 * per line, in UTF-8 from the wide calls (so that every name shows as it is), then "probe err" on
 * standard error; its exit code is its argument count. Named upcase.exe it copies standard input
 * to standard output in upper case. */
#include <windows.h>
#include <shellapi.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int _dowildcard = 0; /* the arguments as typed: never expanded */

/* text in UTF-8, in a buffer of its own for each of the last four calls */
static const char* utf8(const wchar_t* text) {
  static char buffers[4][65536];
  static int next;
  char* out = buffers[next++ % 4];
  if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 65536, NULL, NULL)) out[0] = 0;
  return out;
}

int main(int argc, char** argv) {
  const char* self = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') self = p + 1;
  if (_strnicmp(self, "upcase", 6) == 0) {
    int c;
    while ((c = getchar()) != EOF) putchar(toupper(c));
    return 0;
  }
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  wchar_t cmdline[32768];
  DWORD n = GetEnvironmentVariableW(L"CMDLINE", cmdline, 32768);
  printf("line=[%s]\n", utf8(GetCommandLineW()));
  for (int i = 1; i < count; ++i) printf("arg=[%s]\n", utf8(words[i]));
  printf("cmdline=[%s]\n", n ? utf8(cmdline) : "(unset)");
  fflush(stdout);
  fprintf(stderr, "probe err\n");
  return count - 1;
}
