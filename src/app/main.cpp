#include "app/CommandLine.h"

int main(int argc, char** argv) { return orv::RunMain(argc, argv); }
