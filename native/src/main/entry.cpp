#include "main/program.h"
#include "shell/shell.h"

int main(int argc, char** argv) { return meldo::run_program(argc, argv, meldo::shell::run); }
