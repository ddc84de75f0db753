#pragma once

namespace corvyn {

// The whole program: the mode choice, the normal start and the event loop. Returns the exit code.
int run(int argc, char** argv);

}  // namespace corvyn
