#include <csignal>
#include <cstdio>

#include "brenlo-mcp/Usage.h"

int main(int, char**) {
    std::signal(SIGPIPE, SIG_IGN);
    std::fprintf(stderr, "%s\n", brenlo::mcp::usage);
    return 1;
}
