#include "exe/run.h"

int main(int argc, char** argv) { return quillomare::exe::main(argc, argv); }
