#include "app/CommandLine.h"

namespace orv {

int RunMain(int, char**) { return 0; }

}  // namespace orv
