#include "shell/run.h"

int main(int argc, char** argv) { return kestrova::shell::run(argc, argv); }
