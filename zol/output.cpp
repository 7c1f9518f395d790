// The output system: classes and dispatch of its objects, the output-manager service, title
// lines, notes, groups and style regions, and the printing of every output item (see output.h;
// the table methods are in output_tables.cpp).
#include "zol/output.h"

#include <algorithm>

#include "zol/output_objects.h"

namespace zol {

namespace {

// Set by install and cleared only by the destructor of that same system; svc_output_manager
// dereferences it without a check, so the service must not be called before install.
OutputSystem* active_output = nullptr;  // the output system the installed services act on

// Each class has 16 method buckets, and a method id picks its bucket by its low four bits; for
// example, id 37 goes to bucket 37 & 15 = 5.
constexpr uint32_t kBucketMask = 15;
// The two extra class records sit just past the object kinds, so classes_ holds kObjectKinds + 2
// records.
constexpr int kCreatorClass = kObjectKinds;  // parent of the manager and output classes: kObjCreate
constexpr int kRootClass = kObjectKinds + 1;

// The bucket node's value carries the method id itself, cast to a pointer by build_classes, and
// data is the OutputSystem from the single shared ObjMethod; the call is forwarded to call with
// both.
int32_t method_routine(void* object, void* value, void* data, int32_t count, ObjAttr* attrs) {
    auto method = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    return static_cast<OutputSystem*>(data)->call(method, object, count, attrs);
}

// end_data of the group, block and matrix classes is this system, so any end routine lands in
// end_object.
int32_t end_routine(void* object, void* data, int32_t, int32_t, void*) {
    return static_cast<OutputSystem*>(data)->end_object(object);
}

// The second argument is ignored; the service only fills the slot with the step's manager object.
int32_t svc_output_manager(void** slot, int32_t) { return active_output->output_manager(slot); }

}  // namespace

// Gives the names used in log messages and in recorded calls; a kind not listed here becomes
// "unknown".
const char* object_kind_name(int kind) {
    switch (kind) {
        case kManagerObject: return "manager";
        case kOutputObject: return "output";
        case kTableObject: return "table";
        case kMatrixObject: return "matrix";
        case kGroupObject: return "group";
        case kBlockObject: return "text block";
        case kBindingObject: return "template";
        default: return "unknown";
    }
}

// cls.buckets is pointed at this record's own buckets array, and the class parent pointers point
// at other records' cls.
struct OutputSystem::ClassRecord {
    ObjClass cls{};
    ObjBucketNode* buckets[kBucketMask + 1] = {};
    ObjEndMethod end{};
};

// Classes are built first so that objects made later can point at them; texts_ reports its errors
// through host_message as ERROR lines.
OutputSystem::OutputSystem() {
    build_classes();
    listing_.set_heading([this] { return page_heading(); });
    texts_.set_report([this](const std::string& text) { host_message("ERROR", text); });
}

// Only the installed system clears the pointer, so destroying a system that was never installed
// leaves the active one in place.
OutputSystem::~OutputSystem() {
    if (active_output == this) active_output = nullptr;
}

void OutputSystem::build_classes() {
    methods_.push_back(ObjMethod{&method_routine, this});
    // One record is made for every object kind plus the creator and root classes, each with 16
    // empty buckets.
    for (int k = 0; k <= kRootClass; ++k) {
        ClassRecord& record = classes_.emplace_back();
        record.cls.buckets = record.buckets;
        record.cls.bucket_mask = kBucketMask;
    }
    // Each id gets its own node, which is pushed onto the front of its bucket chain; all nodes
    // share methods_.front().
    auto add = [this](int kind, std::initializer_list<uint32_t> ids) {
        ClassRecord& record = classes_[static_cast<size_t>(kind)];
        for (uint32_t id : ids) {
            ObjBucketNode& node = nodes_.emplace_back();
            node.id = id;
            node.value = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
            node.method = &methods_.front();
            node.next = record.buckets[id & kBucketMask];
            record.buckets[id & kBucketMask] = &node;
        }
    };
    add(kCreatorClass, {kObjCreate});
    add(kOutputObject, {kObjBind, kObjOutput, kObjGroup, kObjEndSection, kObjTitles, kObjNote, kObjStyle,
                        kObjMatrixTable, kObjOutputState});
    add(kTableObject, {kObjColumn, kObjColumnsEnd, kObjRow, kObjRowsEnd});
    add(kMatrixObject, {kObjMatrixFill, kObjMatrixTable});
    // Manager and output objects inherit kObjCreate from the creator class; every other kind has
    // only the root as its parent.
    for (int kind = 0; kind < kObjectKinds; ++kind) {
        bool creates = kind == kManagerObject || kind == kOutputObject;
        classes_[static_cast<size_t>(kind)].cls.parent = &classes_[creates ? kCreatorClass : kRootClass].cls;
    }
    // The creator class also chains up to the root, so lookup reaches the root from every kind.
    classes_[kCreatorClass].cls.parent = &classes_[kRootClass].cls;
    // Only groups, text blocks and matrices get an end routine; for other kinds, closing an object
    // reaches no code here.
    for (int kind : {kGroupObject, kBlockObject, kMatrixObject}) {
        ClassRecord& record = classes_[static_cast<size_t>(kind)];
        record.end.routine = &end_routine;
        record.cls.end_method = &record.end;
        record.cls.end_data = this;
    }
}

OutputSystem::ClassRecord& OutputSystem::class_record(int kind) { return classes_[static_cast<size_t>(kind)]; }

// Sets the active system before any service is registered; the text and listing services act on
// this system's members.
void OutputSystem::install(ServiceTables& tables) {
    active_output = this;
    install_text_services(tables, &texts_);
    install_listing_services(tables, &listing_);
    tables.set(326, 27, &svc_output_manager);
}

// Objects are keyed by the address of their head, which is the pointer callers are given and later
// send back; objects_ owns each object until end_step clears it.
OutObject* OutputSystem::make_object(int kind, std::string name) {
    auto object = std::make_unique<OutObject>();
    object->kind = kind;
    object->name = std::move(name);
    object->head.cls = &class_record(kind).cls;
    OutObject* made = object.get();
    objects_.emplace(&made->head, std::move(object));
    return made;
}

// A kind of -1 accepts any kind; an object that is known but of another kind is treated like an
// unknown one.
OutObject* OutputSystem::find_object(void* object, int kind) const {
    auto it = objects_.find(object);
    if (it == objects_.end()) return nullptr;
    return kind < 0 || it->second->kind == kind ? it->second.get() : nullptr;
}

std::string OutputSystem::object_kind_name(void* object) const {
    if (object == nullptr) return "null";
    OutObject* found = find_object(object, -1);
    return found != nullptr ? zol::object_kind_name(found->kind) : "unknown object";
}

// Without a sink, messages are kept as "SEVERITY: text" strings in host_messages_.
void OutputSystem::host_message(const std::string& severity, const std::string& text) {
    if (message_sink_) {
        message_sink_(severity, text);
    } else {
        host_messages_.push_back(severity + ": " + text);
    }
}

// Lines are numbered from 1; a number out of range gets a shared empty string instead of an error.
const std::string& OutputSystem::title_line(int line) const {
    static const std::string none;
    return line >= 1 && line <= kTitleLines ? titles_[line - 1] : none;
}

// While a level pass is on, the BY line is frozen; repeating the same text does not mark the
// heading changed, so it does not force a new page.
void OutputSystem::set_by_line(std::string text) {
    if (level_pass_ || text == by_line_) return;
    by_line_ = std::move(text);
    heading_changed_ = true;
}

// ---- steps ----

void OutputSystem::begin_step(int step_number) {
    // Both flags are set so that the step's first output starts a new page; objects are kept here
    // and are dropped only by end_step.
    step_ = step_number;
    for (std::string& title : titles_) title.clear();
    by_line_.clear();
    level_pass_ = false;
    heading_changed_ = true;
    section_ended_ = true;
    groups_.clear();
    styles_.clear();
    unknown_templates_.clear();
    last_table_indent_ = 0;
    last_table_width_ = 0;
    table_last_ = false;
}

void OutputSystem::end_step() {
    // Held text is released and any partial page is flushed before objects_ is cleared, so
    // pointers to objects from this step stop being recognised afterwards.
    listing_.release();
    listing_.flush_partial();
    by_line_.clear();
    groups_.clear();
    styles_.clear();
    objects_.clear();
    texts_.clear();
}

// ---- dispatch ----

int32_t OutputSystem::output_manager(void** slot) {
    // The first request in a step makes the manager object and later ones return that same object;
    // end_step removes it.
    if (slot == nullptr) return kOutputBadRequest;
    for (const auto& [head, object] : objects_) {
        if (object->kind == kManagerObject) {
            *slot = const_cast<void*>(head);
            return 0;
        }
    }
    *slot = &make_object(kManagerObject, "manager")->head;
    return 0;
}

int32_t OutputSystem::call(uint32_t method, void* object, int32_t count, ObjAttr* attrs) {
    OutObject* target = find_object(object, -1);
    // A negative count, or a positive count with no array, becomes -1; the call is then described
    // with no attributes and rejected below.
    if (count < 0 || (count > 0 && attrs == nullptr)) count = -1;
    int32_t skip = method == kObjTitles ? 1 : 0;  // element 0 of a title call is not filled
    MethodCall record = describe(target != nullptr ? zol::object_kind_name(target->kind) : "unknown",
                                 target != nullptr ? target->name : std::string(), method, std::max(count, 0),
                                 attrs, skip);
    // Every call is recorded together with its result, including the calls that are rejected.
    int32_t result = 0;
    if (target == nullptr) {
        host_message("ERROR", "Method " + std::to_string(method) + " was sent to an object the output system does not know.");
        result = kOutputBadObject;
    } else if (count < 0) {
        host_message("ERROR", "Method " + std::to_string(method) + " came with a bad attribute array.");
        result = kOutputBadRequest;
    } else {
        switch (method) {
            case kObjCreate: result = create(*target, count, attrs); break;
            case kObjColumn: result = define_column(*target, count, attrs); break;
            case kObjColumnsEnd:
                // This only sets the flag and always succeeds.
                target->columns_ended = true;
                break;
            case kObjRow: result = add_row(*target); break;
            case kObjRowsEnd: result = end_rows(*target, count, attrs); break;
            case kObjBind: result = bind_template(count, attrs); break;
            case kObjOutput: result = output_table(count, attrs); break;
            case kObjGroup: result = open_group(count, attrs); break;
            // Marks the section as ended so that the next output starts a new page in
            // before_output.
            case kObjEndSection: section_ended_ = true; break;
            case kObjTitles: result = set_titles(count, attrs); break;
            case kObjNote: result = note(count, attrs); break;
            case kObjStyle: result = style(count, attrs); break;
            case kObjMatrixTable:
                // kObjMatrixTable is registered on both output and matrix objects; only a matrix
                // object is passed on as the source.
                result = matrix_table(target->kind == kMatrixObject ? target : nullptr, count, attrs);
                break;
            case kObjMatrixFill: result = fill_matrix(*target, count, attrs); break;
            case kObjOutputState: result = output_state(count, attrs); break;
            // An id that is in a class's buckets but has no case here returns kObjNoMethod.
            default: result = kObjNoMethod; break;
        }
    }
    record.result = result;
    recorder_.record_call(std::move(record));
    return result;
}

int32_t OutputSystem::end_object(void* object) {
    OutObject* target = find_object(object, -1);
    MethodCall record;
    record.target = target != nullptr ? zol::object_kind_name(target->kind) : "unknown";
    record.method = kEndRoutineCall;
    if (target == nullptr) {
        host_message("ERROR", "An end routine was called for an object the output system does not know.");
        record.result = kOutputBadObject;
        recorder_.record_call(std::move(record));
        return kOutputBadObject;
    }
    record.target_name = target->name;
    // Groups are closed in stack order: erasing from the found group to the end also drops any
    // groups opened after it.
    if (target->kind == kGroupObject) {
        auto it = std::find(groups_.begin(), groups_.end(), target);
        if (it != groups_.end()) groups_.erase(it, groups_.end());  // with the groups inside it
    } else if (target->kind == kBlockObject && !target->printed) {
        target->printed = true;  // a block never attached to a table is printed when it is closed
        before_output();
        print_text(target->text, target->alignment, target->wrap_width, target->hang, 0);
        recorder_.record_note(Note{{}, target->text, target->alignment, styles_.empty() ? "" : styles_.back()});
    }
    recorder_.record_call(std::move(record));
    return 0;
}

// ---- attributes ----

std::string OutputSystem::handle_text(TextHandle handle) {
    // A null handle means no text and is not an error; an unknown handle is reported and then read
    // as blank.
    if (handle == nullptr) return {};
    if (std::optional<std::string> text = texts_.text(handle)) return *text;
    host_message("ERROR", "A text handle that the output system does not know was sent; it is shown as blank.");
    return {};
}

std::string OutputSystem::attr_text(const ObjAttr& attr) {
    switch (attr.type) {
        case kAttrText:
            // A counted text; a null pointer or a length of zero or less gives an empty string.
            return attr.ext.text != nullptr && attr.text_len > 0 ? std::string(attr.ext.text, attr.text_len) : "";
        case kAttrHandle: return handle_text(static_cast<TextHandle>(attr.value.p));
        case kAttrChar: return std::string(1, static_cast<char>(attr.value.i));
        case kAttrInt: return std::to_string(attr.value.i);
        case kAttrInt13: return std::to_string(attr.ext.i13);
        default: return {};
    }
}

Cell OutputSystem::attr_cell(const ObjAttr& attr) {
    switch (attr.type) {
        case kAttrChar:
        // Character attributes are stored as numbers, not as one-character texts.
        case kAttrInt: return Cell::of_number(attr.value.i);
        case kAttrInt13: return Cell::of_number(attr.ext.i13);
        case kAttrText:
        case kAttrHandle: return Cell::of_text(attr_text(attr));
        // Other attribute types are shown only by whether their pointer is set.
        default: return Cell::of_text(attr.value.p != nullptr ? "pointer" : "null");
    }
}

// A property name takes its value only from the attribute right after it. For example, [name A,
// value 1, name B, name C] gives A=1, while B and C get empty cells; a value that does not follow
// a name is skipped.
std::vector<Property> OutputSystem::properties(int32_t count, const ObjAttr* attrs) {
    std::vector<Property> found;
    for (int32_t i = 0; i < count; ++i) {
        if (attrs[i].id != kAttrPropertyName) continue;
        Property property{attr_text(attrs[i]), {}};
        if (i + 1 < count && attrs[i + 1].id == kAttrPropertyValue) property.value = attr_cell(attrs[++i]);
        found.push_back(std::move(property));
    }
    return found;
}

MethodCall OutputSystem::describe(const char* target, const std::string& name, uint32_t method, int32_t count,
                                  const ObjAttr* attrs, int32_t skip_first) {
    MethodCall call;
    call.target = target;
    call.target_name = name;
    call.method = method;
    for (int32_t i = skip_first; i < count; ++i) {
        Attribute a{attrs[i].id, attrs[i].type, {}};
        if (attrs[i].type == kAttrHandle) {
            // Handles are resolved directly rather than through handle_text, so describing a call
            // never reports an unknown handle; the recorded value only says so.
            const HostText* text = texts_.resolve(static_cast<TextHandle>(attrs[i].value.p));
            a.value = attrs[i].value.p == nullptr ? Cell::of_text({})
                      : text != nullptr           ? Cell::of_text(text->text)
                                                  : Cell::of_text("(unknown text handle)");
        } else if (attrs[i].type == kAttrObject) {
            a.value = Cell::of_text(object_kind_name(attrs[i].value.p));
        } else {
            a.value = attr_cell(attrs[i]);
        }
        call.attributes.push_back(std::move(a));
    }
    return call;
}

// ---- titles, groups, notes, styles ----

int32_t OutputSystem::set_titles(int32_t count, ObjAttr* attrs) {
    int32_t line = 0, clear_from = 0;
    std::string text;
    for (int32_t i = 1; i < count; ++i) {
        if (attrs[i].id == kAttrTitleLine) line = attrs[i].value.i;
        if (attrs[i].id == kAttrClearTitlesFrom) clear_from = attrs[i].value.i;
        if (attrs[i].id == kAttrTextBody) text = attr_text(attrs[i]);
    }
    if (line != 0) {
        if (line < 1 || line > kTitleLines) {
            host_message("ERROR", "Title line " + std::to_string(line) + " does not exist; lines 1 to 10 do.");
            return kOutputBadRequest;
        }
        titles_[line - 1] = text;
    } else if (clear_from >= 1 && clear_from <= kTitleLines) {
        for (int k = clear_from; k <= kTitleLines; ++k) titles_[k - 1].clear();
    } else {
        return kOutputBadRequest;
    }
    // Only a successful change marks the heading, so the next output starts a new page with the
    // new titles.
    heading_changed_ = true;
    return 0;
}

int32_t OutputSystem::open_group(int32_t count, ObjAttr* attrs) {
    OutObject* group = make_object(kGroupObject, {});
    for (int32_t i = 0; i < count; ++i) {
        if (attrs[i].id == kAttrName) group->name = attr_text(attrs[i]);
        if (attrs[i].id == kAttrLabel) group->label = attr_text(attrs[i]);
        // An object attribute with kAttrCreated is written back with the new group's handle, so
        // the caller can later end the group.
        if (attrs[i].id == kAttrCreated && attrs[i].type == kAttrObject) attrs[i].value.p = &group->head;
    }
    // Open groups form a stack; new_table joins their names with '/' to form the table's group
    // path.
    groups_.push_back(group);
    return 0;
}

int32_t OutputSystem::note(int32_t count, ObjAttr* attrs) {
    Note note;
    char rule = 0;
    const HostText* text = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        switch (attrs[i].id) {
            case kAttrName: note.name = attr_text(attrs[i]); break;
            case kAttrAlignment: note.alignment = static_cast<char>(attrs[i].value.i); break;
            // A rule character above the blank makes the note a horizontal rule instead of printed
            // text.
            case kAttrRuleChar: rule = static_cast<char>(attrs[i].value.i); break;
            case kAttrTextBody:
                note.text = attr_text(attrs[i]);
                // Only text sent as a handle has a wrap width and a hang; counted text is printed
                // with 0 for both.
                if (attrs[i].type == kAttrHandle) text = texts_.resolve(static_cast<TextHandle>(attrs[i].value.p));
                break;
            default: break;
        }
    }
    note.style = styles_.empty() ? "" : styles_.back();
    before_output();
    if (rule > ' ') {
        // A rule between two tables: the one that ends the last table serves.
        if (!table_last_) {
            // The rule matches the indent and width of the last table, or spans the whole line
            // before any table; the recorded note text is just the rule character.
            int width = last_table_width_ > 0 ? last_table_width_ : listing_.line_size();
            listing_.print(ListingItem{{std::string(static_cast<size_t>(last_table_indent_), ' ') +
                                        std::string(static_cast<size_t>(width), rule)},
                                       {}, {}, {}, {}, {}});
        }
        note.text = std::string(1, rule);
    } else {
        print_text(note.text, note.alignment, text != nullptr ? text->wrap_width : 0, text != nullptr ? text->hang : 0,
                   0);
    }
    recorder_.record_note(std::move(note));
    return 0;
}

int32_t OutputSystem::style(int32_t count, ObjAttr* attrs) {
    // With no attributes the innermost style region is ended; otherwise the first attribute's text
    // starts a new region. Notes take the innermost style.
    if (count == 0) {
        if (styles_.empty()) {
            host_message("WARNING", "A style region was ended that was not started.");
            return kOutputBadRequest;
        }
        styles_.pop_back();
        return 0;
    }
    styles_.push_back(attr_text(attrs[0]));
    return 0;
}

int32_t OutputSystem::output_state(int32_t count, ObjAttr* attrs) {
    for (int32_t i = 0; i < count; ++i)
        if (attrs[i].id == kAttrDataPass) level_pass_ = attr_cell(attrs[i]).number != 0;
    return 0;
}

// ---- printing ----

std::vector<std::string> OutputSystem::page_heading() const {
    std::vector<std::string> lines;
    // Trailing empty titles are dropped, while empty titles before the last set line stay as blank
    // lines.
    int last = kTitleLines;
    while (last > 0 && titles_[last - 1].empty()) --last;
    int line_size = listing_.line_size();
    for (int i = 0; i < last; ++i) {
        if (titles_[i].empty()) {
            lines.emplace_back();
            continue;
        }
        for (const std::string& line : render_text(titles_[i], 'c', false, 0, 0, 0, line_size))
            lines.push_back(line);
    }
    if (!by_line_.empty()) {
        std::string text = " " + by_line_ + " ";
        // The BY line is centred between dashes when at least four columns are left over. For
        // example, with line size 20 and "A=1", the text " A=1 " is 5 wide, so there are 7 dashes
        // on the left and 8 on the right; otherwise it is wrapped and centred.
        if (static_cast<int>(text.size()) + 4 <= line_size) {
            size_t left = (static_cast<size_t>(line_size) - text.size()) / 2;
            size_t right = static_cast<size_t>(line_size) - text.size() - left;
            char dash = listing_.formchar(2);
            lines.push_back(std::string(left, dash) + text + std::string(right, dash));
        } else {
            for (const std::string& line : render_text(by_line_, 'c', false, 0, 0, 0, line_size)) lines.push_back(line);
        }
    }
    // A blank line separates a non-empty heading from the page body.
    if (!lines.empty()) lines.emplace_back();
    return lines;
}

// The title lines and the BY line head a page, so a section's end or a new heading starts one.
void OutputSystem::before_output() {
    // Partial output is flushed on every call; a new page is started only after a section end or a
    // heading change, and both flags are then cleared.
    listing_.flush_partial();
    if (!section_ended_ && !heading_changed_) return;
    section_ended_ = false;
    heading_changed_ = false;
    listing_.new_page();
}

// A note is held for what follows it, which it introduces.
void OutputSystem::print_text(const std::string& text, char alignment, int wrap_width, int hang, int left) {
    // MONOSPACE anywhere in the style stack applies, not only in the innermost region.
    bool monospace = std::find(styles_.begin(), styles_.end(), "MONOSPACE") != styles_.end();
    listing_.hold(render_text(text, alignment, monospace, wrap_width, hang, left, listing_.line_size()));
    // Clearing this means that a following rule note prints its own rule.
    table_last_ = false;
}

Table OutputSystem::new_table(const std::string& kind) const {
    Table table;
    table.step = step_;
    table.kind = kind;
    int last = kTitleLines;
    while (last > 0 && titles_[last - 1].empty()) --last;
    table.titles.assign(titles_, titles_ + last);
    table.by_line = by_line_;
    for (const OutObject* group : groups_) table.group += (table.group.empty() ? "" : "/") + group->name;
    return table;
}

const TemplateRule& OutputSystem::rule_for(const Table& table) {
    if (const TemplateRule* rule = find_template(table.template_path)) return *rule;
    // Each unknown template path is warned about once per step, since begin_step empties
    // unknown_templates_.
    if (unknown_templates_.insert(table.template_path).second) {
        host_message("WARNING", "The template \"" + table.template_path + "\" is not known; the table \"" +
                                    table.name + "\" is shown in the default layout.");
    }
    return default_template();
}

void OutputSystem::print_table(Table table) {
    before_output();
    const TemplateRule& rule = rule_for(table);
    RenderedTable rendered = render_table(table, rule, listing_);
    for (ListingItem& block : rendered.blocks) listing_.print(std::move(block));
    table_last_ = true;
    // The indent and width are kept so that a later rule note matches this table.
    last_table_indent_ = rendered.indent;
    last_table_width_ = rendered.width;
    recorder_.record_table(std::move(table));
}

}  // namespace zol
