// zol-closer: the closer process of a run's replaced files (ReplacedFiles in zol/placement.h).
// It is started with the old files as its descriptors 3 and up, holds them until its standard
// input ends (the run has then closed its own copies), and ends: its end closes them, which
// frees their blocks, and the run waits for none of it. Not for users to start.
#include <unistd.h>

#include <cerrno>

int main() {
    char byte;
    ssize_t n;
    while ((n = ::read(0, &byte, 1)) > 0 || (n < 0 && errno == EINTR)) {
    }
    return 0;
}
