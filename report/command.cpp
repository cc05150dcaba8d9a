#include "report/command.h"

namespace tavorin {

// Command mode (template substitution and execution) is not built yet: a pair reported in
// command mode produces no output.
void report_command(Run&, const std::string&, const std::string&, const DirEntry*,
                    const DirEntry*) {}

}  // namespace tavorin
