// The host context records: service tables, the step chain, translation tables and values.
#include "zol/context.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <cmath>
#include <iterator>

namespace zol {

// The shared fill slots start null, and every table's entry in vector_ points at them, so each
// table reads as null until a fill or a set. Until then, no memory beyond fill_ is touched.
ServiceTables::ServiceTables() : fill_{} {
    for (HostSlot*& table : vector_) table = fill_;
}

// Writes routine into the shared slots and drops every table's own slots, so any earlier set is
// lost. A later set starts its table from the new fill values.
void ServiceTables::fill(void* routine) {
    std::fill(std::begin(fill_), std::end(fill_), routine);
    for (int t = 0; t < kHostTableCount; ++t) {
        own_[t].reset();
        vector_[t] = fill_;
    }
}

// The first set of a table allocates its kSlots slots uninitialized, copies the current fill
// values into them and repoints vector_[table]. The module reads through that vector, so it sees
// the change with no rewiring; later sets of the table only write the slot.
void ServiceTables::set(int table, int slot, void* routine) {
    assert(table >= 0 && table < kHostTableCount && slot >= 0 && slot < kSlots);
    if (!own_[table]) {
        own_[table] = std::make_unique_for_overwrite<HostSlot[]>(kSlots);
        std::copy(std::begin(fill_), std::end(fill_), own_[table].get());
        vector_[table] = own_[table].get();
    }
    own_[table][slot] = routine;
}

// Reads through vector_, so a table never set gives the fill value.
void* ServiceTables::get(int table, int slot) const {
    assert(table >= 0 && table < kHostTableCount && slot >= 0 && slot < kSlots);
    return vector_[table][slot];
}

// ---- missing values ---------------------------------------------------------------------

namespace {
constexpr uint64_t kMissingHigh = 0xffff000000000000ull;  // sign, exponent and top fraction bits
constexpr char kUnderscoreKind = 0x2d;                      // stored kind character of ._

uint8_t kind_character(char kind) {
    if (kind == '_') return kUnderscoreKind;
    if (kind >= 'a' && kind <= 'z') return static_cast<uint8_t>(kind - 'a' + 'A');
    if (kind >= 'A' && kind <= 'Z') return static_cast<uint8_t>(kind);
    return '.';
}
}  // namespace

// The complemented kind character goes into bits 40..47 under the high 16 bits, which make the
// value a quiet NaN. Example: kind 'a' becomes 'A' (0x41), whose complement 0xBE gives
// 0xFFFFBE0000000000. Any other kind is stored as '.'.
double missing_value(char kind) {
    uint64_t byte = static_cast<uint8_t>(~kind_character(kind));
    return std::bit_cast<double>(kMissingHigh | (byte << 40));
}

// Every NaN counts, not only those made by missing_value.
bool is_missing(double value) { return std::isnan(value); }

// Undoes the complement of bits 40..47; a NaN whose byte is neither 0x2d nor an upper-case letter
// reads as '.'.
char missing_kind(double value) {
    if (!std::isnan(value)) return 0;
    auto character = static_cast<char>(~(std::bit_cast<uint64_t>(value) >> 40) & 0xff);
    if (character == kUnderscoreKind) return '_';
    if (character >= 'A' && character <= 'Z') return character;
    return '.';
}

// ---- the context ------------------------------------------------------------------------

namespace {
constexpr uint8_t kLetter = 0x01, kDigit = 0x02, kUnderscore = 0x04;
static_assert((kLetter | kDigit | kUnderscore) == kCharClassNameMask);

// Fills both tables in one pass. upcase changes only a..z. Letters, digits and '_' get the name
// bits, blank and \t..\r get both skip and blank, and '-', '/' and ',' get blank alone.
void fill_translation_tables(uint8_t* upcase, uint8_t* char_class) {
    for (int c = 0; c < 256; ++c) {
        upcase[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        uint8_t bits = 0;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) bits |= kLetter;
        if (c >= '0' && c <= '9') bits |= kDigit;
        if (c == '_') bits |= kUnderscore;
        if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kCharClassSkip | kCharClassBlank;
        if (c == '-' || c == '/' || c == ',') bits |= kCharClassBlank;  // word separators of labels
        char_class[c] = bits;
    }
}
}  // namespace

// Wires the records together by the addresses of members, which stay valid because a Context can
// be neither copied nor moved. context_.tables is tables_' own vector, so later sets show through.
Context::Context() {
    fill_translation_tables(upcase_, char_class_);
    values_.missing = missing_value('.');
    start_record_.start_word = &start_word_;
    runtime_.fp = &fp_;
    link_.invocation = &invocation_;
    step_.parent = reinterpret_cast<void*>(uintptr_t{1});  // 1: no parent session record
    step_.link = &link_;
    step_.session = &session_;

    context_.tables = tables_.vector();
    context_.service_used = service_used_;
    context_.step = &step_;
    context_.upcase = upcase_;
    context_.char_class = char_class_;
    context_.values = &values_;
    context_.nls = nullptr;
    context_.alt_session = nullptr;
    context_.start_record = &start_record_;
    context_.runtime = &runtime_;
}

// Only the invocation is cleared; the step, link and other records keep their contents and
// addresses.
void Context::reset_invocation() { invocation_ = HostInvocation{}; }

}  // namespace zol
