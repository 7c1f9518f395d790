// A test host with WORK in a fresh directory and the procedure's records filled the way the
// PROC statement and option phases leave them, so that the TESTDATA=/OUTSTAT= set-up, the
// output layouts and the writers run in-process on real data sets:
//
//     run([&] {
//         use_data("work.train", {"g"}, "species", {"x1", "x2"});   // DATA=, BY, CLASS, VAR
//         set_levels({"setosa", "virginica"});
//         cs().out_set = output("work.out");
//         txm_define_output_layouts(0);
//     });
//     EXPECT_EQ(layout("out"), "g:N8 species:C10 ...");
//
// `layout` describes a written data set as "name:N8" / "name:C12" per variable, with
// '[label]' and '{format}' where the variable has them, then " | TYPE=... LABEL=...".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "host/dataio.h"
#include "matrix/zma.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "support/files.h"
#include "support/test_host.h"
#include "zol/datasets.h"
#include "zol/rowstore.h"

namespace proc_test {

class RecordsFixture : public ::testing::Test {
protected:
    RecordsFixture() {
        char name[] = "/tmp/zol-proc-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_.host().assign_library("WORK", dir_);
        t_.load_module();
        data_ = t_.host().find<zol::DataSets>();
    }
    ~RecordsFixture() override {
        active_ = nullptr;
        std::filesystem::remove_all(dir_);
    }

    void write_file(const std::string& name, const std::string& text) { zol::test::write_text(dir_ + "/" + name, text); }
    std::string read_file(const std::string& name) { return zol::test::file_text(dir_ + "/" + name); }
    bool exists(const std::string& name) { return std::filesystem::exists(dir_ + "/" + name); }

    // Runs `body` as a step with the records attached, the main pool made and the matrix
    // workspace started, as after the PROC statement phase.
    zol::StepResult run(const std::function<void()>& body) {
        return t_.run([&] {
            attach();
            body();
        });
    }

    ProcState& ps() { return ps_; }
    ClassifyState& cs() { return cs_; }
    StatementValues& values() { return values_; }

    HostDataSet* input(const std::string& name) { return data_->open_input(name); }
    HostDataSet* output(const std::string& name) { return data_->open_output(name); }

    int32_t var_number(HostDataSet* ds, const std::string& name) {
        int32_t number = 0;
        EXPECT_EQ(host_var_find(ds, name.data(), static_cast<int32_t>(name.size()), &number, 0), 0) << name;
        return number;
    }

    // A variable list of the statement values; the numbers live in the fixture.
    HostVarList list(HostDataSet* ds, const std::vector<std::string>& names) {
        std::vector<int32_t>& numbers = lists_.emplace_back();
        for (const std::string& n : names) numbers.push_back(var_number(ds, n));
        return HostVarList{0, static_cast<int32_t>(numbers.size()), nullptr, numbers.data()};
    }

    // DATA= with its BY, CLASS and VAR variables, the buffers and the binding set of the
    // PROC statement phase (raw data; options as after option resolution: METHOD=NORMAL,
    // POOL=YES, NCAN = p).
    void use_data(const std::string& name, const std::vector<std::string>& by, const std::string& cls,
                  const std::vector<std::string>& vars) {
        HostDataSet* ds = input(name);
        ASSERT_NE(ds, nullptr) << t_.log_text();
        ps_.data_set = ds;
        host_ds_attr(ds, kDsAttrTypeGet, ps_.type_text);
        host_ds_attr(ds, kDsAttrLibName, ps_.data_name1);
        host_ds_attr(ds, kDsAttrMemName, ps_.data_name2);
        txm_member_name(ds, ps_.data_member);
        values_.by = list(ds, by);
        if (!by.empty()) {
            ASSERT_EQ(data_->set_by(ds, values_.by), 0);
        }
        ps_.by_count = values_.by.count;
        ps_.by_numbers = values_.by.numbers;

        values_.class_list = list(ds, {cls});
        ps_.class_num = values_.class_list.numbers[0];
        HostVarDesc d;
        ASSERT_EQ(host_var_info(ds, ps_.class_num, &d), 0);
        ps_.class_type = d.type;
        ps_.class_name = d.name;
        ps_.class_name_len = d.name_len;
        ps_.class_just = d.right_just ? 'r' : 'l';
        ps_.class_len = std::min<int32_t>(d.length, 256);
        ps_.class_fmt_width = std::min<int32_t>(d.formatted_width, 256);
        ps_.class_formatted = d.type == kVarCharacter || d.format_name_len > 0 || d.format_width > 0 ? -1 : 0;

        values_.var = list(ds, vars);
        ps_.nvar = values_.var.count;
        ps_.var_numbers = values_.var.numbers;
        ps_.var_name_width = 1;
        for (const std::string& v : vars) ps_.var_name_width = std::max<int32_t>(ps_.var_name_width, v.size());
        var_names_.assign(static_cast<size_t>(ps_.var_name_width) * vars.size(), ' ');
        for (size_t k = 0; k < vars.size(); ++k) std::memcpy(&var_names_[k * ps_.var_name_width], vars[k].data(), vars[k].size());
        ps_.var_names = var_names_.data();
        const int32_t p = ps_.nvar;
        ps_.vec_bytes = 8 * p;
        ps_.packed_count = p * (p + 1) / 2;
        ps_.packed_bytes = 8 * ps_.packed_count;

        const size_t extra = 8 * ((static_cast<size_t>(ps_.class_fmt_width) + 7) / 8) + 8;
        obs_values_.assign(p + extra / 8, 0.0);
        obs_values2_.assign(p + extra / 8, 0.0);
        total_means_.assign(p, 0.0);
        total_std_.assign(p, 0.0);
        std_scaled_.assign(p, 0);
        ps_.obs_values = obs_values_.data();
        ps_.obs_values2 = obs_values2_.data();
        ps_.total_means = total_means_.data();
        ps_.total_std = total_std_.data();
        ps_.std_scaled = std_scaled_.data();
        class_fmt_buf_.assign(ps_.class_fmt_width, ' ');
        class_raw_buf_.assign(ps_.class_len, ' ');
        ps_.class_fmt_buf = class_fmt_buf_.data();
        ps_.class_raw_buf = class_raw_buf_.data();

        ASSERT_EQ(host_bind_alloc(ds, p + ps_.by_count + 4, &ps_.data_reader), 0);
        ASSERT_EQ(host_var_bind(ps_.data_reader, ps_.class_num, 0, ps_.class_fmt_buf, ps_.class_fmt_width, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(ps_.data_reader, ps_.class_num, 0, ps_.class_fmt32, 32, kBindFormatted, 0, 0), 0);
        if (ps_.class_type == kVarNumeric) {
            ASSERT_EQ(host_var_bind(ps_.data_reader, ps_.class_num, 0, &ps_.class_num_value, 8, kBindRaw, 0, 0), 0);
        } else {
            ASSERT_EQ(host_var_bind(ps_.data_reader, ps_.class_num, 0, ps_.class_raw_buf, ps_.class_len, kBindRaw, 0, 0), 0);
        }
        for (int32_t k = 0; k < p; ++k) {
            ASSERT_EQ(host_var_bind(ps_.data_reader, ps_.var_numbers[k], 0, ps_.obs_values + k, 8, kBindRaw, 0, 0), 0);
        }

        cs_.method = Method::normal;
        ps_.pool_code = 1;
        cs_.ncan = p;
        std::memcpy(cs_.canon_prefix, "Can                             ", 32);
        cs_.canon_prefix_len = 3;
        host_read_begin_copy(ds, &scratch_);
    }

    // The class levels, in level order: formatted values (put in a field of class_fmt_width
    // the way the host formats them: numbers right-justified) and their variable names.
    void set_levels(const std::vector<std::string>& values, std::vector<std::string> names = {}) {
        if (names.empty()) names = values;
        const int32_t w = ps_.class_fmt_width;
        const size_t n = values.size();
        level_texts_.assign(n * w, ' ');
        level_names_.assign(n * 32, ' ');
        for (size_t l = 0; l < n; ++l) {
            const std::string& v = values[l];
            const size_t at = ps_.class_just == 'r' && v.size() < static_cast<size_t>(w) ? w - v.size() : 0;
            std::memcpy(&level_texts_[l * w + at], v.data(), std::min<size_t>(v.size(), w));
            std::memcpy(&level_names_[l * 32], names[l].data(), std::min<size_t>(names[l].size(), 32));
        }
        level_posterior_.assign(n, 0.0);
        level_density_.assign(n, 0.0);
        cs_.nlevels = static_cast<int32_t>(n);
        cs_.level_texts = level_texts_.data();
        cs_.level_table = reinterpret_cast<ClassLevelEntry*>(level_names_.data());
        cs_.level_posterior = level_posterior_.data();
        cs_.level_density = level_density_.data();
    }

    // The layout of a written data set (see the top of this file), or what went wrong.
    std::string layout(const std::string& member) {
        zol::Message error;
        auto store = zol::load_row_store(dir_ + "/" + member + ".csv", false, error);
        if (!store) return "(not readable: message " + std::to_string(error.number) + ")";
        std::string text;
        for (const zol::Variable& v : store->vars) {
            if (!text.empty()) text += ' ';
            text += v.name + ":" + (v.numeric ? "N" : "C") + std::to_string(v.length);
            if (!v.label.empty()) text += "[" + v.label + "]";
            if (v.format.kind != zol::Format::None) text += "{" + zol::format_text(v.format) + "}";
        }
        return text + " | TYPE=" + store->type + " LABEL=" + store->label;
    }
    // The CSV text of a written data set without its header line.
    std::string rows(const std::string& member) {
        const std::string all = read_file(member + ".csv");
        const size_t eol = all.find('\n');
        return eol == std::string::npos ? "" : all.substr(eol + 1);
    }

    // From here on every host_ds_attr call is recorded in attr_calls, and a (data set, code)
    // pair of attr_overrides is answered with its integer value instead of by the host; a
    // null data set there stands for every data set.
    void intercept_attributes() {
        active_ = this;
        host_attr_ = reinterpret_cast<AttrFn*>(t_.host().tables().get(203, 50));
        t_.replace_slot(203, 50, reinterpret_cast<void*>(&attr_hook));
    }
    std::vector<std::pair<HostDataSet*, int32_t>> attr_calls;
    std::map<std::pair<HostDataSet*, int32_t>, int32_t> attr_overrides;

    zol::test::TestHost t_;
    std::string dir_;
    zol::DataSets* data_ = nullptr;

private:
    using AttrFn = int32_t(HostDataSet*, int32_t, void*);
    static int32_t attr_hook(HostDataSet* ds, int32_t code, void* value) {
        active_->attr_calls.emplace_back(ds, code);
        auto it = active_->attr_overrides.find({ds, code});
        if (it == active_->attr_overrides.end()) it = active_->attr_overrides.find({nullptr, code});
        if (it == active_->attr_overrides.end()) return active_->host_attr_(ds, code, value);
        std::memcpy(value, &it->second, sizeof it->second);
        return 0;
    }
    static inline RecordsFixture* active_ = nullptr;
    AttrFn* host_attr_ = nullptr;

    void attach() {
        ps_ = ProcState{};
        cs_ = ClassifyState{};
        pass_ = ClassifyPass{};
        npar_ = NparState{};
        area_ = ProcWorkArea{};
        area_.proc_state = &ps_;
        area_.classify_pass = &pass_;
        area_.classify_state = &cs_;
        area_.npar_state = &npar_;
        proc_attach_work_area(&area_);
        values_ = StatementValues{};
        parsed_ = ParsedStatement{};
        parsed_.values = &values_;
        ps_.parsed_statement = &parsed_;
        ps_.proc_kind = 'D';
        ps_.main_pool = host_pool_create(0, 1024, 0x1002);
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        ps_.next_matrix_number = 6;
    }

    ProcState ps_{};
    ClassifyState cs_{};
    ClassifyPass pass_{};
    NparState npar_{};
    ProcWorkArea area_{};
    StatementValues values_{};
    ParsedStatement parsed_{};
    void* scratch_ = nullptr;
    std::vector<std::vector<int32_t>> lists_;
    std::string var_names_, class_fmt_buf_, class_raw_buf_, level_texts_, level_names_;
    std::vector<double> obs_values_, obs_values2_, total_means_, total_std_, level_posterior_, level_density_;
    std::vector<int32_t> std_scaled_;
};

}  // namespace proc_test
