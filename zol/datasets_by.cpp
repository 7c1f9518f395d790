// Reading input data sets: BY groups and their order, repositioning, how TESTDATA= relates to
// DATA= and matching their groups, the next record of a group, and moving an observation into
// the buffers of a binding set. The rules are written down in zol/datasets.h.
#include <algorithm>
#include <array>
#include <cstring>

#include "zol/datasets.h"
#include "zol/escape.h"
#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
#include "zol/formats.h"
#include "zol/messages.h"
#include "zol/output_component.h"

namespace zol {

namespace {

// Character values compare by unsigned bytes, the shorter one padded with blanks.
int compare_padded(std::string_view a, std::string_view b) {
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Compares the BY values of two records; a's BY variables pair with b's by position, and a's
// DESCENDING flags apply.
int compare_key(const InputSet& a, const uint8_t* ra, const InputSet& b, const uint8_t* rb) {
    const size_t n = std::min(a.by.size(), b.by.size());
    for (size_t i = 0; i < n; ++i) {
        const Variable& va = a.store->vars[a.by[i].index];
        const Variable& vb = b.store->vars[b.by[i].index];
        const int c = va.numeric ? compare_values(record_number(ra, va), record_number(rb, vb))
                                 : compare_padded(record_text(ra, va), record_text(rb, vb));
        if (c != 0) return a.by[i].descending ? -c : c;
    }
    return 0;
}

// The BY line of the group that begins at `record`: each BY variable as name=value, the value
// as formatted, separated by blanks ("Site=North Year=2024"); control characters of names and
// values escaped, since the line goes into the listing and the log.
std::string by_line(const InputSet& in, const uint8_t* record) {
    std::string line;
    for (const ByVariable& b : in.by) {
        const Variable& v = in.store->vars[b.index];
        std::string value = v.numeric ? format_number(record_number(record, v), v.format, v.width())
                                      : std::string(record_text(record, v).substr(0, static_cast<size_t>(v.width())));
        const size_t first = value.find_first_not_of(' ');
        value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(' ') - first + 1);
        line += (line.empty() ? "" : " ") + escape_controls(v.name) + "=" + escape_controls(value);
    }
    return line;
}

void set_group(InputSet& in, size_t g) {
    in.group = static_cast<long>(g);
    in.start = in.cursor = in.groups[g].first;
    in.end = in.groups[g].second;
    in.range_set = true;
    in.handle.held = in.row(in.start);
    in.handle.record = nullptr;
}

}  // namespace

// Finds the groups of a data set once; false when its data are not in BY order (the step is
// then stopped with 1012 after the message).
static bool build_groups(DataSets& owner, InputSet& in) {
    if (in.groups_built) return true;
    in.groups.clear();
    const size_t n = in.store->rows;
    if (n > 0 && (in.by.empty() || (in.read_flags & kReadWhole))) {
        in.groups.push_back({0, n});
    } else if (n > 0) {
        size_t first = 0;
        for (size_t i = 1; i <= n; ++i) {
            if (i < n) {
                const int c = compare_key(in, in.row(i - 1), in, in.row(i));
                if (c == 0) continue;
                if (c > 0 && !in.notsorted) {
                    owner.issue(kMsgByNotSorted, {in.name, std::to_string(i + 1)});
                    owner.stop_step(kRcRejected);
                    return false;
                }
            }
            in.groups.push_back({first, i});
            first = i;
        }
    }
    in.matched.assign(in.groups.size(), false);
    in.next_unmatched = 0;
    in.groups_built = true;
    return true;
}

int32_t DataSets::by_next(InputSet& in) {
    if (!build_groups(*this, in)) return 0;
    const size_t g = static_cast<size_t>(in.group + 1);
    const bool named = !in.by.empty() && !(in.read_flags & kReadWhole);  // the step's DATA=
    end_group_rows(g < in.groups.size());
    if (g >= in.groups.size()) {
        if (named) host_.messages().set_group({});
        in.group = static_cast<long>(in.groups.size());
        in.start = in.cursor = in.end = in.store->rows;
        in.range_set = true;
        in.handle.record = nullptr;
        return 0;
    }
    set_group(in, g);
    // The listing and the log name the group of the step's DATA=, the one data set read by
    // its groups.
    if (named) {
        std::string line = by_line(in, in.row(in.start));
        host_.messages().set_group(line);
        if (auto* output = host_.find<Output>()) output->set_by_line(std::move(line));
    }
    return 1;
}

int32_t DataSets::reposition(InputSet& in, int32_t where) {
    in.handle.record = nullptr;
    if (where == 'B') {
        in.cursor = in.start;
        return 0;
    }
    if (where == 'F') {
        in.group = -1;
        in.range_set = false;
        return 0;
    }
    issue(kMsgBadPosition, {std::string(1, static_cast<char>(where)), in.name});
    return kStatusFailed;
}

// Sets the read range after 'F': the first group, or the whole data without BY variables;
// false when the data are not in BY order.
static bool start_range(DataSets& owner, InputSet& in) {
    if (in.range_set) return true;
    if (!build_groups(owner, in)) return false;
    if (in.groups.empty()) {
        in.start = in.cursor = in.end = 0;
    } else {
        in.start = in.cursor = in.groups[0].first;
        in.end = in.groups[0].second;
    }
    in.range_set = true;
    return true;
}

uint8_t* DataSets::read_next(InputSet& in) {
    const Rows rows = next_rows(in, 1);
    return rows.count > 0 ? in.row(rows.first) : nullptr;
}

DataSets::Rows DataSets::next_rows(InputSet& in, size_t max) {
    if (max == 0 || !start_range(*this, in) || in.cursor >= in.end) return {in.cursor, 0};
    const Rows rows{in.cursor, std::min(max, in.end - in.cursor)};
    in.cursor += rows.count;
    in.handle.held = in.row(in.cursor - 1);
    return rows;
}

int32_t DataSets::relation(InputSet& data, InputSet& test) {
    std::vector<ByVariable> mapped;
    bool same_types = true;
    for (const ByVariable& b : data.by) {
        const Variable& v = data.store->vars[b.index];
        const std::vector<Variable>& tv = test.store->vars;
        for (size_t i = 0; i < tv.size(); ++i) {
            if (same_name(tv[i].name, v.name)) {
                mapped.push_back({i, b.descending});
                same_types = same_types && tv[i].numeric == v.numeric;
            }
        }
    }
    int32_t answer = 1;
    if (data.by.empty() || (mapped.size() == data.by.size() && same_types)) {
        answer = 0;
    } else if (mapped.empty()) {
        answer = 2;
    }
    if (answer == 1) return 1;
    test.by = answer == 0 ? std::move(mapped) : std::vector<ByVariable>{};
    test.notsorted = answer == 0 && data.notsorted;
    test.groups_built = false;
    test.related = &data;
    reposition(test, 'F');
    return answer;
}

int32_t DataSets::by_compare(InputSet& data, InputSet& test) {
    if (test.related != &data && relation(data, test) != 0) return 2;
    if (data.group < 0) return 1;
    if (!build_groups(*this, test)) return 2;
    if (static_cast<size_t>(data.group) >= data.groups.size()) {
        const bool left_over = std::find(test.matched.begin(), test.matched.end(), false) != test.matched.end();
        return !data.by.empty() && left_over ? 2 : 1;
    }
    const uint8_t* key = data.row(data.start);
    auto group_key = [&](size_t g) { return test.row(test.groups[g].first); };
    if (test.notsorted) {
        for (size_t g = 0; g < test.groups.size(); ++g) {
            if (!test.matched[g] && compare_key(data, key, test, group_key(g)) == 0) {
                test.matched[g] = true;
                set_group(test, g);
                return 0;
            }
        }
        return 1;
    }
    if (test.next_unmatched >= test.groups.size()) return 1;
    const int c = compare_key(data, key, test, group_key(test.next_unmatched));
    if (c < 0) return 1;  // DATA='s group comes first: the test data have no such group
    if (c > 0) return 2;  // the test data hold a group that DATA= lacks
    test.matched[test.next_unmatched] = true;
    set_group(test, test.next_unmatched++);
    return 0;
}

namespace {

constexpr uint32_t kValueBytes = sizeof(double);

// Whether binding b is a raw number whose value moves as a plain copy of its bytes.
bool copied_raw(const Binding& b) { return b.var->numeric && b.kind == kBindRaw; }

// Whether a raw number at record offset `from`, moved to `to`, follows on from a copy of
// `bytes` bytes from `run_from` to `run_to` in the record and in its destination: then one
// copy moves both.
bool continues_run(const uint8_t* run_to, uint32_t run_from, uint32_t bytes, const uint8_t* to, uint32_t from) {
    return run_to != nullptr && run_from + bytes == from && run_to + bytes == to;
}

}  // namespace

void add_binding(BindingSet& set, const Binding& b) {
    set.bindings.push_back(b);
    if (!copied_raw(b)) {
        set.steps.push_back({nullptr, 0, 0, set.bindings.size() - 1});
        return;
    }
    if (!set.steps.empty()) {
        BindStep& last = set.steps.back();
        if (continues_run(last.to, last.from, last.bytes, b.buffer, b.var->offset)) {
            last.bytes += kValueBytes;
            return;
        }
    }
    set.steps.push_back({b.buffer, b.var->offset, kValueBytes, 0});
}

namespace {

// The bytes of a character value that binding b moves, before its blanks: as many as the
// value's text has, within the width it is formatted in and the buffer.
uint32_t character_bytes(const Binding& b) {
    const Variable& v = *b.var;
    return static_cast<uint32_t>(std::min({v.length, b.kind == kBindFormatted ? v.width() : v.length, b.length}));
}

// Moves binding b's value out of `record` into `to` (its buffer, or a copy of it).
void fill_binding(const Binding& b, const uint8_t* record, uint8_t* to) {
    const Variable& v = *b.var;
    char* out = reinterpret_cast<char*>(to);
    if (v.numeric) {
        const double x = record_number(record, v);
        if (b.kind == kBindRaw) {
            std::memcpy(out, &x, sizeof x);
        } else if (b.kind == kBindFormatted) {
            format_class_value(x, v.format, v.width(), out, b.length);
        } else {  // a character field: the formatted value, left-justified
            const std::string text = format_number(x, v.format, v.width());
            const size_t lead = std::min(text.find_first_not_of(' '), text.size());
            format_class_text(std::string_view(text).substr(lead), b.length, out, b.length);
        }
        return;
    }
    const uint32_t bytes = character_bytes(b);
    std::memcpy(out, record + v.offset, bytes);
    std::memset(out + bytes, ' ', static_cast<size_t>(b.length) - bytes);
}

}  // namespace

void fill_bindings(const BindingSet& set, const uint8_t* record) {
    for (const BindStep& step : set.steps) {
        if (step.to != nullptr) {
            std::memcpy(step.to, record + step.from, step.bytes);
        } else {
            const Binding& b = set.bindings[step.binding];
            fill_binding(b, record, b.buffer);
        }
    }
}

namespace {

// The longest value and blanks moved without a call of the C library, and that many blanks.
constexpr uint32_t kShort = 64;
constexpr auto kBlanks = [] {
    std::array<uint8_t, kShort> blanks{};
    blanks.fill(' ');
    return blanks;
}();

// Moves bytes [0, n) of `from` to `to` (n at most kShort), eight at a time, the last eight
// overlapping the ones before; shorter runs a byte at a time.
inline void move_short(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n < sizeof(uint64_t)) {
        for (uint32_t k = 0; k < n; ++k) to[k] = from[k];
        return;
    }
    for (uint32_t k = 0; k + sizeof(uint64_t) < n; k += sizeof(uint64_t)) std::memcpy(to + k, from + k, sizeof(uint64_t));
    std::memcpy(to + n - sizeof(uint64_t), from + n - sizeof(uint64_t), sizeof(uint64_t));
}

// Moves `count` values of copy c without a call of the C library for a short one: a class
// value of a few characters and its blanks would otherwise take two for each observation.
// The copy's fields are read once: the compiler cannot tell that the copies do not write them.
void move_bytes(const RegionCopy& c, const uint8_t* first, size_t length, uint8_t* to, int32_t count) {
    const uint32_t bytes = c.bytes;
    const uint32_t blanks = c.blanks;
    const int64_t stride = c.stride;
    const uint8_t* from = first + c.from;
    if (blanks == 0 && bytes % sizeof(double) == 0) {
        // A run of numbers: whole doubles, which the compiler moves without a call.
        const uint32_t words = bytes / sizeof(double);
        for (int32_t i = 0; i < count; ++i, to += stride, from += length) {
            for (uint32_t k = 0; k < words; ++k)
                std::memcpy(to + k * sizeof(double), from + k * sizeof(double), sizeof(double));
        }
    } else if (bytes + blanks <= kShort) {
        for (int32_t i = 0; i < count; ++i, to += stride, from += length) {
            move_short(to, from, bytes);
            move_short(to + bytes, kBlanks.data(), blanks);
        }
    } else {
        for (int32_t i = 0; i < count; ++i, to += stride, from += length) {
            std::memcpy(to, from, bytes);
            std::memset(to + bytes, ' ', blanks);
        }
    }
}

}  // namespace

void plan_region_copies(BindingSet& set, const HostBindRegion* regions, int32_t nregions) {
    std::vector<RegionCopy>& copies = set.region_copies;
    copies.clear();
    for (const Binding& b : set.bindings) {
        const HostBindRegion* region = nullptr;
        for (int32_t k = 0; k < nregions && region == nullptr; ++k) {
            const HostBindRegion& g = regions[k];
            if (b.buffer >= g.bound && b.buffer + b.length <= g.bound + g.bytes) region = &g;
        }
        if (region == nullptr) continue;
        uint8_t* to = region->to + (b.buffer - region->bound);
        if (!b.var->numeric) {
            const uint32_t bytes = character_bytes(b);
            copies.push_back({to, region->stride, b.var->offset, bytes, static_cast<uint32_t>(b.length) - bytes, nullptr});
            continue;
        }
        if (!copied_raw(b)) {
            copies.push_back({to, region->stride, 0, 0, 0, &b});
            continue;
        }
        if (!copies.empty()) {
            RegionCopy& last = copies.back();
            if (last.binding == nullptr && last.blanks == 0 && last.stride == region->stride &&
                continues_run(last.to, last.from, last.bytes, to, b.var->offset)) {
                last.bytes += kValueBytes;
                continue;
            }
        }
        copies.push_back({to, region->stride, b.var->offset, kValueBytes, 0, nullptr});
    }
}

// A copy at a time over the observations: each copy's loop moves values of one size.
void fill_region_copies(const BindingSet& set, const uint8_t* first, size_t length, int64_t row, int32_t count) {
    for (const RegionCopy& c : set.region_copies) {
        uint8_t* to = c.to + row * c.stride;
        if (c.binding == nullptr) {
            move_bytes(c, first, length, to, count);
            continue;
        }
        for (int32_t i = 0; i < count; ++i) fill_binding(*c.binding, first + static_cast<size_t>(i) * length, to + i * c.stride);
    }
}

}  // namespace zol
