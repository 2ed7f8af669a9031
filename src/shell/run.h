#pragma once

namespace kestrova::shell {

// Builds the desktop shell and runs its event loop; returns the exit code.
int run(int argc, char** argv);

}  // namespace kestrova::shell
