// Output data sets: finishing a definition (the record and the temporary CSV file with its
// header), filling and writing rows, and at the end of the step putting the file and its
// sidecar in place (zol/placement.h), or removing them when the step was stopped, a write
// failed, or the step failed before the data set got any row.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "zol/csv.h"
#include "zol/datasets.h"
#include "zol/datasets_internal.h"
#include "zol/datasets_names.h"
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

bool write_all(std::FILE* f, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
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
    if (!write_all(out.temp.file, line)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        out.state = OutputSet::State::Failed;
        output_failed_ = true;
        return kStatusWriteFailed;
    }
    out.handle.count += 1;
    return 0;
}

void DataSets::commit(OutputSet& out, int32_t return_code) {
    if (out.state != OutputSet::State::Defined) {  // never defined, or its writing failed
        discard(out);
        return;
    }
    if (!finish_temp_file(out.temp)) {
        issue(kMsgWriteFailed, {out.name, std::strerror(errno)});
        output_failed_ = true;
        discard(out);
        return;
    }
    if (out.handle.count == 0 && return_code >= kWarningLimit) {  // the step failed before any row
        discard(out);
        if (exists(out.path)) issue(kMsgNotReplaced, {out.name});
        return;
    }
    TempFile sidecar;
    const std::string sidecar_path = out.path + "-metadata.json";
    std::string failure;
    if (!create_temp_file(out.directory, file_name(sidecar_path), sidecar) ||
        !write_all(sidecar.file, sidecar_text(table_meta(out), file_name(out.path))) || !finish_temp_file(sidecar)) {
        failure = std::strerror(errno);
    } else {
        failure = place_files(out.directory, {{&sidecar, sidecar_path}, {&out.temp, out.path}});
    }
    remove_temp_file(sidecar);
    if (!failure.empty()) {
        issue(kMsgReplaceFailed, {out.name, failure});
        output_failed_ = true;
    }
    discard(out);
}

void DataSets::discard(OutputSet& out) {
    remove_temp_file(out.temp);
}

void DataSets::discard_stopped(OutputSet& out) {
    if (out.temp.lock < 0) return;  // nothing was written
    remove_temp_file(out.temp);
    issue(exists(out.path) ? kMsgNotReplaced : kMsgNotCreated, {out.name});
}

}  // namespace zol
