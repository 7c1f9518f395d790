// Data sets read from their files: sidecars as earlier versions wrote them (every column with
// a "name", the label also as the first title) read with the same names, types and labels,
// and so do the sidecars written now; a CSV file or a sidecar that is not a regular file is
// refused by what it is, never read (a pipe would wait for ever for a writer).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "zol/rowstore.h"
#include "zol/sidecar.h"

namespace zol {
namespace {

namespace fs = std::filesystem;

const std::string kBefore = ZOL_SOURCE_DIR "/tests/zol/sidecars_before";

// A scratch directory, removed with the object.
class Scratch {
public:
    Scratch() {
        char name[] = "/tmp/zol-sidecar-XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    ~Scratch() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct Column {
    std::string name;
    bool numeric;
    int length;
    std::string label;
    std::string format;  // format_text of the format, "" none
};

void expect_columns(const RowStore& store, const std::vector<Column>& want) {
    ASSERT_EQ(store.vars.size(), want.size());
    for (size_t j = 0; j < want.size(); ++j) {
        SCOPED_TRACE(want[j].name);
        EXPECT_EQ(store.vars[j].name, want[j].name);
        EXPECT_EQ(store.vars[j].numeric, want[j].numeric);
        EXPECT_EQ(store.vars[j].length, want[j].length);
        EXPECT_EQ(store.vars[j].label, want[j].label);
        EXPECT_EQ(format_text(store.vars[j].format), want[j].format);
    }
}

// The sidecar the writer gives a data set of the store's descriptors.
std::string sidecar_of(const RowStore& store, const std::string& csv_name) {
    TableMeta meta{store.label, store.type, {}};
    for (const Variable& v : store.vars) meta.columns.push_back({v.name, v.numeric, v.length, v.label, v.format, v.informat, {}});
    return sidecar_text(meta, csv_name);
}

// The fixtures are an OUT= and an OUTSTAT= of a labelled input (labels on Species and SL, a
// format on SL) and an OUT= of a variable named größe under VALIDVARNAME=ANY.
TEST(SidecarsWrittenBefore, ReadWithTheSameNamesTypesAndLabelsAndSoDoTheirSidecarsWrittenNow) {
    const std::string kind = "Kind of iris", sepal = "Sepal length in cm";
    const struct {
        const char* member;
        bool any_names;
        std::string label, type;
        std::vector<Column> columns;
    } cases[] = {
        {"labelled", false, "", "",
         {{"Species", false, 1, kind, ""}, {"SL", true, 8, sepal, "5.1"}, {"PW", true, 8, "", ""},
          {"A", true, 8, "", ""}, {"B", true, 8, "", ""}, {"_INTO_", false, 1, kind, ""}}},
        {"stat", false, "DUZURODINANT CALIBRATION INFORMATION", "LINEAR",
         {{"Species", false, 1, kind, ""}, {"_TYPE_", false, 8, "", ""}, {"_NAME_", false, 32, "", ""},
          {"SL", true, 8, sepal, ""}, {"PW", true, 8, "", ""}}},
        {"umlaut", true, "", "",
         {{"Art", false, 1, "", ""}, {"größe", true, 8, "", ""}, {"_w", true, 8, "", ""},
          {"A", true, 8, "", ""}, {"B", true, 8, "", ""}, {"_INTO_", false, 1, "", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string csv = std::string(c.member) + ".csv";
        Message error;
        const auto before = load_row_store(kBefore + "/" + csv, c.any_names, error);
        ASSERT_NE(before, nullptr) << error.number << " " << (error.inserts.empty() ? "" : error.inserts.back());
        EXPECT_EQ(before->label, c.label);
        EXPECT_EQ(before->type, c.type);
        expect_columns(*before, c.columns);

        Scratch now;
        fs::copy_file(kBefore + "/" + csv, now.path(csv));
        test::write_text(now.path(csv + "-metadata.json"), sidecar_of(*before, csv));
        const auto again = load_row_store(now.path(csv), c.any_names, error);
        ASSERT_NE(again, nullptr) << error.number << " " << (error.inserts.empty() ? "" : error.inserts.back());
        EXPECT_EQ(again->label, c.label);
        EXPECT_EQ(again->type, c.type);
        expect_columns(*again, c.columns);
    }
}

// Opens the named pipe for writing and closes it again after a while, unless released first:
// a reader that opened the pipe and waits for its writer then sees the end of the data, so
// that a reader that should never have opened it fails the test instead of hanging it.
class PipeRescue {
public:
    explicit PipeRescue(std::string path)
        : thread_([this, path = std::move(path)] {
              std::unique_lock lock(mutex_);
              if (released_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; })) return;
              const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}
    ~PipeRescue() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::thread thread_;
};

TEST(SidecarFiles, ACsvFileOrSidecarThatIsNotARegularFileIsRefusedByWhatItIs) {
    enum class Make { Pipe, Directory, Device };
    const struct {
        const char* name;
        const char* made;  // which file is made other than a regular one: the CSV file or its sidecar
        Make make;
        int message;
        const char* kind;  // the second insert, or nullptr when there is none
    } cases[] = {
        {"a pipe as the CSV file", ".csv", Make::Pipe, kMsgNotRegularFile, "a named pipe (FIFO)"},
        {"a pipe as the sidecar", ".csv-metadata.json", Make::Pipe, kMsgNotRegularFile, "a named pipe (FIFO)"},
        {"a device as the CSV file", ".csv", Make::Device, kMsgNotRegularFile, "a character device"},
        {"a directory as the CSV file", ".csv", Make::Directory, kMsgIsDirectory, nullptr},
        {"a directory as the sidecar", ".csv-metadata.json", Make::Directory, kMsgIsDirectory, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        const std::string csv = dir.path("d.csv"), odd = dir.path(std::string("d") + c.made);
        if (odd != csv) test::write_text(csv, "x\n1\n");
        switch (c.make) {
            case Make::Pipe: ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0); break;
            case Make::Directory: fs::create_directory(odd); break;
            case Make::Device: fs::create_symlink("/dev/null", odd); break;
        }
        Message error;
        std::shared_ptr<RowStore> store;
        {
            PipeRescue rescue(odd);
            store = load_row_store(csv, false, error);
        }
        EXPECT_EQ(store, nullptr);
        EXPECT_EQ(error.number, c.message);
        std::vector<std::string> inserts = {odd};
        if (c.kind != nullptr) inserts.push_back(c.kind);
        EXPECT_EQ(error.inserts, inserts);
    }
}

}  // namespace
}  // namespace zol
