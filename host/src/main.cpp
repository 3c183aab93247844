/*
 * Calls LimitAllocatorRetention before PontyxMain allocates anything, then returns PontyxMain's
 * exit code.
 */
#include "engine/gateway/freed_memory.h"
#include "pontyx_main.h"

int main(int argc, char** argv)
{
    LimitAllocatorRetention();
    return PontyxMain(argc, argv);
}
