#include "platform/ThreadPriority.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv::platform {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioLowest = 7;
constexpr int kIoprioClassShift = 13;

}  // namespace

bool LowerThisThreadToIdle() {
    // On Linux the nice value is per thread. Nice 19 rather than SCHED_IDLE: on a machine kept
    // busy by something else, an idle-class thread may never run at all.
    const pid_t tid = pid_t(syscall(SYS_gettid));
    const bool cpu = setpriority(PRIO_PROCESS, id_t(tid), 19) == 0;
    const bool io = syscall(SYS_ioprio_set, kIoprioWhoProcess, tid,
                            (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowest) == 0;
    return cpu || io;
}

std::optional<double> LoadPerCore() {
    double load[1] = {0};
    if (getloadavg(load, 1) != 1) return std::nullopt;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return load[0] / double(cores > 0 ? cores : 1);
}

}  // namespace orv::platform
