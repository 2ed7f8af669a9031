/*
 * Passes the command line to the shell; returning normally exits with status 0.
 */
#include "shell/run.h"

int main(int argc, char** argv) { kestrova::shell::run(argc, argv); }
