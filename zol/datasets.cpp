// The data sets component: naming and opening data sets, BY variables, messages and the end
// of the step. The services are in datasets_services.cpp, BY groups and reading in
// datasets_by.cpp, output data sets in datasets_output.cpp.
#include "zol/datasets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
#include "zol/memory.h"
#include "zol/messages.h"
#include "zol/sets.h"
#include "zol/settings.h"
#include "zol/step.h"

namespace zol {

void install_data_services(ServiceTables& tables);  // datasets_services.cpp

namespace {

DataSets* active_data_sets = nullptr;

// The file of a member: DIR/member.csv, or the one file that matches it case aside.
std::string member_file(const std::string& directory, const std::string& member) {
    // The exact DIR/member.csv wins whenever stat finds it; the directory scan below runs only
    // when it does not.
    const std::string exact = directory + "/" + member + ".csv";
    struct stat st;
    if (::stat(exact.c_str(), &st) == 0) return exact;
    std::string found;
    if (DIR* dir = ::opendir(directory.c_str())) {
        int matches = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view file = entry->d_name;
            // A candidate must be exactly as long as member plus ".csv" and match it by same_name.
            // Every match is counted, so the scan cannot stop at the first one.
            if (file.size() == member.size() + 4 && same_name(file, member + ".csv")) {
                found = directory + "/" + std::string(file);
                ++matches;
            }
        }
        ::closedir(dir);
        // No match or several matches (say "SALES.csv" and "sales.CSV" for member Sales) fall back
        // to the exact path. An output then creates member.csv there, and an input fails its stat
        // with kMsgNoFile.
        if (matches != 1) found.clear();
    }
    return found.empty() ? exact : found;
}

}  // namespace

// Device and inode are compared, so two spellings of one directory (a symlink, a trailing "/.")
// count as the same. The result is false when either stat fails.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Both components of this layer register here, in the unit the parser links.
ZOL_HOST_COMPONENT(DataSets, 100);
ZOL_HOST_COMPONENT(OrderedSets, 100);

DataSets::DataSets(Host& host) : host_(host) {}

// Outputs still held when the component goes away are discarded, never committed.
DataSets::~DataSets() {
    for (auto& out : outputs_) discard(*out);
    // The pointer is cleared only if it still names this component, so a component made later
    // stays active.
    if (active_data_sets == this) active_data_sets = nullptr;
}

DataSets& DataSets::active() {
    // When the pointer is null, for example after a nested host's component was destroyed, it is
    // looked up again from the active host.
    if (active_data_sets == nullptr) active_data_sets = Host::active().find<DataSets>();  // after a nested host
    assert(active_data_sets != nullptr && "no data sets component installed");
    return *active_data_sets;
}

void DataSets::install(ServiceTables& tables) {
    active_data_sets = this;
    install_data_services(tables);
}

void DataSets::end_step(const StepEnd& end) {
    // The last group is closed first so its rows get the same shortage accounting as every earlier
    // group before anything is committed.
    end_group_rows(false);
    if (!end.stopped) {
        // Every output is handed to finish_writing before any commit, so their disk flushes
        // overlap instead of running one after another.
        for (auto& out : outputs_) finish_writing(*out);
    }
    for (auto& out : outputs_) {
        if (end.stopped) {
            discard_stopped(*out);
        } else {
            commit(*out, end.return_code);
        }
    }
    replaced_.close_kept();
    // The failure is recorded before the flag is reset; the per-step lists below are then emptied,
    // so handles given out in this step must not be used in the next.
    if (output_failed_) host_.step_control().record(kOutputFailedCode);
    output_failed_ = false;
    layouts_.clear();
    binding_sets_.clear();
    outputs_.clear();
    inputs_.clear();
    numbers_.clear();
    not_found_ = {};
    // Handle numbers restart at 1 in each step.
    handles_ = 0;
}

bool DataSets::has_step_output() const {
    // An output counts only once it has left State::Open.
    return std::any_of(outputs_.begin(), outputs_.end(),
                       [](const std::unique_ptr<OutputSet>& out) { return out->state != OutputSet::State::Open; });
}

void DataSets::end_group_rows(bool group_begins) {
    const uint64_t shortages = host_.memory().shortages();
    const uint64_t errors = host_.messages().errors();
    for (auto& out : outputs_) {
        // Each output compares the host's shortage and error counters with the values saved when
        // its group began. Example: 120 rows, group_first_row 100, shortages 3 then 4 gives
        // failed_rows {100, 120} and one more failed group.
        const size_t rows = out->handle.count;
        const bool failed = shortages > out->group_shortages;
        const bool wrote = rows > out->group_first_row;
        if (failed && wrote) out->failed_rows.push_back({out->group_first_row, rows});
        // Group counters move only while in_group, which only a call with group_begins true sets;
        // rows written outside a group still land in failed_rows.
        if (out->in_group && failed) ++out->groups_failed;
        if (out->in_group && !failed && wrote) ++out->groups_completed;
        if (out->in_group && !failed && !wrote && errors > out->group_errors) ++out->groups_without_rows;
        // The baselines are reset here, so the next group is judged only by what happens after
        // this call.
        out->group_first_row = rows;
        out->group_shortages = shortages;
        out->group_errors = errors;
        out->in_group = group_begins;
    }
}

// ---- messages and stopping ----------------------------------------------------------------

void DataSets::issue(const Message& m) {
    using Issue = void(int32_t, int32_t, ...);
    // Service slot (30, 70) is called as a variadic routine taking the catalogue, the message
    // number and then the inserts.
    auto* fn = reinterpret_cast<Issue*>(host_.tables().get(30, 70));
    std::vector<const char*> a;
    for (const std::string& s : m.inserts) a.push_back(s.c_str());
    // Padding to eight keeps a[0] to a[5] valid for every case below; inserts past the sixth are
    // not passed.
    a.resize(8, "");
    // Each case passes exactly as many variadic arguments as there are inserts, up to six.
    switch (m.inserts.size()) {
        case 0: fn(kDataCatalogue, m.number); break;
        case 1: fn(kDataCatalogue, m.number, a[0]); break;
        case 2: fn(kDataCatalogue, m.number, a[0], a[1]); break;
        case 3: fn(kDataCatalogue, m.number, a[0], a[1], a[2]); break;
        case 4: fn(kDataCatalogue, m.number, a[0], a[1], a[2], a[3]); break;
        case 5: fn(kDataCatalogue, m.number, a[0], a[1], a[2], a[3], a[4]); break;
        default: fn(kDataCatalogue, m.number, a[0], a[1], a[2], a[3], a[4], a[5]); break;
    }
}

void DataSets::stop_step(int32_t code) {
    // Service slot (30, 4) receives the code and a second argument of 0.
    reinterpret_cast<void (*)(int32_t, int32_t)>(host_.tables().get(30, 4))(code, 0);
}

bool DataSets::any_names() const {
    const std::string* v = host_.settings().find("VALIDVARNAME");
    // With VALIDVARNAME unset the result is false; open_input passes it to the row store cache.
    return v != nullptr && same_name(*v, "ANY");
}

void DataSets::remember_not_found(std::string name, const HostDataSet* data_set) {
    // Only the latest not-found variable is kept; each call overwrites the one before.
    not_found_ = {kMsgVarNotFound, {std::move(name), full_name(data_set)}};
}

bool is_directory(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    // errno is set on both outcomes: 0 for a directory, ENOTDIR otherwise. When stat itself fails
    // its errno is left in place; parse_name relies on this for ENAMETOOLONG.
    errno = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return errno == 0;
}

bool looks_like_windows_path(std::string_view path) {
    // The unsigned char cast keeps isalpha defined for bytes above 127.
    const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    return drive || path.find('\\') != std::string_view::npos;
}

// ---- opening ----------------------------------------------------------------------------

bool DataSets::parse_name(std::string_view name, Member& m) {
    // Only the first dot splits the name: "a.b.c" gives library "a" and member "b.c", which
    // valid_name then judges. A name without a dot goes to WORK.
    const size_t dot = name.find('.');
    const std::string_view library = dot == std::string_view::npos ? std::string_view("WORK") : name.substr(0, dot);
    const std::string_view member = dot == std::string_view::npos ? name : name.substr(dot + 1);
    if (!valid_name(library) || library.size() > 8) {
        issue(kMsgInvalidName, {std::string(library)});
        return false;
    }
    if (!valid_name(member)) {
        issue(kMsgInvalidName, {std::string(member)});
        return false;
    }
    // The library is upper-cased before the lookup, so "work.x" finds WORK. The member keeps its
    // spelling and has no length limit here.
    m.library = upper_name(library);
    m.member = std::string(member);
    const auto found = host_.libraries().find(m.library);
    if (found == host_.libraries().end() || !is_directory(found->second)) {
        // errno from is_directory chooses the message only when the library exists; for an unknown
        // library it is not read.
        if (found != host_.libraries().end() && errno == ENAMETOOLONG) {
            issue(kMsgLibraryPathTooLong, {m.library, std::to_string(found->second.size())});
        } else if (found != host_.libraries().end() && m.library == "WORK") {
            // WORK is always assigned, by --work when not by LIBNAME: its directory is what to fix.
            issue(kMsgNoWorkDirectory, {found->second});
        } else if (found != host_.libraries().end()) {
            issue(kMsgNoLibraryDirectory, {m.library, found->second});
        } else {
            issue(kMsgNoLibrary, {m.library});
        }
        return false;
    }
    m.directory = found->second;
    return true;
}

const OutputSet* DataSets::output_named(const Member& m) const {
    for (const auto& out : outputs_)
        if (same_name(out->member, m.member) && same_file(out->directory, m.directory)) return out.get();
    return nullptr;
}

HostDataSet* DataSets::open_input(std::string_view name) {
    Member m;
    if (!parse_name(name, m)) return nullptr;
    // Leftovers of a killed run are completed before the member's file is looked for.
    complete_records(m.directory, false);
    const std::string full = m.library + "." + m.member;
    const std::string path = member_file(m.directory, m.member);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        issue(kMsgNoFile, {full, path});
        return nullptr;
    }
    Message error;
    MemberLock lock;  // no writer places the member while its two files are read
    UnfinishedRecord unfinished;
    // The lock is keyed by the file name found, after its last '/'. An empty unfinished record
    // means a plain failure, reported with errno.
    if (!lock.take_for_reading(m.directory, member_key(path.substr(path.rfind('/') + 1)), &unfinished)) {
        if (unfinished.record.empty()) {
            issue(kMsgReadFailed, {path, std::strerror(errno)});
        } else {
            issue(kMsgRecordUnfinished, {full, unfinished.record, m.directory, unfinished.reason});
        }
        return nullptr;
    }
    std::shared_ptr<const RowStore> store = cache_.get(path, any_names(), error);
    // The lock is held only while the cache reads the files, and is released before the result is
    // checked.
    lock.release();
    if (store == nullptr) {
        issue(error);
        return nullptr;
    }
    auto in = std::make_unique<InputSet>();
    in->name = full;
    in->library = m.library;
    in->member = m.member;
    in->path = path;
    in->store = std::move(store);
    in->handle.host = in.get();
    in->handle.role = kRoleInput;
    in->handle.number = ++handles_;
    // inputs_ holds pointers, so the handle returned below stays at one address as the vector
    // grows.
    inputs_.push_back(std::move(in));
    InputSet& added = *inputs_.back();
    install_input_routines(added.handle);
    return &added.handle;
}

HostDataSet* DataSets::open_output(std::string_view name) {
    Member m;
    if (!parse_name(name, m)) return nullptr;
    // A second output naming the same data set is refused before any record completion or writing.
    if (const OutputSet* other = output_named(m)) {
        issue(kMsgOutputTwice, {m.library + "." + m.member, other->name});
        return nullptr;
    }
    complete_records(m.directory, true);
    auto out = std::make_unique<OutputSet>();
    out->name = m.library + "." + m.member;
    out->library = m.library;
    out->member = m.member;
    out->directory = m.directory;
    out->path = member_file(m.directory, m.member);
    out->handle.host = out.get();
    out->handle.role = kRoleOutput;
    out->handle.number = ++handles_;
    // The shortage baseline is taken at open, so shortages earlier in the step do not fail this
    // output's first group.
    out->group_shortages = host_.memory().shortages();
    outputs_.push_back(std::move(out));
    OutputSet& added = *outputs_.back();
    install_output_routines(added.handle);
    return &added.handle;
}

void DataSets::release(HostDataSet* data_set) {
    const auto held = [data_set](const auto& set) { return &set->handle == data_set; };
    // The set is destroyed from whichever list holds it; the pointer must not be used afterwards.
    std::erase_if(inputs_, held);
    std::erase_if(outputs_, held);
}

int32_t DataSets::set_by(HostDataSet* data_set, const HostVarList& by) {
    InputSet* in = input(data_set);
    if (in == nullptr) return kStatusFailed;
    std::vector<ByVariable> variables;
    for (int32_t i = 0; i < by.count; ++i) {
        const int32_t number = by.numbers[i];
        // BY numbers are 1-based. Example: with 5 variables, number 6 is reported as "6", the name
        // and "5", and the earlier BY list stays unchanged.
        if (number < 1 || number > static_cast<int32_t>(in->store->vars.size())) {
            issue(kMsgVarNumber, {std::to_string(number), in->name, std::to_string(in->store->vars.size())});
            return kStatusFailed;
        }
        // A null descending array makes every variable ascending.
        variables.push_back({static_cast<size_t>(number - 1), by.descending != nullptr && by.descending[i] != 0});
    }
    in->by = std::move(variables);
    in->notsorted = (by.flags & kVarListNotSorted) != 0;
    // Groups are marked for rebuilding and the input goes back to its start ('F'), so the new BY
    // list applies from the first group.
    in->groups_built = false;
    reposition(*in, 'F');
    return 0;
}

std::string DataSets::full_name(const HostDataSet* data_set) const {
    if (data_set == nullptr) return "(none)";
    // The role picks the cast of host; any role other than input is read as an OutputSet.
    if (data_set->role == kRoleInput) return static_cast<const InputSet*>(data_set->host)->name;
    return static_cast<const OutputSet*>(data_set->host)->name;
}

InputSet* DataSets::input(HostDataSet* data_set) {
    if (data_set != nullptr && data_set->role == kRoleInput) return static_cast<InputSet*>(data_set->host);
    // A null handle is refused too, and its message names "(none)".
    issue(kMsgNotInput, {full_name(data_set)});
    return nullptr;
}

OutputSet* DataSets::output(HostDataSet* data_set) {
    if (data_set != nullptr && data_set->role == kRoleOutput) return static_cast<OutputSet*>(data_set->host);
    issue(kMsgNotOutput, {full_name(data_set)});
    return nullptr;
}

BindingSet& DataSets::new_binding_set(InputSet& in, int32_t capacity) {
    binding_sets_.push_back(std::make_unique<BindingSet>());
    BindingSet& s = *binding_sets_.back();
    s.input = &in;
    s.set.host = &s;
    // Binding sets and layouts point back to their input or output and live until end_step clears
    // them.
    s.set.capacity = static_cast<uint32_t>(capacity);
    s.set.reader = &in.handle;
    return s;
}

Layout& DataSets::new_layout(OutputSet& out, int32_t capacity) {
    layouts_.push_back(std::make_unique<Layout>());
    Layout& l = *layouts_.back();
    l.output = &out;
    l.def.host = &l;
    l.def.capacity = static_cast<uint32_t>(capacity);
    l.def.output = &out.handle;
    return l;
}

int32_t* DataSets::new_numbers(size_t count) {
    // A count of 0 still allocates one element, so the pointer returned is never null.
    numbers_.push_back(std::make_unique<int32_t[]>(count == 0 ? 1 : count));
    return numbers_.back().get();
}

}  // namespace zol
