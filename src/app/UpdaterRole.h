#pragma once

#include <string>

namespace orv {

// "--apply-staged-update <payload> <target>": installs a staged payload over the installed
// program (the payload passes the trust checks again), then removes this updater copy.
int RunApplyStagedUpdate(const std::string& source, const std::string& target);
// "--finish-update <target>": finishes a probation an updater left (judges the installed
// program, rolls it back if it fails), then removes this updater copy.
int RunFinishUpdate(const std::string& target);
// "--apply-update <target>": this program installs itself over `target`.
int RunApplyUpdate(const std::string& target);

}  // namespace orv
