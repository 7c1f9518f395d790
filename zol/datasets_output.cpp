// Output data sets: finishing a definition (the record and the temporary CSV file with its
// header), filling and writing rows, and at the end of the step putting the file and its
// sidecar in place, or removing them when the step was stopped or a write failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zol/csv.h"
#include "zol/datasets.h"
#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
#include "zol/sidecar.h"

namespace zol {

namespace {

// A new temporary file in `directory` (readable as the user's files are), opened for writing.
std::FILE* temp_file(const std::string& directory, const std::string& stem, std::string& path) {
    std::string name = directory + "/." + stem + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        ::close(fd);
        ::unlink(name.c_str());
        return nullptr;
    }
    path = name;
    return f;
}

// The missing value of a variable: '.' or blanks.
void blank_value(const Variable& v, uint8_t* record) {
    if (v.numeric) {
        const double missing = missing_value('.');
        std::memcpy(record + v.offset, &missing, sizeof missing);
    } else {
        std::memset(record + v.offset, ' ', static_cast<size_t>(v.length));
    }
}

bool write_all(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

TableMeta table_meta(const OutputSet& out) {
    TableMeta meta{out.label, out.type, {}};
    for (const Variable& v : out.vars) meta.columns.push_back({v.name, v.numeric, v.length, v.label, v.format, v.informat});
    return meta;
}

}  // namespace

void fill_output_record(const Layout& layout, uint8_t* buffer, const uint8_t* source) {
    const std::vector<Variable>& vars = layout.output->vars;
    for (size_t i = 0; i < vars.size(); ++i) {
        const Variable& v = vars[i];
        const LayoutSource& s = layout.sources[i];
        uint8_t* to = buffer + v.offset;
        const size_t length = static_cast<size_t>(v.length);
        if (s.copied && source != nullptr) {
            std::memcpy(to, source + s.from_offset, length);
        } else if (s.copied) {  // nothing read yet: missing values
            blank_value(v, buffer);
        } else if (v.numeric) {
            std::memcpy(to, s.buffer, sizeof(double));
        } else {
            const size_t n = std::min(length, static_cast<size_t>(s.from_length));
            std::memcpy(to, s.buffer, n);
            std::memset(to + n, ' ', length - n);
        }
    }
}

int32_t DataSets::def_end(Layout& layout) {
    OutputSet& out = *layout.output;
    layout.ended = true;
    if (out.vars.empty()) {
        issue(kMsgWriteFailed, {out.name, "it has no variables"});
        out.state = OutputSet::State::Failed;
        return kStatusFailed;
    }
    out.record.assign(lay_out_records(out.vars), 0);
    for (const Variable& v : out.vars) blank_value(v, out.record.data());
    out.handle.record = out.record.data();
    layout.def.flags |= kDefFastMove;
    out.file = temp_file(out.directory, out.member + ".csv", out.temp_path);
    if (out.file == nullptr) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        return kStatusFailed;
    }
    std::string header;
    for (size_t i = 0; i < out.vars.size(); ++i) {
        if (i > 0) header += ',';
        csv::append_field(header, out.vars[i].name);
    }
    header += '\n';
    out.state = OutputSet::State::Defined;
    if (!write_all(out.file, header)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        return kStatusFailed;
    }
    return 0;
}

int32_t DataSets::write_row(OutputSet& out) {
    if (out.state == OutputSet::State::Failed) return kStatusWriteFailed;
    if (out.state != OutputSet::State::Defined) return kStatusNotDefined;
    std::string& line = out.line;
    line.clear();
    for (size_t i = 0; i < out.vars.size(); ++i) {
        const Variable& v = out.vars[i];
        if (i > 0) line += ',';
        if (v.numeric) {
            line += numeric_field_text(record_number(out.record.data(), v));
        } else {
            csv::append_field(line, strip_trailing_blanks(record_text(out.record.data(), v)));
        }
    }
    line += '\n';
    if (!write_all(out.file, line)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        return kStatusWriteFailed;
    }
    out.handle.count += 1;
    return 0;
}

void DataSets::commit(OutputSet& out) {
    if (out.state != OutputSet::State::Defined) {
        discard(out, true);
        return;
    }
    const bool written = std::fflush(out.file) == 0 && std::fclose(out.file) == 0;
    out.file = nullptr;
    if (!written) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        discard(out, true);
        return;
    }
    std::string sidecar_temp;
    std::FILE* side = temp_file(out.directory, out.member + ".csv-metadata.json", sidecar_temp);
    bool placed = side != nullptr;
    if (placed) {
        const std::string text = sidecar_text(table_meta(out), out.path.substr(out.path.rfind('/') + 1));
        placed = write_all(side, text);
        placed = std::fclose(side) == 0 && placed;
    }
    placed = placed && ::rename(sidecar_temp.c_str(), (out.path + "-metadata.json").c_str()) == 0;
    placed = placed && ::rename(out.temp_path.c_str(), out.path.c_str()) == 0;
    if (!placed) {
        issue(kMsgReplaceFailed, {out.name, std::strerror(errno)});
        if (!sidecar_temp.empty()) ::unlink(sidecar_temp.c_str());
        discard(out, false);
        return;
    }
    out.temp_path.clear();
}

void DataSets::discard(OutputSet& out, bool report) {
    if (out.file != nullptr) std::fclose(out.file);
    out.file = nullptr;
    if (!out.temp_path.empty()) {
        ::unlink(out.temp_path.c_str());
        out.temp_path.clear();
        if (report) issue(kMsgNotReplaced, {out.name});
    }
}

}  // namespace zol
