// Test fixture of the output system: builds tables through the module's own interface (the
// bridges and host_obj_call) as the procedure's table builders do, in a test host.
//
//     OutputFixture f(80);                 // LINESIZE 80
//     f.step([&] { f.start(); send_canon_table(f); });
//     f.output().recorder().table("CanCorr");   f.listing();
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "host/objcall.h"
#include "support/test_host.h"
#include "zol/output_component.h"

namespace output_test {

inline const double kNoTest = std::bit_cast<double>(uint64_t{0xFFFFD20000000000});    // shown blank
inline const double kInfinite = std::bit_cast<double>(uint64_t{0xFFFFB60000000000});  // shown "Infty"
inline const double kMissing = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});   // shown "."

// ---- attributes ----
inline ObjAttr attr(uint16_t id, uint16_t type) {
    ObjAttr a{};
    a.id = id;
    a.type = type;
    return a;
}
inline ObjAttr int_attr(uint16_t id, int32_t v) {
    ObjAttr a = attr(id, kAttrInt);
    a.value.i = v;
    return a;
}
inline ObjAttr int13_attr(uint16_t id, int32_t v) {
    ObjAttr a = attr(id, kAttrInt13);
    a.ext.i13 = v;
    return a;
}
inline ObjAttr char_attr(uint16_t id, char c) {
    ObjAttr a = attr(id, kAttrChar);
    a.value.i = c;
    return a;
}
inline ObjAttr text_attr(uint16_t id, const char* text) {
    ObjAttr a = attr(id, kAttrText);
    a.text_len = static_cast<uint16_t>(std::char_traits<char>::length(text));
    a.ext.text = text;
    return a;
}
inline ObjAttr handle_attr(uint16_t id, TextHandle h) {
    ObjAttr a = attr(id, kAttrHandle);
    a.value.p = h;
    return a;
}
inline ObjAttr lit_attr(uint16_t id, const char* text) { return handle_attr(id, host_text_lit(text, -1)); }
inline ObjAttr ptr_attr(uint16_t id, uint16_t type, const void* p) {
    ObjAttr a = attr(id, type);
    a.value.p = const_cast<void*>(p);
    return a;
}
inline ObjAttr object_attr(uint16_t id, void* object = nullptr) { return ptr_attr(id, kAttrObject, object); }
// A dynamic variable: its name, then its value.
inline void dynamic(std::vector<ObjAttr>& attrs, const char* name, ObjAttr value) {
    attrs.push_back(lit_attr(kAttrPropertyName, name));
    value.id = kAttrPropertyValue;
    attrs.push_back(value);
}

inline int32_t send(void* object, uint32_t method, std::vector<ObjAttr>& attrs) {
    return host_obj_call(object, nullptr, method, static_cast<int32_t>(attrs.size()), attrs.data());
}
inline int32_t send(void* object, uint32_t method) { return host_obj_call(object, nullptr, method, 0, nullptr); }

// A test host with the output component, at a line size.
class OutputFixture {
public:
    explicit OutputFixture(int line_size = 132, int page_size = 200) {
        t_.load_module();
        t_.set("LINESIZE", std::to_string(line_size));
        t_.set("PAGESIZE", std::to_string(page_size));
    }
    zol::test::TestHost& host() { return t_; }
    zol::Output& component() { return *t_.host().find<zol::Output>(); }
    zol::OutputSystem& output() { return component().system(); }
    const zol::Recorder& recorder() { return output().recorder(); }
    zol::StepResult step(const std::function<void()>& body) { return t_.run(body); }
    const std::vector<std::string>& listing() const { return t_.listing(); }
    std::string listing_text() const {
        std::string all;
        for (const std::string& line : t_.listing()) all += line + "\n";
        return all;
    }

    // What the procedure does first: the output object, a section, and the procedure title.
    void* start(const char* title = "The TAXOMAP Procedure") {
        void* manager = nullptr;
        EXPECT_EQ(host_output_manager(&manager, 0), 0);
        std::vector<ObjAttr> create = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "manager"), object_attr(kAttrCreated),
                                       int_attr(kAttrCatalogue, kTxmCatalogue)};
        EXPECT_EQ(send(manager, 147, create), 0);
        out_ = create[2].value.p;
        send(out_, 435);
        set_title(1, title);
        return out_;
    }
    void* out() const { return out_; }

    void set_title(int line, const char* text) {
        std::vector<ObjAttr> a = {attr(0xFFFF, 0xFFFF), int_attr(kAttrTitleLine, line), int13_attr(kAttrProcTitle, 1), int_attr(kAttrTitleMode, -1),
                                  lit_attr(kAttrTextBody, text)};
        send(out_, 439, a);
    }
    void clear_titles(int from) {
        std::vector<ObjAttr> a = {attr(0xFFFF, 0xFFFF), int_attr(kAttrClearTitlesFrom, from)};
        send(out_, 439, a);
    }

    // Method 147 for a data table; returns the table object.
    void* create_table(const char* name, const char* label) {
        std::vector<ObjAttr> a = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "data"), object_attr(kAttrCreated), int_attr(kAttrTitleMode, -1),
                                  lit_attr(kAttrName, name), lit_attr(kAttrLabel, label)};
        EXPECT_EQ(send(out_, 147, a), 0);
        return a[2].value.p;
    }
    void double_column(void* table, const char* name, const double* cell) {
        std::vector<ObjAttr> a = {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, name), ptr_attr(kAttrCellBuffer, 17, cell)};
        EXPECT_EQ(send(table, 338, a), 0);
    }
    // Method 422 with the table as the second id-0 element (or as 504); returns the handle.
    void* bind(void* table, const char* path, bool as_504 = false, std::vector<ObjAttr> extra = {}) {
        std::vector<ObjAttr> a = {object_attr(kAttrSlot), as_504 ? object_attr(kAttrBoundTable, table) : object_attr(kAttrSlot, table),
                                  lit_attr(kAttrTemplate, path)};
        a.insert(a.end(), extra.begin(), extra.end());
        EXPECT_EQ(send(out_, 422, a), 0);
        return a[0].value.p;
    }
    int32_t output_table(void* binding, ObjAttr note = attr(0xFFFF, 0)) {
        std::vector<ObjAttr> a = {object_attr(kAttrSlot, binding)};
        if (note.id != 0xFFFF) a.push_back(note);
        return send(out_, 428, a);
    }
    // A table of one row: its columns ended (298), bound to the template at `path`, the row
    // (329) and the end of the table (299) sent, and the table written out; returns the status
    // of the output.
    int32_t output_one_row(void* table, const char* path) {
        send(table, 298);
        void* binding = bind(table, path);
        send(table, 329);
        send(table, 299);
        return output_table(binding);
    }

private:
    zol::test::TestHost t_;
    void* out_ = nullptr;
};

// ---- the three tables of the golden files ----

// The canonical-correlation table as its builder sends it, for eigenvalues 1.0, 0.3 and 0.1
// (an eigenvalue of 1 gives the infinite eigenvalue and difference; the last difference is
// the no-test value), with the single-correlation note under it.
void send_canon_table(OutputFixture& f);
inline constexpr const char* kCanonNote = "The canonical correlations are tested in order of size.";

// The pooled covariance matrix of four variables with labels (method 388, shape "sa"); or
// another matrix of theirs, its lower triangle by rows.
void send_pooled_covariance(OutputFixture& f);
void send_pooled_covariance(OutputFixture& f, const double* packed);

// The Classified matrix object: counts over percentages by a counting cell routine (462 "fb"
// and "ff"), and the priors row whose percentages are the no-test value.
void send_classified(OutputFixture& f);

}  // namespace output_test
