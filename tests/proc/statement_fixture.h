// A test host for the set-up phases: WORK in a fresh temporary directory with small data sets,
// the step run through the module's main routine with the real parser, PROC statement and
// option phases, and the run stopped right after option resolution. What the phases left in
// the procedure records is copied out when option resolution returns, whatever it returned,
// so a test sees the records of a run that went on as well as of one that ended.
//
//     SetupFixture f;  (as a test fixture)
//     data("a", "c$,x,y", {"A,1,2", "B,3,4"});
//     auto r = run("proc taxomap data=a k=3; class c; run;");
//     EXPECT_EQ(messages(), (std::vector<int>{901}));  EXPECT_EQ(r.return_code, 2000);
//     EXPECT_EQ(seen().np.k, 3);
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/dataio.h"
#include "host/codes.h"
#include "driver/main.h"
#include "driver/phases.h"
#include "proc/procstate.h"
#include "support/data_set_text.h"
#include "support/test_host.h"
#include "zol/output_component.h"

namespace proc_test {

// The procedure records as option resolution left them, and what their pointers held (the
// pointers themselves are dead once the step has ended).
struct SeenRecords {
    bool resolved = false;       // option resolution ran
    int32_t resolve_result = 0;  // what it returned
    ProcState ps{};
    ClassifyState cs{};
    ClassifyPass pass{};
    NparState np{};
    std::vector<int32_t> var_numbers;
    std::vector<std::string> var_names;   // the blank-padded name fields
    std::vector<std::string> var_labels;  // the label fields, when there are any
    std::string canon_prefix;             // canon_prefix_len characters
    uint32_t reader_capacity = 0;         // variables given to the DATA= binding set
    std::string class_name;               // the CLASS variable's name
    bool read_one = false;                // the first observation was read through data_reader
    std::vector<double> first_values;     // its analysis values
    std::string first_class;              // its formatted class value (class_fmt_width)
    std::string first_raw_class;          // its raw character class value (class_len)
};

inline SeenRecords* seen_records = nullptr;

// Reads the first observation of DATA= through the binding set the PROC statement built.
inline void read_first_observation(SeenRecords& s) {
    const ProcState* ps = proc_state();
    if (ps->data_reader == nullptr || ds_read_next(ps->data_set) == nullptr) return;
    ds_bind_fetch(ps->data_reader);
    s.read_one = true;
    s.first_values.assign(ps->obs_values, ps->obs_values + ps->nvar);
    s.first_class.assign(ps->class_fmt_buf, static_cast<size_t>(ps->class_fmt_width));
    if (ps->class_raw_buf) s.first_raw_class.assign(ps->class_raw_buf, static_cast<size_t>(ps->class_len));
}

inline int32_t resolve_and_keep() {
    const int32_t result = txm_resolve_options();
    SeenRecords& s = *seen_records;
    read_first_observation(s);
    s.resolved = true;
    s.resolve_result = result;
    s.ps = *proc_state();
    s.cs = *classify_state();
    s.pass = *classify_pass();
    s.np = *npar_state();
    const ProcState& ps = s.ps;
    for (int32_t i = 0; ps.var_numbers != nullptr && i < ps.nvar; ++i) {
        s.var_numbers.push_back(ps.var_numbers[i]);
        if (ps.var_names) s.var_names.emplace_back(ps.var_names + i * ps.var_name_width, ps.var_name_width);
        if (ps.var_labels) s.var_labels.emplace_back(ps.var_labels + i * ps.var_label_width, ps.var_label_width);
    }
    if (ps.data_reader) s.reader_capacity = ps.data_reader->capacity;
    if (ps.class_name) s.class_name.assign(ps.class_name, static_cast<size_t>(ps.class_name_len));
    s.canon_prefix.assign(s.cs.canon_prefix, static_cast<size_t>(std::max(s.cs.canon_prefix_len, 0)));
    return result;
}

// The phase after option resolution ends the run, so the return code is the set-up's own.
inline int32_t stop_after_options() { return 1; }

class SetupFixture : public ::testing::Test {
protected:
    SetupFixture() {
        char name[] = "/tmp/zol-setup-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_.host().assign_library("WORK", dir_);
        saved_ = txm_routines;
        txm_routines.resolve_options = resolve_and_keep;
        txm_routines.setup_testdata_outstat = stop_after_options;
        seen_records = &seen_;
    }
    ~SetupFixture() override {
        txm_routines = saved_;
        seen_records = nullptr;
        std::filesystem::remove_all(dir_);
    }

    // A data set of WORK: `columns` names its variables, a trailing '$' for a character one;
    // `type` its TYPE; `extra` per variable more sidecar members (JSON text, e.g. a format).
    void data(const std::string& member, const std::string& columns, const std::vector<std::string>& rows,
              const std::string& type = "", const std::map<std::string, std::string>& extra = {}) {
        const zol::test::DataSetText d = zol::test::data_set_text(member, columns, rows, type, extra);
        std::ofstream(dir_ + "/" + member + ".csv") << d.csv;
        std::ofstream(dir_ + "/" + member + ".csv-metadata.json") << d.sidecar;
    }

    // The usual raw data set "a": class c, numeric x, y, z, f (frequencies), w (weights),
    // character s and id.
    void raw_data() {
        data("a", "c$,x,y,z,f,w,s$,id$", {"A,1,2,3,1,1,p,o1", "A,2,3,5,2,1,q,o2", "B,5,1,2,1,2,r,o3", "B,6,0,1,1,1,s,o4"});
    }

    zol::StepResult run(const std::string& program) {
        seen_ = SeenRecords{};
        return t_.run_main(program);
    }

    const SeenRecords& seen() const { return seen_; }

    // The numbers of the catalogue-190 messages in the log, in order, and the line of one.
    std::vector<int> messages() const { return t_.message_numbers(kTxmCatalogue); }
    std::string message(int number) const { return t_.message_line(kTxmCatalogue, number); }

    zol::Recorder& recorder() { return t_.host().find<zol::Output>()->recorder(); }

    zol::test::TestHost t_;
    std::string dir_;
    TxmRoutines saved_{};
    SeenRecords seen_;
};

// Text of a blank-padded field without its trailing blanks.
inline std::string stripped(const std::string& field) {
    const size_t end = field.find_last_not_of(' ');
    return end == std::string::npos ? "" : field.substr(0, end + 1);
}

}  // namespace proc_test
