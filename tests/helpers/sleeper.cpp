// A stand-in program for the process tests: sleeps until it is ended (at most a minute, so a
// failed test leaves nothing running), or exits at once with the code given after "exit".
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    for (int i = 0; i < 600; ++i) ::usleep(100000);
    return 0;
}
