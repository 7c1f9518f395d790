// Utility files: anonymous scratch files, transfers at 64-bit positions, and their failures.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "support/test_host.h"

namespace {

// A private TMPDIR for one test, removed afterwards.
class ScratchDir {
public:
    // mkdtemp fills in the name in place; path_ copies it before the array goes out of scope, and
    // the old TMPDIR is saved together with whether it was set at all.
    ScratchDir() {
        char name[] = "/tmp/zol-ufiles-XXXXXX";
        path_ = mkdtemp(name);
        const char* old = getenv("TMPDIR");
        if (old) saved_ = old;
        had_ = old != nullptr;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    // Restores TMPDIR exactly, unsetting it if it had no value; rmdir removes only an empty
    // directory, so a file left behind keeps the directory.
    ~ScratchDir() {
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
        rmdir(path_.c_str());
    }
    // Counts entries other than "." and ".." in the private directory.
    size_t entries() const {
        size_t n = 0;
        DIR* d = opendir(path_.c_str());
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
        return n;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_, saved_;
    bool had_ = false;
};

TEST(Ufiles, WriteSeekAndReadBackAtOffsetsBeyondFourGigabytes) {
    ScratchDir dir;
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        unsigned char parameters[196] = {};
        uint32_t flags = 0x84000008u;
        std::memcpy(parameters + 64, &flags, 4);
        HostUfile* file = nullptr;
        ASSERT_EQ(host_ufile_open(&file, parameters), 0);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(dir.entries(), 0u) << "the file has no name in TMPDIR";

        // 5 GiB + 1 is 5368709121, above 4294967296, so the position needs more than 32 bits.
        const double far = 5.0 * 1024 * 1024 * 1024 + 1;  // past 2^32: a sparse file
        const double values[3] = {1.5, -2.25, 1e300};
        ASSERT_EQ(host_ufile_seek_dbl(file, far), 0);
        ASSERT_EQ(host_ufile_write(file, values, sizeof values), 0);
        // Writing at offset 1 leaves byte 0 unwritten, which the read from offset 0 below must
        // return as zero.
        ASSERT_EQ(host_ufile_seek(file, 1), 0);
        ASSERT_EQ(host_ufile_write(file, "abc", 3), 0);

        double back[3] = {};
        // Starting 8 bytes in skips values[0], so back[0] gets -2.25 and back[1] gets 1e300;
        // back[2] stays zero.
        ASSERT_EQ(host_ufile_seek_dbl(file, far + 8), 0);
        ASSERT_EQ(host_ufile_read(file, back, 16), 0);
        EXPECT_EQ(back[0], -2.25);
        EXPECT_EQ(back[1], 1e300);
        // The 16-byte read ended at far + 24, the end of the written data.
        EXPECT_NE(host_ufile_read(file, back, 8), 0) << "nothing beyond the end";
        char text[4] = {};
        ASSERT_EQ(host_ufile_seek(file, 0), 0);
        ASSERT_EQ(host_ufile_read(file, text, 4), 0);
        EXPECT_EQ(std::string(text, 4), std::string("\0abc", 4)) << "unwritten bytes read as zero";
        EXPECT_EQ(host_ufile_close(file, 1), 0);
        EXPECT_NE(host_ufile_close(file, 1), 0) << "a closed handle is refused";
    });
}

TEST(Ufiles, BadPositionsAndHandlesAreRefused) {
    ScratchDir dir;
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostUfile* file = nullptr;
        ASSERT_EQ(host_ufile_open(&file, nullptr), 0);
        // Negative, fractional, huge and NaN positions each return kUfileBadSeek.
        for (double bad : {-1.0, 0.5, 1e30, std::nan("")}) EXPECT_EQ(host_ufile_seek_dbl(file, bad), zol::kUfileBadSeek) << bad;
        EXPECT_EQ(host_ufile_seek(file, -8), zol::kUfileBadSeek);
        int not_a_file = 0;
        // A pointer that no open returned is answered with kUfileBadHandle.
        EXPECT_EQ(host_ufile_read(reinterpret_cast<HostUfile*>(&not_a_file), &not_a_file, 1), zol::kUfileBadHandle);
        HostUfile* kept = nullptr;
        ASSERT_EQ(host_ufile_open(&kept, nullptr), 0);  // left open, as the raw-data file is
        // Both files are still open here because neither is closed inside the step.
        EXPECT_EQ(t.host().ufiles().open_count(), 2u);
    });
    EXPECT_EQ(t.host().ufiles().open_count(), 0u) << "the step end closes what is left";
}

TEST(Ufiles, OpenFailsWithAStatusThatExplainsItself) {
    zol::test::TestHost t;
    t.load_module();
    // No ScratchDir here, so TMPDIR is saved and restored by hand.
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent/zol", 1);
    int32_t status = 0;
    t.run([&] {
        // The handle is set to a non-null value first, so the check below shows that a failed open
        // clears it.
        HostUfile* file = reinterpret_cast<HostUfile*>(&status);
        status = host_ufile_open(&file, nullptr);
        EXPECT_EQ(file, nullptr);
        host_status_msg(0, status);
    });
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_LT(status, 0);
    EXPECT_TRUE(t.log_contains("ERROR 601-63: A utility file could not be created in /nonexistent/zol")) << t.log_text();
}

TEST(Ufiles, InjectedFailuresHitTheNthCallOfTheirKindOnly) {
    ScratchDir dir;
    zol::test::TestHost t;
    t.load_module();
    zol::Ufiles& ufiles = t.host().ufiles();
    t.run([&] {
        HostUfile* file = nullptr;
        ASSERT_EQ(host_ufile_open(&file, nullptr), 0);
        // Baseline of write calls, so the count check below covers only the four writes made here.
        const uint64_t writes = ufiles.calls(zol::UfileCall::write);
        ufiles.fail_calls(zol::UfileCall::write, 2, 2);  // the 2nd and 3rd write from now
        const double values[4] = {1.0, 2.0, 3.0, 4.0};
        EXPECT_EQ(host_ufile_write(file, &values[0], 8), 0);
        EXPECT_EQ(host_ufile_write(file, &values[1], 8), zol::kUfileIoFailed);
        EXPECT_EQ(host_ufile_write(file, &values[2], 8), zol::kUfileIoFailed);
        EXPECT_EQ(host_ufile_write(file, &values[3], 8), 0);
        // The count rises by 4, so failed calls are counted as calls too.
        EXPECT_EQ(ufiles.calls(zol::UfileCall::write), writes + 4);

        ufiles.fail_calls(zol::UfileCall::seek, 1);
        EXPECT_EQ(host_ufile_seek_dbl(file, 0), zol::kUfileIoFailed);
        EXPECT_EQ(host_ufile_seek(file, 8), 0) << "both seek services count as seeks";
        ufiles.fail_calls(zol::UfileCall::read, 1);
        double back = 0;
        EXPECT_EQ(host_ufile_read(file, &back, 8), zol::kUfileIoFailed);
        EXPECT_EQ(back, 0.0) << "a failed read transfers nothing";
        // Seeking again keeps the check from depending on where the failed read left the position;
        // only writes 1 and 4 landed, at offsets 0 and 8.
        ASSERT_EQ(host_ufile_seek(file, 8), 0);
        EXPECT_EQ(host_ufile_read(file, &back, 8), 0);
        EXPECT_EQ(back, 4.0) << "the failed writes wrote nothing and did not move the position";

        ufiles.fail_calls(zol::UfileCall::open, 1);
        // Preset to the open file, so the check below shows that the refused open sets the handle
        // to nullptr.
        HostUfile* refused = file;
        const int32_t status = host_ufile_open(&refused, nullptr);
        EXPECT_EQ(status, zol::kUfileOpenFailed);
        EXPECT_EQ(refused, nullptr);
        host_status_msg(0, status);
        EXPECT_EQ(ufiles.open_count(), 1u);
        HostUfile* later = nullptr;
        EXPECT_EQ(host_ufile_open(&later, nullptr), 0) << "only the nth open fails";
    });
    // The injected open failure is reported with the directory that TMPDIR names.
    EXPECT_TRUE(t.log_contains("A utility file could not be created in " + dir.path())) << t.log_text();
}

}  // namespace
