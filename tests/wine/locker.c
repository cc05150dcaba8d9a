/* A child for the trouble suite, built by it with the cross compiler: opens each path after its
 * first two arguments with no sharing (a directory too), so that no other program can open it,
 * creates the file its second argument names once it holds them all, and lets them go when the
 * file its first argument names appears (or after a minute). Its exit code is the number of
 * paths it could not open. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  if (argc < 3) return 100;
  for (int i = 3; i < argc; ++i) {
    HANDLE h = CreateFileW(argv[i], GENERIC_READ, 0, NULL, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) ++failed;
  }
  HANDLE held = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  for (int waited = 0; waited < 600; ++waited) {
    if (GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(100);
  }
  return failed;
}
