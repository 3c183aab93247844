// The process entry: role from the command line and the registry, the
// single-instance and kit checks, then the run in desktop or service mode.
#pragma once

int PontyxMain(int argc, char** argv);
