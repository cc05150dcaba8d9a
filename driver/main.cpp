// The program's entry point: binds the core to the native host and runs it.
#include "driver/driver.h"
#include "host/host.h"

int main(int argc, char** argv) {
  auto host = tavorin::make_native_host(argc, argv);
  int status = tavorin::tavorin_main(*host);
  host->exit(status);
}
