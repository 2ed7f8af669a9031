#pragma once

namespace kestrova::shell {

// Builds the desktop shell and runs its event loop, then ends the process
// itself: once the loop has finished, the window, the web profile and the
// log facility are shut down, the standard streams flushed and the process
// exits with the loop's code without running static destructors or waiting
// for running tasks. A failure during start-up ends it with code 101.
// It never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace kestrova::shell
