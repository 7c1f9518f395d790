// The zol runner: reads a program, loads the module and runs each PROC step.
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zol [options] PROGRAM\n");
        return 2;
    }
    (void)argv;
    return 2;
}
