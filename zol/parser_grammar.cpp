// Reading and checking the tables of a module grammar (zol/parser_grammar.h).
#include "zol/parser_grammar.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "zol/datasets_names.h"

namespace zol {

namespace {

// Each TableReader stops after this many reads, the terminator included, so a table without its 0
// ends in a failure instead of a read past its end.
constexpr size_t kMaxTableEntries = 4096;  // a table that runs longer has lost its terminator
constexpr uint16_t kFormatWord1 = 127;
constexpr uint16_t kFormatWord2 = 63;
// Indexed by keyword number minus kKwOpen in read_keywords, so keyword kKwOpen must be "(" and
// each later punctuation keyword the next text here, each with match length 1.
constexpr std::string_view kPunctuation[] = {"(", ")", "-", ":", "="};  // keywords 20 to 24

// Reads one 0-terminated parse table and counts its entries (the terminator included).
class TableReader {
public:
    // The problem string and the entry total belong to the GrammarReader and are shared by every
    // table. A null table fails at once, after which next returns 0 and row returns false, so the
    // loops over it end without reading.
    TableReader(const void* table, std::string_view name, std::string& problem, size_t& total)
        : p_(static_cast<const uint16_t*>(table)), name_(name), problem_(problem), total_(total) {
        if (p_ == nullptr) fail("is missing");
    }
    // The entries read are added to the shared total when the reader leaves scope, at the end of
    // each read_* method, so read sees the full sum only after every reader is gone.
    ~TableReader() { total_ += read_; }

    // Tests the shared problem, so a failure in an earlier table also stops this reader before its
    // first read.
    bool ok() const { return problem_.empty(); }
    // Returns 0 once anything has failed, which callers take as a terminator. The limit is checked
    // before the read, so no more than kMaxTableEntries entries are read.
    uint16_t next() {
        if (!ok()) return 0;
        if (read_ >= kMaxTableEntries) {
            fail("has no end");
            return 0;
        }
        return p_[read_++];
    }
    // The next row of `width` entries into `row`; false at the terminating 0 (or a failure).
    bool row(uint16_t* row, int width) {
        // Only a 0 in the first column ends the table; a 0 in a later column is an ordinary value.
        // With width 3 over 5 7 1 0, one row {5,7,1} is read, then false at the 0, four entries
        // read in all.
        row[0] = next();
        if (row[0] == 0 || !ok()) return false;
        for (int i = 1; i < width; ++i) row[i] = next();
        return ok();
    }
    void fail(const std::string& what) {
        // Only the first failure is kept, with the table name in front, e.g. "table names is
        // missing".
        if (problem_.empty()) problem_ = "table " + std::string(name_) + " " + what;
    }
    size_t position() const { return read_; }

private:
    const uint16_t* p_;
    std::string_view name_;
    std::string& problem_;
    size_t& total_;
    size_t read_ = 0;
};

// The order matters. Keywords come first, because every other table's keywords are checked against
// g_.keywords. Value sets come before keyword options, which refer to them by position. After a
// failure the later readers see the problem and read nothing.
class GrammarReader {
public:
    GrammarReader(const StatementGrammar& record, Grammar& grammar) : record_(record), g_(grammar) {}

    std::string read() {
        // The header is checked before any table is read, so a record of another format returns
        // with g_ untouched.
        if (record_.one != 1 || record_.format != kGrammarFormat || record_.format_word_1 != kFormatWord1 ||
            record_.format_word_2 != kFormatWord2)
            return "it is not of grammar format " + std::to_string(kGrammarFormat);
        // Keyword numbers up to kTokenClassCount are token classes and punctuation, so a usable
        // grammar needs more keywords than that. The second count must be exactly one more.
        if (record_.keyword_count <= kTokenClassCount || record_.keywords_plus_one != record_.keyword_count + 1)
            return "its keyword counts do not agree";
        read_keywords();
        // The other tables are checked with word_keyword, which needs the complete keyword list,
        // so a keyword failure ends the read here.
        if (!problem_.empty()) return problem_;
        read_statements();
        read_bits(kGtFlags, "flags", g_.flags);
        read_data_sets();
        read_numbers();
        read_value_sets();
        read_keyword_options();
        read_names();
        read_list_words();
        read_bits(kGtValueForms, "value forms", g_.value_forms);
        read_pair_syntax();
        // Only compared when nothing failed, since a failed table stops counting partway.
        if (problem_.empty() && total_ != record_.parse_table_entries)
            problem_ = "its parse tables hold " + std::to_string(total_) + " entries, not the " +
                       std::to_string(record_.parse_table_entries) + " it announces";
        return problem_;
    }

private:
    void fail(const std::string& what) {
        if (problem_.empty()) problem_ = what;
    }

    // A keyword number that a user can write.
    bool word_keyword(uint16_t keyword) const {
        // Keyword numbers start at 1: number n is at keywords[n - 1]. A token class has an empty
        // written text, so a table row naming one fails.
        return keyword >= 1 && keyword <= g_.keywords.size() && !g_.keywords[keyword - 1].written.empty();
    }
    void check_keyword(TableReader& t, uint16_t keyword) {
        if (!word_keyword(keyword)) t.fail("holds " + std::to_string(keyword) + ", which is not a keyword a user writes");
    }

    void read_keywords() {
        // These are parallel arrays indexed by keyword number minus 1, except bytes, which holds
        // length-prefixed names at the given offsets.
        const auto* bytes = static_cast<const uint8_t*>(record_.tables[kGtKeywords]);
        const auto* offsets = static_cast<const uint16_t*>(record_.tables[kGtOffsets]);
        const auto* numbers = static_cast<const uint16_t*>(record_.tables[kGtNumbersOf]);
        const auto* match = static_cast<const uint8_t*>(record_.tables[kGtMatchLength]);
        const auto* principal = static_cast<const uint8_t*>(record_.tables[kGtPrincipal]);
        if (!bytes || !offsets || !numbers || !match || !principal) return fail("a keyword table is missing");
        const size_t n = record_.keyword_count;
        size_t expected_offset = 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string number = std::to_string(i + 1);
            // Names are packed one after another, each after its length byte, so each offset is
            // the previous offset plus its length plus one. "BY" at 0 puts "DATA" at 3 and the
            // next name at 8.
            if (offsets[i] != expected_offset) return fail("the offset of keyword " + number + " is wrong");
            if (numbers[i] != i + 1) return fail("keyword position " + number + " holds another number");
            const uint8_t length = bytes[offsets[i]];
            std::string stored(reinterpret_cast<const char*>(bytes + offsets[i] + 1), length);
            expected_offset += 1 + static_cast<size_t>(length);
            // upper_name must give the stored text back unchanged, so a name with a lower-case
            // letter fails.
            if (length == 0 || stored != upper_name(stored)) return fail("keyword " + number + " is not an upper-case word");
            const size_t written = match[i];
            // The match length is how much of the stored name a user writes: 0, all of it, or all
            // but a trailing '$'. Stored "OUT$" with 3 gives written "OUT"; with 2 it fails.
            const bool alias = written + 1 == stored.size() && stored.back() == '$';
            if (written != 0 && written != stored.size() && !alias)
                return fail("the match length of " + stored + " does not fit it");
            // Keywords below kKwOpen are token classes, which match no word.
            if (i + 1 < kKwOpen && written != 0) return fail("token class " + stored + " matches a word");
            if (i + 1 >= kKwOpen && i + 1 <= kTokenClassCount &&
                (stored != kPunctuation[i + 1 - kKwOpen] || written != 1))
                return fail("keyword " + number + " is not the punctuation " + std::string(kPunctuation[i + 1 - kKwOpen]));
            if (principal[i] < 1 || principal[i] > n) return fail("the principal of " + stored + " is not a keyword");
            g_.keywords.push_back({stored, stored.substr(0, written), principal[i]});
        }
        // Checked after the loop because a principal may be a later keyword. Each principal must
        // be its own principal, so an alias leads to its principal in one step. Keyword 7 with
        // principal 9 passes only when keyword 9's principal is 9.
        for (const GrammarKeyword& k : g_.keywords)
            if (g_.keywords[k.principal - 1].principal != k.principal)
                return fail("the principal of " + k.stored + " is itself an alias");
    }

    void read_statements() {
        TableReader t(record_.tables[kGtStatements], "statements", problem_, total_);
        uint16_t e[4];
        // Never filled in: the slot functions are only asked whether a slot number maps to a
        // field, and the pointer they return is dropped.
        StatementValues probe{};
        while (t.row(e, 4)) {
            check_keyword(t, e[0]);
            const StatementEntry entry{e[0], e[1], e[2], e[3]};
            if (entry.form == kStmtVarList) {
                if (list_slot(probe, entry.slot) == nullptr) t.fail("names list slot " + std::to_string(entry.slot));
            } else if (entry.form == kStmtValueList) {
                if (value_list_slot(probe, entry.slot) == nullptr) t.fail("names value-list slot " + std::to_string(entry.slot));
            } else if (entry.form != kStmtProc) {
                t.fail("holds statement form " + std::to_string(entry.form));
            }
            // Kept even after a failure; the problem string then makes read report the grammar as
            // unusable.
            g_.statements.push_back(entry);
        }
        // Exactly one kStmtProc entry is allowed. Its keyword becomes g_.procedure, and
        // Grammar::statement skips that entry.
        for (const StatementEntry& s : g_.statements) {
            if (s.form != kStmtProc) continue;
            if (g_.procedure != 0) return t.fail("names two procedures");
            g_.procedure = s.keyword;
        }
        if (g_.procedure == 0) t.fail("names no procedure");
    }

    void read_bits(int table, std::string_view name, std::vector<BitsEntry>& out) {
        TableReader t(record_.tables[table], name, problem_, total_);
        uint16_t e[3];
        while (t.row(e, 3)) {
            check_keyword(t, e[0]);
            // The byte must be an option byte below kOptionBytes, and bits a nonzero 8-bit mask.
            // Byte 2 with 0x10 passes; 0x100 or 0 fails.
            if (e[1] >= kOptionBytes || e[2] > 0xff || e[2] == 0) t.fail("holds a bit outside the option bytes");
            out.push_back({e[0], static_cast<uint8_t>(e[1]), static_cast<uint8_t>(e[2])});
        }
    }

    void read_data_sets() {
        TableReader t(record_.tables[kGtDataSets], "data sets", problem_, total_);
        uint16_t e[3];
        StatementValues probe{};
        while (t.row(e, 3)) {
            check_keyword(t, e[0]);
            // The slot must name a data set field, and the role must be kRoleIn or kRoleOut.
            if (data_set_slot(probe, e[1]) == nullptr || (e[2] != kRoleIn && e[2] != kRoleOut))
                t.fail("holds a data set slot or role that does not exist");
            g_.data_sets.push_back({e[0], e[1], e[2]});
        }
    }

    void read_numbers() {
        TableReader t(record_.tables[kGtNumbers], "numbers", problem_, total_);
        uint16_t e[2];
        StatementValues probe{};
        while (t.row(e, 2)) {
            check_keyword(t, e[0]);
            if (number_slot(probe, e[1]) == nullptr) t.fail("names number slot " + std::to_string(e[1]));
            g_.numbers.push_back({e[0], e[1]});
        }
    }

    // The value sets, kept by the position where each starts.
    void read_value_sets() {
        TableReader t(record_.tables[kGtValueSets], "value sets", problem_, total_);
        while (t.ok()) {
            const size_t start = t.position();
            const uint16_t n = t.next();
            // next also returns 0 after a failure, so a failed read leaves the loop here too.
            if (n == 0) break;
            std::vector<BitsEntry>& set = value_sets_[start];
            for (uint16_t i = 0; i < n && t.ok(); ++i) {
                const uint16_t keyword = t.next(), byte = t.next(), bits = t.next();
                check_keyword(t, keyword);
                if (byte >= kOptionBytes || bits > 0xff) t.fail("holds a bit outside the option bytes");
                set.push_back({keyword, static_cast<uint8_t>(byte), static_cast<uint8_t>(bits)});
            }
        }
    }

    void read_keyword_options() {
        TableReader t(record_.tables[kGtKeywordOpts], "keyword options", problem_, total_);
        uint16_t e[3];
        StatementValues probe{};
        while (t.row(e, 3)) {
            check_keyword(t, e[0]);
            // kNoSlot is allowed and skips the slot check; any other number must map to a keyword
            // field.
            if (e[1] != kNoSlot && keyword_slot(probe, e[1]) == nullptr) t.fail("names keyword slot " + std::to_string(e[1]));
            // The lookup is by start position, so a number pointing into the middle of a set finds
            // nothing. That failure ends the table. A match copies the set's values into the
            // entry.
            auto set = value_sets_.find(e[2]);
            if (set == value_sets_.end()) {
                t.fail("refers to no value set at " + std::to_string(e[2]));
                break;
            }
            g_.keyword_options.push_back({e[0], e[1], set->second});
        }
    }

    void read_names() {
        TableReader t(record_.tables[kGtNames], "names", problem_, total_);
        uint16_t e[3];
        StatementValues probe{};
        while (t.row(e, 3)) {
            check_keyword(t, e[0]);
            // The slot must be the name field, and the third column must be nonzero.
            if (name_slot(probe, e[1]) == nullptr || e[2] == 0) t.fail("names name slot " + std::to_string(e[1]));
            g_.names.push_back({e[0], e[1], e[2]});
        }
    }

    void read_list_words() {
        TableReader t(record_.tables[kGtListWords], "list words", problem_, total_);
        uint16_t e[2];
        while (t.row(e, 2)) {
            check_keyword(t, e[0]);
            // The meaning must lie in the kListAll to kListNotSorted range.
            if (e[1] < kListAll || e[1] > kListNotSorted) t.fail("holds list meaning " + std::to_string(e[1]));
            g_.list_words.push_back({e[0], e[1]});
        }
    }

    void read_pair_syntax() {
        TableReader t(record_.tables[kGtPairSyntax], "pair syntax", problem_, total_);
        // This table has no rows: level classes up to a 0, then the separator keyword, the value
        // class and a closing 0.
        for (uint16_t c = t.next(); c != 0 && t.ok(); c = t.next()) {
            if (c != kKwName && c != kKwQuoted && c != kKwInteger && c != kKwNumber) t.fail("holds a level class it cannot read");
            g_.level_classes.push_back(c);
        }
        g_.pair_separator = t.next();
        g_.pair_value_class = t.next();
        if (t.next() != 0) t.fail("has no end");
        // A separator of 0 means none; any other must be a punctuation keyword.
        if (g_.pair_separator != 0 && (g_.pair_separator < kKwOpen || g_.pair_separator > kTokenClassCount))
            t.fail("has a separator that is not punctuation");
        if (g_.pair_value_class != kKwNumber && g_.pair_value_class != kKwInteger) t.fail("has a value that is not a number");
    }

    const StatementGrammar& record_;
    Grammar& g_;
    std::string problem_;
    size_t total_ = 0;
    std::map<size_t, std::vector<BitsEntry>> value_sets_;
};

}  // namespace

uint16_t Grammar::keyword_of(std::string_view text) const {
    // A linear search over the written texts of the upper-cased text. An alias and its principal
    // both match, a token class never does, and the first match wins.
    const std::string wanted = upper_name(text);
    for (size_t i = 0; i < keywords.size(); ++i)
        if (!keywords[i].written.empty() && keywords[i].written == wanted) return static_cast<uint16_t>(i + 1);
    return 0;
}

const std::string& Grammar::spelling(uint16_t keyword) const {
    // There is no range check: keyword must lie between 1 and keywords.size(). An alias gives the
    // written text of its principal, one step, because read_keywords makes every principal its
    // own.
    return keywords[keywords[keyword - 1].principal - 1].written;
}

const StatementEntry* Grammar::statement(uint16_t keyword) const {
    // The kStmtProc entry is skipped, so the procedure name is never taken for a statement
    // keyword.
    for (const StatementEntry& s : statements)
        if (s.keyword == keyword && s.form != kStmtProc) return &s;
    return nullptr;
}

uint16_t Grammar::list_word(uint16_t keyword) const {
    // The first entry for the keyword wins; 0 means it has no list meaning.
    for (const ListWordEntry& w : list_words)
        if (w.keyword == keyword) return w.meaning;
    return 0;
}

std::vector<std::string> Grammar::option_words() const {
    std::vector<std::string> words;
    auto add = [&](uint16_t keyword, const char* after) {
        // Only a principal is added, so an alias entry adds nothing.
        if (keywords[keyword - 1].principal == keyword) words.push_back(spelling(keyword) + after);
    };
    for (const BitsEntry& f : flags) add(f.keyword, "");
    for (const DataSetEntry& d : data_sets) add(d.keyword, "=");
    for (const NumberEntry& n : numbers) add(n.keyword, "=");
    for (const KeywordOptionEntry& k : keyword_options) add(k.keyword, "=");
    for (const NameEntry& n : names) add(n.keyword, "=");
    // Sorting and unique together drop a word that two tables or two entries give.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

namespace {

// Edits that turn a into b: insertions, deletions, substitutions and swaps of two neighbours.
size_t edit_distance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; the first
    // row and column count pure deletions or insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Swapping two neighbours costs one edit: "DATA" against "DAAT" gives 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// For example, a 5-letter word may be 1 edit away, a 9-letter word 2, a 10-letter word 3.
size_t edits_allowed(size_t length) { return length <= 2 ? 0 : length <= 5 ? 1 : length <= 9 ? 2 : 3; }

}  // namespace

std::string closest_word(std::string_view written, const std::vector<std::string>& words) {
    const std::string wanted = upper_name(written);
    // Starts at the allowance for the written word's length, so any word further away is never
    // taken.
    size_t best = edits_allowed(wanted.size());
    std::string found;
    bool tied = false;
    for (const std::string& word : words) {
        std::string_view bare = word;
        if (bare.ends_with('=')) bare.remove_suffix(1);
        const size_t distance = edit_distance(wanted, upper_name(bare));
        // An exact match is skipped, so is a word already found, and so is any word beyond the
        // best distance so far.
        if (distance == 0 || distance > best || word == found) continue;
        // A second word at the best distance marks a tie; a strictly closer word replaces the one
        // found and clears the tie. "DATX" against "DATA=" and "DATE" is 1 from each, so "" is
        // returned.
        if (distance == best && !found.empty()) {
            tied = true;
        } else {
            best = distance;
            found = word;
            tied = false;
        }
    }
    return tied ? std::string() : found;
}

std::string read_grammar(const StatementGrammar& record, Grammar& grammar) {
    // The grammar is reset first, so nothing from an earlier read remains. After a failure it may
    // still hold the entries read before the problem, and the returned text says what went wrong.
    grammar = Grammar{};
    return GrammarReader(record, grammar).read();
}

// Each of these maps a table's slot number to a field of v. read_grammar calls them on a blank
// probe only to test the number, while the list parser calls them on its StatementValues to fill
// the field.
HostVarList* list_slot(StatementValues& v, uint16_t slot) {
    switch (slot) {
    case kListSlotBy: return &v.by;
    case kListSlotVar: return &v.var;
    case kListSlotClass: return &v.class_list;
    case kListSlotWeight: return &v.weight;
    case kListSlotFreq: return &v.freq;
    case kListSlotId: return &v.id;
    case kListSlotTestclass: return &v.testclass;
    case kListSlotTestid: return &v.testid;
    case kListSlotTestfreq: return &v.testfreq;
    default: return nullptr;
    }
}

StatementDataSet* data_set_slot(StatementValues& v, uint16_t slot) {
    switch (slot) {
    case kDataSetSlotData: return &v.data;
    case kDataSetSlotTestdata: return &v.testdata;
    case kDataSetSlotOut: return &v.out;
    case kDataSetSlotOutcross: return &v.outcross;
    case kDataSetSlotOutstat: return &v.outstat;
    case kDataSetSlotTestout: return &v.testout;
    case kDataSetSlotOutd: return &v.outd;
    case kDataSetSlotTestoutd: return &v.testoutd;
    default: return nullptr;
    }
}

StatementNumber* number_slot(StatementValues& v, uint16_t slot) {
    switch (slot) {
    case kOptionSlotK: return &v.k;
    case kOptionSlotR: return &v.r;
    case kOptionSlotThreshold: return &v.threshold;
    case kOptionSlotSlpool: return &v.slpool;
    case kOptionSlotSingular: return &v.singular;
    case kOptionSlotNcan: return &v.ncan;
    case kOptionSlotKprop: return &v.kprop;
    default: return nullptr;
    }
}

StatementKeyword* keyword_slot(StatementValues& v, uint16_t slot) {
    switch (slot) {
    case kOptionSlotMethod: return &v.method;
    case kOptionSlotMetric: return &v.metric;
    case kOptionSlotKernel: return &v.kernel;
    case kOptionSlotPool: return &v.pool;
    default: return nullptr;
    }
}

StatementName* name_slot(StatementValues& v, uint16_t slot) {
    return slot == kOptionSlotCanprefix ? &v.canprefix : nullptr;
}

HostParseList* value_list_slot(StatementValues& v, uint16_t slot) {
    return slot == kOptionSlotPriors ? &v.priors : nullptr;
}

// Takes the same slot number as value_list_slot and returns the field that is set to point at the
// list's probabilities.
double** value_list_values(StatementValues& v, uint16_t slot) {
    return slot == kOptionSlotPriors ? &v.priors_probabilities : nullptr;
}

}  // namespace zol
