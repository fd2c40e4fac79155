/*
 * Sets the shared umask, then returns what Dispatch, with a SystemRoleHost, makes of the arguments
 * after the program name.
 */
#include <string>
#include <vector>

#include "app/SystemRoleHost.h"
#include "install/CommandLine.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    orv::platform::UseSharedUmask();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    orv::SystemRoleHost host;
    return orv::Dispatch(args, host);
}
