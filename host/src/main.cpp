#include "pontyx_main.h"

int main(int argc, char** argv) { return PontyxMain(argc, argv); }
