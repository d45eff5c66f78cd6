#include "main/program.h"
int main(int argc, char** argv) { return meldo::run_program(argc, argv); }
