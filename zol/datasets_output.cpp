// Output data sets: finishing a definition (the record and the temporary CSV file with its
// header), filling and writing rows, and at the end of the step putting the file and its
// sidecar in place (zol/placement.h), or removing them when the step was stopped, a write
// failed, or the step failed before the data set got any row.
//
// Rows are written in blocks. write_row copies the record the module filled into the data
// set's block; rows written in one call (host_write_rows) have their records filled straight
// into it (take_rows), on the step's threads when they are many. A full block, and the last
// one at commit, is turned into CSV text in slices of consecutive rows, each slice into its
// own part of one buffer, by the step's team of THREADS-1 threads and the step's thread (each
// slice filling its rows first when they come from the same call); then the data set's writer
// writes the slices in row order while the module goes on, and the next full block is turned
// into the other text and handed over once that write is done. The text of a row depends on
// that row alone, so the file is the same whatever the number of threads. With THREADS=1 all
// is done in the call that fills the block (or commit).
//
// A write that fails is reported (kMsgWriteFailed with the reason) when it is found: by the
// call that fills the block, with THREADS=1, else by the call that fills the next block; or
// by commit for the last blocks and the flush. That call's row is not counted, every later
// row is refused, and the data set is not put in place.
//
// With THREADS > 1 the writer has a flusher thread, which flushes the file to disk behind it
// while it writes the next texts, and a starter thread, which sends the texts written during
// a flush on their way to the disk meanwhile; commit's flush then has little left to wait
// for. A failed flush is reported as a failed write. At the end of the step every output's
// last block is handed over first, with the flush of its file to disk (finish_writing), so
// that the flushes of the outputs overlap; then each is put in place in turn. The blocks of
// the old file a data set replaces are freed in a process of their own that the run does not
// wait for (ReplacedFiles in zol/placement.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zol/csv.h"
#include "zol/datasets.h"
#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
#include "zol/formats.h"
#include "zol/settings.h"
#include "zol/sidecar.h"

namespace zol {

namespace {

// The missing value of a variable: '.' or blanks.
void blank_value(const Variable& v, uint8_t* record) {
    if (v.numeric) {
        const double missing = missing_value('.');
        std::memcpy(record + v.offset, &missing, sizeof missing);
    } else {
        std::memset(record + v.offset, ' ', static_cast<size_t>(v.length));
    }
}

bool write_all(std::FILE* f, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

constexpr size_t kBlockBytes = size_t{2} << 20;  // records of a full block
constexpr size_t kRowsPerSlice = 256;             // fewest rows worth a slice of their own
constexpr size_t kSlicesPerThread = 4;

// The most bytes the CSV text of a row of `vars` can take: a character value quoted with
// every byte a doubled quote, and a separator or the line end after each value.
size_t row_room(const std::vector<Variable>& vars) {
    size_t room = 0;
    for (const Variable& v : vars) room += (v.numeric ? kNumericFieldRoom : 2 * static_cast<size_t>(v.length) + 2) + 1;
    return room;
}

// The steps of a row's CSV text: numeric values that follow on in the record are one step.
std::vector<RowTextStep> plan_row_text(const std::vector<Variable>& vars) {
    std::vector<RowTextStep> steps;
    for (const Variable& v : vars) {
        if (v.numeric && !steps.empty() && steps.back().numbers > 0 &&
            steps.back().offset + steps.back().numbers * sizeof(double) == v.offset) {
            ++steps.back().numbers;
            continue;
        }
        steps.push_back({v.offset, v.numeric ? 1u : 0u, static_cast<uint32_t>(v.length)});
    }
    return steps;
}

// The quick road of short decimals (short_decimal_text) is tried in vain by every other
// value: a column of computed values (posterior probabilities, distances) that missed it
// kMissesToSkip times running goes straight to the long road, which writes the same text for
// any value; it tries the quick road again on every kRetryRows-th row, and after a text short
// enough to be a measured value's. misses[c] counts the misses of numeric column c.
constexpr uint8_t kMissesToSkip = 2;
constexpr size_t kRetryRows = 16;
constexpr ptrdiff_t kShortText = 9;  // "-1.681469"

char* put_number(double x, uint8_t& misses, bool retry, char* out) {
    if (misses < kMissesToSkip || retry) {
        if (char* end = short_decimal_text(x, out)) {
            misses = 0;
            return end;
        }
        misses = std::min<uint8_t>(misses + 1, kMissesToSkip);
        return other_numeric_field_text(x, out);
    }
    char* const end = other_numeric_field_text(x, out);
    if (end - out <= kShortText) misses = 0;
    return end;
}

// Writes the CSV text of row `row` of a run of rows at `out`, which has row_room(vars) bytes;
// returns its end. `misses` has one count for each numeric variable, kept from row to row of
// the run. A character value is written without its trailing blanks. A row is never an empty
// line, which CSV readers skip: a row of one empty field is written as a quoted empty text.
char* put_row(const std::vector<RowTextStep>& steps, const uint8_t* record, size_t row, uint8_t* misses, char* out) {
    char* const start = out;
    const bool retry = row % kRetryRows == 0;
    for (const RowTextStep& step : steps) {
        const uint8_t* at = record + step.offset;
        if (step.numbers == 0) {
            out = csv::put_field(out, strip_trailing_blanks({reinterpret_cast<const char*>(at), step.length}));
            *out++ = ',';
            continue;
        }
        for (uint32_t k = 0; k < step.numbers; ++k, at += sizeof(double)) {
            double x;
            std::memcpy(&x, at, sizeof x);
            out = put_number(x, *misses++, retry, out);
            *out++ = ',';
        }
    }
    if (out - start == 1) {  // one empty field: room for at least three bytes
        out = start;
        *out++ = '"';
        *out++ = '"';
        *out++ = '\n';
        return out;
    }
    out[-1] = '\n';  // a data set has at least one variable
    return out;
}

// Slices of `rows` rows worth handing to `threads` threads: each at least kRowsPerSlice rows.
size_t slice_count(size_t rows, int threads) {
    return std::clamp<size_t>(rows / kRowsPerSlice, 1, kSlicesPerThread * static_cast<size_t>(threads));
}

// The rows of the block from `first` on, whose records `fill` fills (row first + i by fill(i)),
// or none when it is null.
struct NewRows {
    const DataSets::RowFill* fill;
    size_t first;
};

// Fills the records of the new rows among block rows [begin, end).
void fill_new_rows(OutputSet& out, const NewRows& rows, size_t begin, size_t end) {
    if (rows.fill == nullptr) return;
    const size_t length = out.record.size();
    for (size_t row = std::max(begin, rows.first); row < end; ++row)
        (*rows.fill)(row - rows.first, out.block.data() + row * length);
}

// Fills the new rows of a block that is not full, in slices on the team when they are many.
void fill_rows(WriterTeam& team, int threads, OutputSet& out, const NewRows& rows) {
    const size_t count = out.block_rows - rows.first, slices = slice_count(count, threads);
    if (slices == 1) {
        fill_new_rows(out, rows, rows.first, out.block_rows);
        return;
    }
    team.start(
        slices,
        [&](size_t s) {
            fill_new_rows(out, rows, rows.first + count * s / slices, rows.first + count * (s + 1) / slices);
        },
        {});
    team.wait();
}

// Makes room in `text` for the CSV text of the block's rows in `slices` slices, spread over
// the whole buffer: those of a smaller block start where a full block's did, so that its text
// lands on pages already in use.
void size_text(const OutputSet& out, OutputSet::Text& text, size_t slices) {
    text.sizes.assign(slices, 0);
    const size_t room = slices * ((out.block_rows / slices + 1) * out.row_room);
    if (text.room < room) {
        text.bytes = std::make_unique_for_overwrite<char[]>(room);
        text.room = room;
    }
    text.slice_room = text.room / slices;
}

// Fills the new rows of slice s of the block, then writes the slice's CSV text into its buffer.
void format_slice(OutputSet& out, const NewRows& rows, OutputSet::Text& text, size_t s) {
    const size_t length = out.record.size(), count = out.block_rows;
    const size_t slices = text.sizes.size();
    const size_t begin = count * s / slices, end = count * (s + 1) / slices;
    fill_new_rows(out, rows, begin, end);
    char* const start = text.bytes.get() + s * text.slice_room;
    char* at = start;
    std::vector<uint8_t> misses(out.vars.size(), 0);
    for (size_t row = begin; row < end; ++row)
        at = put_row(out.row_text, out.block.data() + row * length, row - begin, misses.data(), at);
    text.sizes[s] = static_cast<size_t>(at - start);
}

// Waits for the flush and the start of a write-back in flight, if any; false, with errno set,
// when a flush failed.
bool flushes_done(OutputSet& out) {
    if (out.starter) out.starter->wait();
    if (out.flusher) out.flusher->wait();
    errno = out.flush_error;
    return out.flush_error == 0;
}

// Starts the write-back of what is written of the file and not yet on its way to the disk.
// Its failure shows in the flush that follows.
void start_write_back(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// Sets what is written of the file on its way to the disk, so that little is left for
// commit's flush. A writer of its own has a flusher, which makes it durable while the writer
// goes on with the next texts (a disk's cache may keep what was only started on its way until
// a flush, which then takes as long as for the whole file). A text written while a flush is in
// flight is started on its way by the starter, so that the disk takes it while the flush waits
// for the disk's cache, and the next flush covers it. Both calls may wait for the disk: each
// has its thread, and the writer goes on. The step itself, with THREADS=1 (or a writer that
// got no flusher thread), only starts the block on its way. A flush found to have failed sets
// write_error.
void flush_behind(OutputSet& out) {
    const int fd = ::fileno(out.temp.file);
    if (out.writer->members() > 0 && !out.flusher) {
        out.flusher = std::make_unique<WriterTeam>(1);
        out.starter = std::make_unique<WriterTeam>(1);
    }
    if (!out.flusher || out.flusher->members() == 0) {
        start_write_back(fd);
        return;
    }
    if (!out.flusher->idle()) {
        if (out.starter->members() > 0 && out.starter->idle())
            out.starter->start(1, [fd](size_t) { start_write_back(fd); }, {});
        return;
    }
    if (out.flush_error != 0) {
        out.write_error = out.flush_error;
        return;
    }
    out.flusher->start(
        1, [&out, fd](size_t) {
            if (::fdatasync(fd) != 0) out.flush_error = errno != 0 ? errno : EIO;
        },
        {});
}

// Writes the text's slices in order, and with `flush` then flushes the file to disk and closes
// it; sets write_error. A job that fails or closes the file leaves no flush in flight.
void write_text(OutputSet& out, const OutputSet::Text& text, bool flush) {
    out.write_error = 0;
    for (size_t s = 0; s < text.sizes.size(); ++s) {
        if (!write_all(out.temp.file, {text.bytes.get() + s * text.slice_room, text.sizes[s]})) {
            out.write_error = errno != 0 ? errno : EIO;  // 0 would pass for success
            flushes_done(out);
            return;
        }
    }
    if (flush) {
        if (!flushes_done(out) || !finish_temp_file(out.temp)) out.write_error = errno != 0 ? errno : EIO;
        return;
    }
    flush_behind(out);
}

// Waits for the text handed to the writer last; false, with errno set, when its write failed.
bool text_written(OutputSet& out) {
    if (out.writer) out.writer->wait();
    errno = out.write_error;
    return out.write_error == 0;
}

// Waits for the writer, its flusher and its starter before the file is closed; false, with
// errno set, when a write or a flush failed.
bool all_written(OutputSet& out) {
    if (!text_written(out)) {
        const int error = errno;
        flushes_done(out);
        errno = error;
        return false;
    }
    return flushes_done(out);
}

// Turns the block into CSV text on the step's team, each slice filling its new rows first, and
// empties it. Once the text before is written, hands this one to the data set's writer (made
// with the first block: one member, or none with THREADS=1, when the write is made before this
// returns); with `flush`, the writer then flushes the file. False, with errno set, when a
// write was found to have failed. Plain threads, not an OpenMP team: the module's own
// parallel loops would find their cores taken by threads that spin after every block.
bool write_block(WriterTeam& team, int threads, OutputSet& out, const NewRows& rows, bool flush) {
    OutputSet::Text& text = out.texts[out.next_text];
    size_text(out, text, slice_count(out.block_rows, threads));
    team.start(text.sizes.size(), [&](size_t s) { format_slice(out, rows, text, s); }, {});
    team.wait();
    out.block_rows = 0;
    if (!text_written(out)) return false;
    if (!out.writer) out.writer = std::make_unique<WriterTeam>(threads > 1 ? 1 : 0);
    out.writer->start(1, [&out, &text, flush](size_t) { write_text(out, text, flush); }, {});
    out.next_text = 1 - out.next_text;
    return threads > 1 || text_written(out);
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

size_t failed_row_count(const OutputSet& out) {
    size_t rows = 0;
    for (const auto& [first, end] : out.failed_rows) rows += end - first;
    return rows;
}

// Copies the finished CSV file of `out` without the rows of its failed groups into a new
// temporary file, which takes its place. A row ends at a line end outside quotes (the writer
// quotes a value that holds a line end, and doubles its quotes). False with errno set.
bool leave_out_failed_rows(OutputSet& out) {
    TempFile kept;
    if (!create_temp_file(out.directory, file_name(out.path), kept)) return false;
    std::FILE* in = std::fopen(out.temp.path.c_str(), "rb");
    bool done = in != nullptr;
    long row = -1;  // the header
    size_t range = 0;
    bool quoted = false;
    std::string text;
    char buffer[1 << 16];
    for (size_t n; done && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        text.clear();
        for (size_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            while (range < out.failed_rows.size() && row >= static_cast<long>(out.failed_rows[range].second)) ++range;
            const bool dropped = range < out.failed_rows.size() && row >= static_cast<long>(out.failed_rows[range].first);
            if (!dropped) text += c;
            if (c == '"') quoted = !quoted;
            if (c == '\n' && !quoted) ++row;
        }
        done = write_all(kept.file, text);
    }
    if (in != nullptr) {
        done = !std::ferror(in) && done;
        std::fclose(in);
    }
    if (!finish_temp_file(kept) || !done) {
        const int failure = errno != 0 ? errno : EIO;
        remove_temp_file(kept);
        errno = failure;
        return false;
    }
    remove_temp_file(out.temp);
    out.temp = std::move(kept);
    kept = {};
    out.handle.count -= failed_row_count(out);
    return true;
}

TableMeta table_meta(const OutputSet& out) {
    TableMeta meta{out.label, out.type, {}};
    for (const Variable& v : out.vars) meta.columns.push_back({v.name, v.numeric, v.length, v.label, v.format, v.informat, {}});
    return meta;
}

// One move of the fill into the record at `buffer`, a program buffer's bytes taken from `from`.
inline void put_move(const Layout& layout, const LayoutMove& m, const uint8_t* from, uint8_t* buffer,
                     const uint8_t* source) {
    uint8_t* to = buffer + m.to;
    if (!m.copied) {
        std::memcpy(to, from, m.taken);
        if (m.taken < m.bytes) std::memset(to + m.taken, ' ', m.bytes - m.taken);
    } else if (source != nullptr) {
        std::memcpy(to, source + m.from, m.bytes);
    } else {  // nothing read yet: missing values
        for (uint32_t i = m.first; i < m.first + m.count; ++i) blank_value(layout.output->vars[i], buffer);
    }
}

bool overlap(const uint8_t* a, int64_t a_bytes, const uint8_t* b, int64_t b_bytes) {
    return a < b + b_bytes && b < a + a_bytes;
}

}  // namespace

void fill_output_record(const Layout& layout, uint8_t* buffer, const uint8_t* source) {
    for (const LayoutMove& m : layout.moves) put_move(layout, m, m.buffer, buffer, source);
}

bool plan_row_moves(Layout& layout, const HostBindRegion* regions, int32_t nregions) {
    for (int32_t j = 0; j < nregions; ++j) {
        for (int32_t k = 0; k < j; ++k) {
            if (overlap(regions[j].bound, regions[j].bytes, regions[k].bound, regions[k].bytes)) return false;
        }
    }
    layout.row_moves.clear();
    for (const LayoutMove& m : layout.moves) {
        RowMove row{&m, m.buffer, 0};
        for (int32_t k = 0; k < nregions && !m.copied; ++k) {
            const HostBindRegion& g = regions[k];
            if (!overlap(m.buffer, m.taken, g.bound, g.bytes)) continue;
            if (m.buffer < g.bound || m.buffer + m.taken > g.bound + g.bytes) return false;
            row = {&m, g.to + (m.buffer - g.bound), g.stride};
        }
        layout.row_moves.push_back(row);
    }
    return true;
}

void fill_row_record(const Layout& layout, int64_t r, uint8_t* buffer, const uint8_t* source) {
    for (const RowMove& m : layout.row_moves) put_move(layout, *m.move, m.from + r * m.stride, buffer, source);
}

namespace {

// The moves of the layout's fill: the sources of variables that follow on in both the record
// and their source (copied values of neighbouring input variables, the doubles of one array)
// are merged into one copy.
std::vector<LayoutMove> layout_moves(const Layout& layout) {
    const std::vector<Variable>& vars = layout.output->vars;
    std::vector<LayoutMove> moves;
    for (size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = vars[i];
        const LayoutSource& s = layout.sources[i];
        const auto length = static_cast<uint32_t>(v.length);
        const uint32_t taken = s.copied || v.numeric ? length : std::min(length, static_cast<uint32_t>(s.from_length));
        LayoutMove m{v.offset, length, s.copied, s.from_offset, s.buffer, taken, static_cast<uint32_t>(i), 1};
        if (!moves.empty()) {
            LayoutMove& last = moves.back();
            const bool follows = last.copied == m.copied && last.to + last.bytes == m.to &&
                                 (m.copied ? last.from + last.bytes == m.from
                                           : last.taken == last.bytes && last.buffer + last.bytes == m.buffer &&
                                                 m.taken == m.bytes);
            if (follows) {
                last.bytes += m.bytes;
                last.taken += m.taken;
                last.count += 1;
                continue;
            }
        }
        moves.push_back(m);
    }
    return moves;
}

}  // namespace

int32_t DataSets::def_end(Layout& layout) {
    OutputSet& out = *layout.output;
    layout.ended = true;
    if (!layout.displaced.empty()) {
        std::string names;
        for (const std::string& name : layout.displaced) names += (names.empty() ? "" : ", ") + name;
        issue(kMsgCopiesGiveWay, {out.name, names, layout.input != nullptr ? layout.input->name : "the input"});
    }
    if (out.vars.empty()) {
        issue(kMsgWriteFailed, {out.name, "it has no variables"});
        out.state = OutputSet::State::Failed;
        output_failed_ = true;
        return kStatusFailed;
    }
    out.record.assign(lay_out_records(out.vars), 0);
    for (const Variable& v : out.vars) blank_value(v, out.record.data());
    layout.moves = layout_moves(layout);
    out.block_capacity = std::max<size_t>(1, kBlockBytes / out.record.size());
    out.block.resize(out.block_capacity * out.record.size());
    out.row_room = row_room(out.vars);
    out.row_text = plan_row_text(out.vars);
    out.handle.record = out.record.data();
    layout.def.flags |= kDefFastMove;
    if (!create_temp_file(out.directory, file_name(out.path), out.temp)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        output_failed_ = true;
        return kStatusFailed;
    }
    std::string header;
    for (size_t i = 0; i < out.vars.size(); ++i) {
        if (i > 0) header += ',';
        csv::append_field(header, out.vars[i].name);
    }
    header += '\n';
    out.state = OutputSet::State::Defined;
    if (!write_all(out.temp.file, header)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        output_failed_ = true;
        return kStatusFailed;
    }
    return 0;
}

int32_t DataSets::write_row(OutputSet& out) {
    int32_t status = 0;
    uint8_t* record = next_row(out, status);
    if (record == nullptr) return status;
    std::memcpy(record, out.record.data(), out.record.size());
    return row_filled(out);
}

uint8_t* DataSets::next_row(OutputSet& out, int32_t& status) {
    if (out.state != OutputSet::State::Defined) {
        status = out.state == OutputSet::State::Failed ? kStatusWriteFailed : kStatusNotDefined;
        return nullptr;
    }
    status = 0;
    return out.block.data() + out.block_rows * out.record.size();
}

int32_t DataSets::row_filled(OutputSet& out) { return rows_filled(out, 1, nullptr); }

size_t DataSets::take_rows(OutputSet& out, size_t count, const RowFill& fill, int32_t& status) {
    if (next_row(out, status) == nullptr) return 1;
    const size_t taken = std::min(count, out.block_capacity - out.block_rows);
    status = rows_filled(out, taken, &fill);
    return taken;
}

int32_t DataSets::rows_filled(OutputSet& out, size_t count, const RowFill* fill) {
    const NewRows rows{fill, out.block_rows};
    const int threads = host_.settings().threads();
    out.block_rows += count;
    if (out.block_rows < out.block_capacity) {
        if (fill != nullptr) fill_rows(team(), threads, out, rows);
    } else if (!write_block(team(), threads, out, rows, false)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        output_failed_ = true;
        out.handle.count += count - 1;
        return kStatusWriteFailed;
    }
    out.handle.count += count;
    return 0;
}

WriterTeam& DataSets::team() {
    const int threads = host_.settings().threads();
    if (!team_ || team_threads_ != threads) {
        team_.reset();
        team_ = std::make_unique<WriterTeam>(threads - 1);
        team_threads_ = threads;
    }
    return *team_;
}

void DataSets::finish_writing(OutputSet& out) {
    if (out.state == OutputSet::State::Defined) write_block(team(), host_.settings().threads(), out, {nullptr, 0}, true);
}

void DataSets::commit(OutputSet& out, int32_t return_code) {
    if (out.state != OutputSet::State::Defined) {  // never defined, or its writing failed
        discard(out);
        return;
    }
    if (!all_written(out) || !finish_temp_file(out.temp)) {  // the last block: see finish_writing
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        output_failed_ = true;
        discard(out);
        return;
    }
    // A step that failed places the rows of the groups that completed, or nothing when no row
    // is left.
    const bool failed = return_code >= kWarningLimit;
    if (failed && out.handle.count == failed_row_count(out)) {
        discard(out);
        issue(exists(out.path) ? kMsgNotReplaced : kMsgNoGroupCompleted, {out.name});
        return;
    }
    if (failed && !out.failed_rows.empty() && !leave_out_failed_rows(out)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        output_failed_ = true;
        discard(out);
        return;
    }
    TempFile sidecar;
    const std::string sidecar_path = sidecar_path_of(out.path);
    for (const std::string& path : {out.path, sidecar_path}) {
        if (std::string refusal = read_only_refusal(path); !refusal.empty()) {
            issue(kMsgWriteFailed, {out.name, refusal});
            output_failed_ = true;
            discard(out);
            return;
        }
    }
    if (failed && out.groups_failed > 0)
        issue(kMsgGroupsPlaced,
              {out.name, counted(out.groups_completed, "BY group"), counted(out.groups_failed, "BY group")});
    if (out.groups_without_rows > 0)
        issue(kMsgGroupsWithoutRows, {out.name, counted(out.groups_without_rows, "BY group")});
    const bool replaces_input = std::any_of(inputs_.begin(), inputs_.end(),
                                            [&out](const auto& in) { return same_file(in->path, out.path); });
    std::string failure;
    bool replacing = false;
    if (!create_temp_file(out.directory, file_name(sidecar_path), sidecar) ||
        !write_all(sidecar.file, sidecar_text(table_meta(out), file_name(out.path))) || !finish_temp_file(sidecar)) {
        failure = std::strerror(errno);
    } else {
        replacing = exists(out.path);
        failure = place_files(out.directory, {{&sidecar, sidecar_path}, {&out.temp, out.path}}, replaced_);
    }
    remove_temp_file(sidecar);
    if (!failure.empty()) {
        issue(kMsgReplaceFailed, {out.name, failure});
        output_failed_ = true;
    } else {
        const int number = replaces_input ? kMsgPlacedReplacingInput : replacing ? kMsgPlacedReplacing : kMsgPlaced;
        issue(number, {out.name, counted(out.handle.count, "observation"), counted(out.vars.size(), "variable")});
    }
    discard(out);
}

void DataSets::discard(OutputSet& out) {
    all_written(out);
    remove_temp_file(out.temp);
}

void DataSets::discard_stopped(OutputSet& out) {
    all_written(out);
    if (out.temp.lock < 0) return;  // nothing was written
    remove_temp_file(out.temp);
    issue(exists(out.path) ? kMsgNotReplaced : kMsgNotCreated, {out.name});
}

}  // namespace zol
