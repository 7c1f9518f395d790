// Building the row store from CSV text and its sidecar; see zol/rowstore.h.
#include "zol/rowstore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "zol/csv.h"
#include "zol/datasets_names.h"

namespace zol {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kMaxQuotedValue = 64;  // bytes of a value kept for a message
constexpr int32_t kMaxCharLength = 32767;

Message csv_error(std::string_view csv, const std::string& path, const csv::Reader& reader) {
    const csv::Position at = csv::position_of(csv, reader.error_offset());
    const int number = reader.error() == csv::Error::Unterminated ? kMsgCsvUnterminated
                       : reader.error() == csv::Error::StrayQuote ? kMsgCsvStrayQuote
                                                                  : kMsgCsvAfterQuote;
    return {number, {path, std::to_string(at.line), std::to_string(at.column)}};
}

Message at_offset(int number, std::string_view csv, const std::string& path, size_t offset,
                  std::vector<std::string> more) {
    const csv::Position at = csv::position_of(csv, offset);
    Message m{number, {path, std::to_string(at.line), std::to_string(at.column)}};
    for (std::string& s : more) m.inserts.push_back(std::move(s));
    return m;
}

// Checks the header names and that the sidecar describes the same columns.
bool read_header(std::string_view csv, const std::vector<csv::Field>& header, const std::string& path,
                 const TableMeta* meta, const std::string& sidecar_path, bool any_names,
                 std::vector<Variable>& vars, Message& error) {
    for (size_t j = 0; j < header.size(); ++j) {
        const std::string_view name = header[j].text;
        if (!valid_var_name(name, any_names)) {
            error = at_offset(kMsgCsvHeaderName, csv, path, header[j].offset, {std::string(name)});
            return false;
        }
        for (size_t k = 0; k < j; ++k) {
            if (same_name(header[k].text, name)) {
                error = at_offset(kMsgCsvDuplicateName, csv, path, header[j].offset, {std::string(name)});
                return false;
            }
        }
        Variable v;
        v.name = std::string(name);
        v.length = 0;  // numeric: 8; character: declared, or the longest value
        vars.push_back(std::move(v));
    }
    if (meta == nullptr) return true;
    if (meta->columns.size() != header.size()) {
        error = {kMsgSidecarColumnCount,
                 {sidecar_path, std::to_string(meta->columns.size()), path, std::to_string(header.size())}};
        return false;
    }
    for (size_t j = 0; j < header.size(); ++j) {
        const ColumnMeta& c = meta->columns[j];
        if (!same_name(c.name, vars[j].name)) {
            error = {kMsgSidecarColumnName, {sidecar_path, std::to_string(j + 1), c.name, vars[j].name}};
            return false;
        }
        vars[j].numeric = c.numeric;
        vars[j].length = c.length;
        vars[j].label = c.label;
        vars[j].format = c.format;
        vars[j].informat = c.informat;
    }
    return true;
}

// Where a row with the wrong number of values goes wrong: its first extra value, or its end.
size_t field_count_offset(const std::vector<csv::Field>& fields, size_t expected) {
    if (fields.size() > expected) return fields[expected].offset;
    const csv::Field& last = fields.back();
    return last.offset + last.text.size();
}

bool read_file(const std::string& path, std::string& text, Message& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = {kMsgReadFailed, {path, std::strerror(errno)}};
        return false;
    }
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = {kMsgReadFailed, {path, "read error"}};
    return !failed;
}

// A whole file mapped into memory for reading; empty when the file is.
class MappedFile {
public:
    bool open(const std::string& path, Message& error) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            error = {kMsgReadFailed, {path, std::strerror(errno)}};
            if (fd >= 0) ::close(fd);
            return false;
        }
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (p == MAP_FAILED) {
                error = {kMsgReadFailed, {path, std::strerror(errno)}};
                ::close(fd);
                return false;
            }
            data_ = static_cast<const char*>(p);
        }
        ::close(fd);
        return true;
    }
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
    }
    std::string_view text() const { return {data_ == nullptr ? "" : data_, size_}; }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

RecordBuffer::RecordBuffer(size_t bytes) : size_(bytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    if (bytes >= kHugePage) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            ::madvise(p, bytes, MADV_HUGEPAGE);
            data_ = static_cast<uint8_t*>(p);
            mapped_ = true;
            return;
        }
    }
    data_ = new uint8_t[bytes == 0 ? 1 : bytes]();
}

RecordBuffer& RecordBuffer::operator=(RecordBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
    return *this;
}

RecordBuffer::~RecordBuffer() {
    if (mapped_) {
        ::munmap(data_, size_);
    } else {
        delete[] data_;
    }
}

size_t lay_out_records(std::vector<Variable>& vars) {
    size_t offset = 0;
    for (Variable& v : vars) {
        v.offset = static_cast<uint32_t>(offset);
        offset += static_cast<size_t>(v.length);
    }
    return offset;
}

namespace {

// What the first pass over the data rows learns: every value of a (so far) numeric column
// parsed into a record of nvars doubles, which columns stayed numeric, and the longest text.
struct NumberPass {
    RecordBuffer numbers;
    std::vector<bool> numeric;
    std::vector<size_t> longest;
    size_t rows = 0;
};

bool read_numbers(std::string_view csv, const std::string& csv_path, csv::Reader& reader,
                  std::vector<Variable>& vars, bool declared, NumberPass& pass, Message& error) {
    const size_t nvars = vars.size();
    std::vector<csv::Field> fields;
    pass.numeric.resize(nvars);
    for (size_t j = 0; j < nvars; ++j) pass.numeric[j] = vars[j].numeric;
    pass.longest.assign(nvars, 1);
    const size_t stride = nvars * sizeof(double);
    pass.numbers = RecordBuffer(stride * static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n') + 1));
    for (;;) {
        const csv::Reader::Result r = reader.next(fields);
        if (r == csv::Reader::Result::End) return true;
        if (r == csv::Reader::Result::Failed) {
            error = csv_error(csv, csv_path, reader);
            return false;
        }
        if (fields.size() != nvars) {
            error = at_offset(kMsgCsvFieldCount, csv, csv_path, field_count_offset(fields, nvars),
                              {std::to_string(fields.size()), std::to_string(nvars)});
            return false;
        }
        if ((pass.rows + 1) * stride > pass.numbers.size()) {  // more records than lines: lone CRs end them
            RecordBuffer bigger(2 * pass.numbers.size() + stride);
            std::memcpy(bigger.data(), pass.numbers.data(), pass.rows * stride);
            pass.numbers = std::move(bigger);
        }
        uint8_t* record = pass.numbers.data() + pass.rows * stride;
        for (size_t j = 0; j < nvars; ++j) {
            const csv::Field& f = fields[j];
            pass.longest[j] = std::max(pass.longest[j], f.text.size());
            if (!pass.numeric[j]) continue;
            double x;
            if (parse_numeric_field(f.text, x)) {
                std::memcpy(record + j * sizeof x, &x, sizeof x);
            } else if (declared) {
                error = at_offset(kMsgCsvNotNumeric, csv, csv_path, f.offset, {std::string(f.text), vars[j].name});
                return false;
            } else {
                pass.numeric[j] = false;
                vars[j].not_number = std::string(f.text.substr(0, kMaxQuotedValue));
                vars[j].not_number_line = csv::position_of(csv, f.offset).line;
            }
        }
        ++pass.rows;
    }
}

// Each column's type and length as the first pass found them; true when all are numeric.
bool settle_columns(std::vector<Variable>& vars, const NumberPass& pass) {
    bool all_numeric = true;
    for (size_t j = 0; j < vars.size(); ++j) {
        Variable& v = vars[j];
        v.numeric = pass.numeric[j];
        if (v.numeric) {
            v.length = 8;
            if (v.format.kind == Format::Char) v.format = Format{};
        } else {
            all_numeric = false;
            if (v.length == 0) v.length = static_cast<int32_t>(std::min<size_t>(pass.longest[j], kMaxCharLength));
        }
    }
    return all_numeric;
}

// The second pass: records with the character columns, numbers taken from the first pass.
bool fill_records(std::string_view csv, const std::string& csv_path, bool declared, const NumberPass& pass,
                  RowStore& store, Message& error) {
    const std::vector<Variable>& vars = store.vars;
    const size_t stride = vars.size() * sizeof(double);
    store.data = RecordBuffer(pass.rows * store.record_length);
    std::memset(store.data.data(), ' ', pass.rows * store.record_length);
    std::vector<csv::Field> fields;
    csv::Reader again(csv);
    again.next(fields);
    for (size_t row = 0; row < pass.rows; ++row) {
        again.next(fields);
        uint8_t* record = store.data.data() + row * store.record_length;
        for (size_t j = 0; j < vars.size(); ++j) {
            const Variable& v = vars[j];
            if (v.numeric) {
                std::memcpy(record + v.offset, pass.numbers.data() + row * stride + j * sizeof(double),
                            sizeof(double));
                continue;
            }
            const std::string_view text = fields[j].text;
            if (text.size() > static_cast<size_t>(v.length)) {
                error = declared ? at_offset(kMsgCsvTooLong, csv, csv_path, fields[j].offset,
                                             {std::to_string(text.size()), std::to_string(v.length), v.name})
                                 : at_offset(kMsgCsvLongestValue, csv, csv_path, fields[j].offset,
                                             {std::to_string(text.size()), std::to_string(v.length)});
                return false;
            }
            std::memcpy(record + v.offset, text.data(), text.size());
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<RowStore> build_row_store(std::string_view csv, const std::string& csv_path, const TableMeta* meta,
                                          const std::string& sidecar_path, bool any_names, Message& error) {
    auto store = std::make_shared<RowStore>();
    if (meta != nullptr) {
        store->label = meta->label;
        store->type = meta->type;
    }
    if (csv.starts_with(kByteOrderMark)) csv.remove_prefix(kByteOrderMark.size());
    csv::Reader reader(csv);
    std::vector<csv::Field> fields;
    const csv::Reader::Result first = reader.next(fields);
    if (first == csv::Reader::Result::Failed) {
        error = csv_error(csv, csv_path, reader);
        return nullptr;
    }
    if (first == csv::Reader::Result::End) {
        error = {kMsgCsvEmpty, {csv_path}};
        return nullptr;
    }
    std::vector<Variable>& vars = store->vars;
    if (!read_header(csv, fields, csv_path, meta, sidecar_path, any_names, vars, error)) return nullptr;
    NumberPass pass;
    if (!read_numbers(csv, csv_path, reader, vars, meta != nullptr, pass, error)) return nullptr;
    store->rows = pass.rows;
    const bool all_numeric = settle_columns(vars, pass);
    store->record_length = lay_out_records(vars);
    if (all_numeric) {
        store->data = std::move(pass.numbers);
        return store;
    }
    if (!fill_records(csv, csv_path, meta != nullptr, pass, *store, error)) return nullptr;
    return store;
}

std::shared_ptr<RowStore> load_row_store(const std::string& csv_path, bool any_names, Message& error) {
    MappedFile csv;
    if (!csv.open(csv_path, error)) return nullptr;
    const std::string sidecar_path = csv_path + "-metadata.json";
    std::optional<TableMeta> meta;
    struct stat st;
    if (::stat(sidecar_path.c_str(), &st) == 0) {
        std::string text;
        if (!read_file(sidecar_path, text, error)) return nullptr;
        meta = parse_sidecar(text, sidecar_path, error);
        if (!meta) return nullptr;
    }
    return build_row_store(csv.text(), csv_path, meta ? &*meta : nullptr, sidecar_path, any_names, error);
}

std::shared_ptr<const RowStore> RowStoreCache::get(const std::string& csv_path, bool any_names, Message& error) {
    struct stat st;
    if (::stat(csv_path.c_str(), &st) != 0) {
        error = {kMsgReadFailed, {csv_path, std::strerror(errno)}};
        return nullptr;
    }
    struct stat side;
    const int64_t sidecar_mtime = ::stat((csv_path + "-metadata.json").c_str(), &side) == 0 ? mtime_ns(side) : -1;
    const auto it = entries_.find(csv_path);
    if (it != entries_.end() && it->second.inode == st.st_ino && it->second.mtime_ns == mtime_ns(st) && it->second.size == st.st_size &&
        it->second.sidecar_mtime_ns == sidecar_mtime && it->second.any_names == any_names) {
        return it->second.store;
    }
    ++parses_;
    std::shared_ptr<const RowStore> store = load_row_store(csv_path, any_names, error);
    if (store == nullptr) {
        entries_.erase(csv_path);
        return nullptr;
    }
    entries_[csv_path] = Entry{static_cast<uint64_t>(st.st_ino), mtime_ns(st), static_cast<int64_t>(st.st_size), sidecar_mtime, any_names, store};
    return store;
}

}  // namespace zol
