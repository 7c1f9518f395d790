// A test host with WORK in a fresh temporary directory, and small helpers to write and read
// the files of that library and to read data sets the way the module does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/bridges_core.h"
#include "host/dataio.h"
#include "support/files.h"
#include "support/test_host.h"
#include "zol/datasets.h"

namespace zol::test {

class DataFixture : public ::testing::Test {
protected:
    DataFixture() {
        char name[] = "/tmp/zol-data-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_.host().assign_library("WORK", dir_);
        t_.load_module();
        data_ = t_.host().find<zol::DataSets>();
    }
    ~DataFixture() override { std::filesystem::remove_all(dir_); }

    void write_file(const std::string& name, const std::string& text) { zol::test::write_text(dir_ + "/" + name, text); }
    std::string read_file(const std::string& name) { return zol::test::file_text(dir_ + "/" + name); }
    bool exists(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The log line of message `number` of the data set catalogue, or "".
    std::string message(int number) { return t_.message_line(kDataCatalogue, number); }

    TestHost t_;
    std::string dir_;
    zol::DataSets* data_ = nullptr;
};

// A binding set of one numeric variable (raw value) of a data set.
struct NumberReader {
    HostBindSet* set = nullptr;
    double value = 0;
    NumberReader(HostDataSet* ds, int32_t number) {
        EXPECT_EQ(host_bind_alloc(ds, 1, &set), 0);
        EXPECT_EQ(host_var_bind(set, number, 0, &value, 8, kBindRaw, 0, 0), 0);
        EXPECT_EQ(host_bind_end(set), 0);
    }
    // The values of the rest of the current BY group.
    std::vector<double> rest_of_group(HostDataSet* ds) {
        std::vector<double> values;
        while (ds_read_next(ds) != nullptr) {
            ds_bind_fetch(set);
            values.push_back(value);
        }
        return values;
    }
};

}  // namespace zol::test
