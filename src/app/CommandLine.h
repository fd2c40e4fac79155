#pragma once

namespace orv {

int RunMain(int argc, char** argv);

}  // namespace orv
