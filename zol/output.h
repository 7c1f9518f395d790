// The output system: the host objects the module drives by numbered methods (the output
// manager, the output object, data tables, matrix objects, groups, text blocks and template
// bindings), the title lines, notes and style regions, and the listing they are printed on.
// Every table is recorded (recorder.h) and rendered (render.h) the moment it is output.
//
// Objects. Each object the module holds is a HostObject whose class record has 16 buckets
// (bucket = method id AND 15) of method nodes, and a parent: the manager and the output object
// find method 147 in their common parent class; every class ends at a root class without
// methods, so host_obj_call of a method an object does not have returns kObjNoMethod. Groups,
// text blocks and matrix objects have a direct end routine (class end_method). Objects and text
// handles live until the step ends. An object or handle the output system did not make (or that
// belongs to an ended step) is never dereferenced: the method gives a host message and
// kOutputBadObject.
//
// Object attributes (type 12): the module sends an out slot empty and the method stores the
// object it makes into the attribute's value.p (144 of methods 147 and 300, the first id-0
// element of 422). Method 439 ignores element 0 of its array (the module leaves it unfilled).
//
// Methods (receiver: M manager, O output object, T data table, X matrix object):
//   147 M,O  create: 146 kind "manager" (M only), "data", "matrix", or "template"/"title" (a text
//            block: 577 text, 273 alignment); 138 name, 296 label, 310 second label; 144 out
//   338 T    define a column: 103 kind (3, 4 integer; 5 double; 6 character field; 66 handle;
//            absent: 6 with 343, else 5), 138 name (339 when there is no 138), 296 label,
//            285 or 343 the cell buffer, 289 field width, 272 width, 270 decimals, 340 "w.d",
//            339 template column, 311/287 dynamic variables; a column defined from a variable
//            (2224, "RawClassVar") keeps the raw values, which its template does not show
//   298 T    end of columns
//   329 T    add a row from the cell buffers as they are now
//   299 T    end of rows (300 = 1 keeps the table open for another binding and output)
//   422 O    bind a table to a template: id-0 out slot; the table as the second id-0 element or
//            as 504; 339 template path; 311/287 dynamic variables
//   428 O    output the table of a binding (the first id-0 element); 378 = a text block object
//            or a text handle printed below the table; the rows added since the last output go
//   300 O    open a group: 144 out, 138 name, 296 label (closed by its end routine)
//   435 O    end of a section: the next output starts a new page
//   439 O    title lines: 440 = line (1 to 10) with 577 its text, or 442 = first line to clear
//   358 O    a note: 138 name, 577 text, 273 alignment, 580 a rule character
//   451 O    start (0:20 style name) or end (no attributes) a style region; in "MONOSPACE" the
//            lines of a centred note are centred as one block
//   388 O,X  a labelled-matrix table (O: from its own attributes; X: from the fills of 462)
//   462 X    fill a matrix object; the first fill gives the values, the second the values shown
//            under them
//   431 O    433 = 1 while the class-level pass reads all BY groups: BY lines set meanwhile
//            are not shown
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/zol_abi.h"
#include "zol/context.h"
#include "zol/listing.h"
#include "zol/recorder.h"
#include "zol/render.h"
#include "zol/templates.h"
#include "zol/texts.h"

namespace zol {

inline constexpr int32_t kOutputBadObject = -2;   // an object the output system did not make
inline constexpr int32_t kOutputBadRequest = -3;  // a method it cannot carry out

inline constexpr int kTitleLines = 10;

struct OutObject;
struct MatrixFill;

class OutputSystem {
public:
    OutputSystem();
    ~OutputSystem();
    OutputSystem(const OutputSystem&) = delete;
    OutputSystem& operator=(const OutputSystem&) = delete;

    // Puts the text (320), output-manager (326/27) and listing services into the tables; they
    // act on this output system from now on.
    void install(ServiceTables& tables);

    // ---- wiring by the host ----
    void set_catalogue(CatalogueLookup lookup) { texts_.set_catalogue(std::move(lookup)); }
    // Host messages (an unknown template, a bad object); null: kept in host_messages().
    using MessageSink = std::function<void(const std::string& severity, const std::string& text)>;
    void set_message_sink(MessageSink sink) { message_sink_ = std::move(sink); }
    void set_listing_sink(Listing::Sink sink) { listing_.set_sink(std::move(sink)); }
    void configure(const ListingSettings& settings) { listing_.configure(settings); }
    // The BY line of the current group, told by the data-set component ("" when there is none).
    void set_by_line(std::string text);

    // ---- step hooks ----
    void begin_step(int step_number);
    void end_step();

    // ---- what tests look at ----
    Recorder& recorder() { return recorder_; }
    Listing& listing() { return listing_; }
    TextStore& texts() { return texts_; }
    const std::vector<std::string>& host_messages() const { return host_messages_; }
    const std::string& title_line(int line) const;  // 1 to 10
    const std::string& by_line() const { return by_line_; }
    size_t object_count() const { return objects_.size(); }

    // ---- service and method bodies ----
    int32_t output_manager(void** slot);
    int32_t call(uint32_t method, void* object, int32_t count, ObjAttr* attrs);
    int32_t end_object(void* object);

private:
    struct ClassRecord;

    void build_classes();
    ClassRecord& class_record(int kind);
    OutObject* make_object(int kind, std::string name);
    OutObject* find_object(void* object, int kind) const;
    void host_message(const std::string& severity, const std::string& text);

    // method bodies
    int32_t create(OutObject& receiver, int32_t count, ObjAttr* attrs);
    int32_t define_column(OutObject& table, int32_t count, ObjAttr* attrs);
    int32_t add_row(OutObject& table);
    int32_t end_rows(OutObject& table, int32_t count, ObjAttr* attrs);
    int32_t bind_template(int32_t count, ObjAttr* attrs);
    int32_t output_table(int32_t count, ObjAttr* attrs);
    int32_t open_group(int32_t count, ObjAttr* attrs);
    int32_t set_titles(int32_t count, ObjAttr* attrs);
    int32_t note(int32_t count, ObjAttr* attrs);
    int32_t style(int32_t count, ObjAttr* attrs);
    int32_t output_state(int32_t count, ObjAttr* attrs);
    int32_t read_matrix(MatrixFill& fill, int32_t count, ObjAttr* attrs);
    int32_t fill_matrix(OutObject& matrix, int32_t count, ObjAttr* attrs);
    int32_t matrix_table(OutObject* matrix, int32_t count, ObjAttr* attrs);

    // output
    void before_output();
    std::vector<std::string> page_heading() const;
    void print_table(Table table);
    void print_text(const std::string& text, char alignment, int wrap_width, int hang, int left);
    Table new_table(const std::string& kind) const;
    const TemplateRule& rule_for(const Table& table);

    // attributes
    std::string attr_text(const ObjAttr& attr);
    Cell attr_cell(const ObjAttr& attr);
    std::vector<Property> properties(int32_t count, const ObjAttr* attrs);
    MethodCall describe(const char* target, const std::string& name, uint32_t method, int32_t count,
                        const ObjAttr* attrs, int32_t skip_first);
    std::string object_kind_name(void* object) const;
    std::string handle_text(TextHandle handle);
    std::vector<std::string> label_array(const ObjAttr* array, const ObjAttr* width, const ObjAttr* stride,
                                         int32_t count);

    std::deque<ClassRecord> classes_;
    std::deque<ObjBucketNode> nodes_;
    std::deque<ObjMethod> methods_;
    std::unordered_map<const void*, std::unique_ptr<OutObject>> objects_;

    TextStore texts_;
    Listing listing_;
    Recorder recorder_;
    MessageSink message_sink_;
    std::vector<std::string> host_messages_;

    int step_ = 0;
    std::string titles_[kTitleLines];
    std::string by_line_;
    bool level_pass_ = false;       // method 431: BY lines are not shown
    bool heading_changed_ = true;   // titles or BY line changed since they were printed
    bool section_ended_ = true;     // method 435: the next output starts a new page
    std::vector<OutObject*> groups_;     // open groups, outermost first
    std::vector<std::string> styles_;    // open style regions, innermost last
    std::set<std::string> unknown_templates_;  // reported in this step
    int last_table_indent_ = 0;
    int last_table_width_ = 0;
    bool table_last_ = false;  // the last item printed is a table
};

}  // namespace zol
