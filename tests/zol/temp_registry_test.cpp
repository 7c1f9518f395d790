// The registry of temporary file names that a run ended by a signal removes: what it removes,
// what it leaves, and that it makes no new name once it has begun. Removal ends the registry
// for the process, so each case runs in a child process of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "zol/temp_registry.h"

namespace {

namespace fs = std::filesystem;

class Registry : public ::testing::Test {
protected:
    Registry() {
        char name[] = "/tmp/zol-registry-XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    ~Registry() override { fs::remove_all(dir_); }

    // Runs `body` in a child process; its exit status (the child's own checks).
    template <class Body>
    int in_child(Body body) {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(body());
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Makes a registered file named from `stem`; its path, the slot in *slot.
    std::string make(const std::string& stem, int* slot) const {
        std::string path = dir_ + "/" + stem + ".XXXXXX";
        const int fd = zol::create_registered(path, O_CLOEXEC, slot);
        if (fd >= 0) ::close(fd);
        return fd >= 0 ? path : "";
    }

    std::string dir_;
};

// Held names are removed; a claimed one (a placement renames it) and a forgotten one (its
// file now another's) are left; a name asked for afterwards is refused with EINTR.
TEST_F(Registry, RemovalTakesTheHeldNamesOnlyAndRefusesNewOnes) {
    std::string held, claimed, forgotten;
    const int status = in_child([&] {
        int a, b, c;
        held = make("held", &a);
        claimed = make("claimed", &b);
        forgotten = make("forgotten", &c);
        if (held.empty() || claimed.empty() || forgotten.empty()) return 1;
        if (a == zol::kUnregistered || b == zol::kUnregistered || c == zol::kUnregistered) return 2;
        if (!zol::claim(b)) return 3;
        zol::forget(c);
        zol::remove_registered_files();
        if (zol::claim(a)) return 4;  // removed: it cannot be claimed for a placement any more
        int d;
        std::string later = dir_ + "/later.XXXXXX";
        if (zol::create_registered(later, O_CLOEXEC, &d) >= 0 || errno != EINTR || d != zol::kUnregistered) return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string().substr(0, 5));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"claim", "forgo"}));
}

}  // namespace
