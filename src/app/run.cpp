#include "app/run.h"

#include <cstdio>

namespace corvyn {

int run(int, char**) {
    std::fputs("Corvyn 0.3.8\n", stdout);
    return 0;
}

}  // namespace corvyn
