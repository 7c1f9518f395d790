// The statistics fixture (see analysis_fixture.h).
#include "analysis_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/bridges.h"
#include "host/objcall.h"
#include "matrix/zma.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "zol/output_component.h"

namespace analysis_test {

namespace {

// The CLASS values are stored blank-padded to this width; "versicolor" is the longest species at
// 10 characters, so "setosa" is held with 4 trailing blanks.
constexpr int32_t kClassLength = 10;  // "versicolor"
// The width of each slot of var_names; "SepalLength" and "PetalLength" are the longest names at 11
// characters, and shorter names are padded with blanks.
constexpr int32_t kFixtureNameWidth = 11;    // "SepalLength"
// The width of each label slot; "Sepal length in cm" fills all 18 characters and the other labels
// are padded with blanks.
constexpr int32_t kLabelWidth = 18;
const char* const kLabels[kVars] = {"Sepal length in cm", "Sepal width in cm", "Petal length in cm",
                                    "Petal width in cm"};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}

// The rows of a CSV file: the header's names to columns.
struct Csv {
    std::map<std::string, size_t> column;
    std::vector<std::vector<std::string>> rows;
};

// Throws std::runtime_error when the file cannot be opened. The first line is always taken as the
// header. Rows are kept as split, so a short row has fewer cells than the header.
Csv read_csv(const std::string& path) {
    Csv csv;
    std::ifstream in(path);
    if (!in.good()) throw std::runtime_error("cannot read " + path);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header = split(line);
    for (size_t i = 0; i < header.size(); ++i) csv.column[header[i]] = i;
    while (std::getline(in, line)) csv.rows.push_back(split(line));
    return csv;
}


// The parse-list services of the PRIORS values, served from the HostParseList itself.
int32_t list_count(HostParseList* list) { return list->count; }
// Serves item i of the list through `length` and the return value. The index is not checked
// against list->count.
const char* list_item(HostParseList* list, int32_t i, int32_t* length) {
    *length = list->lengths[i];
    return list->texts[i];
}

using Packed = std::array<long double, kVars*(kVars + 1) / 2>;
// Gives the index of element (i, j) in the row-wise packed lower triangle, with (i, j) and (j, i)
// sharing one slot. For example, (2, 1) and (1, 2) both give 2*3/2 + 1 = 4, and (3, 3) gives 9,
// the last of the 10 elements for kVars = 4.
int packed_at(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

}  // namespace

// ---- Reference ----

Reference::Reference(const std::string& variant, const std::string& folder) {
    // Each row has the fixed layout name, i, j, value in cells 0 to 3. The header is skipped by
    // read_csv. A repeated (name, i, j) overwrites the earlier value.
    Csv csv = read_csv(std::string(ZOL_SOURCE_DIR) + "/tests/reference/" + folder + "/" + variant + ".csv");
    for (const auto& row : csv.rows) {
        const double value = row[3] == "NA" ? std::nan("") : std::strtod(row[3].c_str(), nullptr);
        values_[row[0]][{std::stoi(row[1]), std::stoi(row[2])}] = value;
    }
}

// An unknown name throws with the name in its message. An unknown (i, j) under a known name throws
// from std::map::at.
double Reference::at(const std::string& name, int i, int j) const {
    auto found = values_.find(name);
    if (found == values_.end()) throw std::out_of_range("no reference value " + name);
    return found->second.at({i, j});
}

std::vector<double> Reference::row(const std::string& name, int i, int n) const {
    std::vector<double> v;
    for (int j = 0; j < n; ++j) v.push_back(at(name, i, j));
    return v;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Matches on the trimmed name, but looks the value up by the column's own name, blanks included,
// so that table.number finds it.
double number_at(const zol::Table& table, size_t row, const std::string& column) {
    for (const zol::Column& c : table.columns)
        if (trimmed(c.name) == column) return table.number(row, c.name);
    throw std::out_of_range("table " + table.name + " has no column " + column);
}

// got == want returns 0 first, which covers equal infinities. After that, any NaN gives infinity,
// including two NaNs, because NaN != NaN. `floor` keeps the divisor positive when want is 0. For
// example, got 1.0001 and want 1 give 1e-4.
double rel_err(double got, double want, double floor) {
    if (got == want) return 0.0;
    if (std::isnan(got) || std::isnan(want)) return INFINITY;
    return std::fabs(got - want) / std::fmax(std::fabs(want), floor);
}

// ---- StatsTest ----

StatsTest::StatsTest() : t_(std::make_unique<zol::test::TestHost>()) {
    // mkdtemp replaces the X's in this buffer. dir_ copies the result, so the array may go out of
    // scope afterwards.
    char name[] = "/tmp/zol-analysis-XXXXXX";
    dir_ = ::mkdtemp(name);
    // WORK is assigned and both data sets are copied before load_module. data_ is then looked up
    // from the loaded host.
    t_->host().assign_library("WORK", dir_);
    copy_data("examples/iris.csv", dir_, "iris");
    copy_data("tests/reference/statistics/iris_wf_data.csv", dir_, "iris_wf");
    t_->load_module();
    data_ = t_->host().find<zol::DataSets>();
    // Points these two host slots at list_count and list_item, so the PRIORS list is read straight
    // from the HostParseList the test builds.
    t_->replace_slot(31, 242, reinterpret_cast<void*>(&list_count));
    t_->replace_slot(31, 243, reinterpret_cast<void*>(&list_item));
}

// Removes the temporary WORK directory with everything in it, including the stat.csv that
// outstat_rows reads.
StatsTest::~StatsTest() { std::filesystem::remove_all(dir_); }

const zol::Recorder& StatsTest::recorder() { return t_->host().find<zol::Output>()->recorder(); }

std::vector<std::string> StatsTest::messages(int number) const {
    std::vector<std::string> lines;
    // The tag "190-" plus the number plus ":" matches anywhere in a log line. For 75 it looks for
    // "190-75:", which "190-175:" does not contain.
    const std::string tag = "190-" + std::to_string(number) + ":";
    for (const std::string& line : t_->log())
        if (line.find(tag) != std::string::npos) lines.push_back(line);
    return lines;
}

ClassNode* StatsTest::node(int k) { return nodes_.at(static_cast<size_t>(k)); }

std::vector<double> StatsTest::packed(int32_t matrix) {
    int32_t rows = 0, cols = 0;
    zmagord(matrix, &rows, &cols);
    // Gets the element count of the symmetric packed form from the order, which is 10 for a 4 by 4
    // matrix.
    const int32_t n = zmanele(rows, cols, 's');
    zmakey(matrix, 'l');
    const double* a = zmaread(matrix);
    // The elements are copied before the closing zmakey call, so the vector does not refer to the
    // workspace afterwards.
    std::vector<double> v(a, a + n);
    zmakey(matrix, 'p');
    return v;
}

void StatsTest::set_packed(int32_t matrix, const std::vector<double>& elements) {
    // Allocates a kVars by kVars symmetric matrix only when the matrix is not already of type 's'.
    // The caller must pass exactly as many elements as the packed form holds (10 here), because
    // the copy is not checked.
    if (zmatabl(matrix, 't') != 's') {
        ASSERT_EQ(zmaallo(matrix, kVars, kVars, 's'), 0);
    }
    zmakey(matrix, 'l');
    double* a = zmawrit(matrix);
    std::copy(elements.begin(), elements.end(), a);
    zmakey(matrix, 'u');
}

// Runs everything inside the host's step. ps(), cs() and node() are only meaningful after a run
// has started.
zol::StepResult StatsTest::run(const Group& group, const std::function<void()>& body) {
    return t_->run([&] {
        // Fresh records each run, so no state carries over from an earlier run. The work area is
        // attached before zmainit, and the group is built after it because set_packed needs the
        // matrix workspace.
        records_ = std::make_unique<Records>();
        records_->area.proc_state = &records_->ps;
        records_->area.classify_state = &records_->cs;
        records_->area.classify_pass = &records_->pass;
        records_->area.npar_state = &records_->npar;
        proc_attach_work_area(&records_->area);
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        build_group(group);
        body();
    });
}

void StatsTest::build_group(const Group& g) {
    ProcState& s = ps();
    ClassifyState& c = cs();
    // blocks_ owns every buffer the records point into. Each block starts zero-filled. Moving an
    // inner vector when blocks_ grows keeps its buffer, so earlier pointers stay valid.
    blocks_.clear();
    nodes_.clear();
    auto block = [&](size_t bytes) {
        blocks_.emplace_back(bytes, '\0');
        return blocks_.back().data();
    };
    auto doubles = [&](size_t n) { return reinterpret_cast<double*>(block(8 * n)); };
    auto ints = [&](size_t n) { return reinterpret_cast<int32_t*>(block(4 * n)); };

    // The data: analysis values, class index, frequency and weight x frequency.
    const std::string member = g.variant == "iris_wf" ? "iris_wf" : "iris";
    Csv csv = read_csv(dir_ + "/" + member + ".csv");
    const bool weighted = g.variant == "iris_wf";
    struct Obs {
        std::array<double, kVars> x;
        int k;
        double f, w;
    };
    std::vector<Obs> obs;
    for (const auto& row : csv.rows) {
        Obs o{};
        for (int j = 0; j < kVars; ++j) o.x[j] = std::stod(row[csv.column.at(kVarNames[j])]);
        const std::string& species = row[csv.column.at("Species")];
        const auto is_species = [&](const char* n) { return species == n; };
        // Gives the position of the species in kSpecies, 0 to 2.
        o.k = static_cast<int>(std::find_if(kSpecies, kSpecies + kClasses, is_species) - kSpecies);
        o.f = weighted ? std::stod(row[csv.column.at("Freq")]) : 1.0;
        // o.w is weight times frequency, so frequency-weighted sums use o.w, while the counts use
        // o.f alone.
        o.w = o.f * (weighted ? std::stod(row[csv.column.at("Weight")]) : 1.0);
        if (g.dependent) o.x[3] = o.x[0] + o.x[1];
        obs.push_back(o);
    }
    // Keeps only the last observation of the chosen class. With single_class = 0 on iris, 49 of
    // the 50 setosa rows are dropped and 101 observations remain.
    if (g.single_class >= 0) {
        int last = -1;
        for (size_t i = 0; i < obs.size(); ++i)
            if (obs[i].k == g.single_class) last = static_cast<int>(i);
        std::vector<Obs> kept;
        for (size_t i = 0; i < obs.size(); ++i)
            if (obs[i].k != g.single_class || static_cast<int>(i) == last) kept.push_back(obs[i]);
        obs = kept;
    }

    // Total means and standard deviations, then the standardized values.
    long double n_total = 0, w_total = 0;
    std::array<long double, kVars> mean{}, css{};
    for (const Obs& o : obs) {
        n_total += o.f;
        w_total += o.w;
        for (int j = 0; j < kVars; ++j) mean[j] += o.w * o.x[j];
    }
    for (int j = 0; j < kVars; ++j) mean[j] /= w_total;
    for (const Obs& o : obs)
        for (int j = 0; j < kVars; ++j) css[j] += o.w * (o.x[j] - mean[j]) * (o.x[j] - mean[j]);
    std::array<double, kVars> m{}, sd{};
    for (int j = 0; j < kVars; ++j) {
        m[j] = static_cast<double>(mean[j]);
        // The divisor is the frequency sum minus 1, not the weight sum. For unweighted iris this
        // is 150 - 1 = 149.
        sd[j] = static_cast<double>(std::sqrt(css[j] / (n_total - 1)));
    }
    std::array<long double, kClasses> nk{}, wk{};
    std::array<std::array<long double, kVars>, kClasses> sums{};
    for (Obs& o : obs) {
        // Standardizes with the rounded doubles m and sd, the same values stored in total_means
        // and total_std, so the stored units agree with the records.
        for (int j = 0; j < kVars; ++j) o.x[j] = (o.x[j] - m[j]) / sd[j];
        nk[o.k] += o.f;
        wk[o.k] += o.w;
        for (int j = 0; j < kVars; ++j) sums[o.k][j] += o.w * o.x[j];
    }
    std::array<std::array<double, kVars>, kClasses> means{};
    std::array<Packed, kClasses> cssp{};
    for (int k = 0; k < kClasses; ++k)
        for (int j = 0; j < kVars; ++j) means[k][j] = static_cast<double>(sums[k][j] / wk[k]);
    for (const Obs& o : obs)
        for (int i = 0; i < kVars; ++i)
            for (int j = 0; j <= i; ++j)
                cssp[o.k][packed_at(i, j)] += o.w * (o.x[i] - means[o.k][i]) * (o.x[j] - means[o.k][j]);
    Packed pooled{}, between{};
    for (int k = 0; k < kClasses; ++k)
        for (int i = 0; i < kVars; ++i)
            for (int j = 0; j <= i; ++j) {
                pooled[packed_at(i, j)] += cssp[k][packed_at(i, j)];
                // After standardizing, the weighted grand mean is zero, so the between matrix is
                // the sum of wk times the outer product of the class means. total is then pooled
                // plus between.
                between[packed_at(i, j)] += wk[k] * means[k][i] * means[k][j];
            }
    auto to_double = [](const Packed& a) { return std::vector<double>(a.begin(), a.end()); };
    std::vector<double> total(pooled.size());
    for (size_t e = 0; e < total.size(); ++e) total[e] = static_cast<double>(pooled[e] + between[e]);

    // The records as the set-up and the data pass leave them.
    s.proc_kind = 'D';
    s.type_code = 0;
    s.nvar = kVars;
    s.vec_bytes = 8 * kVars;
    s.packed_count = kVars * (kVars + 1) / 2;
    s.packed_bytes = 8 * s.packed_count;
    char* names = block(kVars * kFixtureNameWidth);
    std::memset(names, ' ', kVars * kFixtureNameWidth);
    for (int j = 0; j < kVars; ++j) std::memcpy(names + j * kFixtureNameWidth, kVarNames[j], std::strlen(kVarNames[j]));
    s.var_names = names;
    s.var_name_width = kFixtureNameWidth;
    if (g.labels) {
        char* labels = block(kVars * kLabelWidth);
        std::memset(labels, ' ', kVars * kLabelWidth);
        for (int j = 0; j < kVars; ++j) std::memcpy(labels + j * kLabelWidth, kLabels[j], std::strlen(kLabels[j]));
        s.var_labels = labels;
        s.var_label_width = kLabelWidth;
    }
    s.matrix_col_width = 10;
    // These are nonzero only for the weighted variant. The class variable is number 5, and the
    // analysis variables are 1 to 4 in define_outstat.
    s.freq_num = weighted ? 6 : 0;
    s.weight_num = weighted ? 7 : 0;
    s.opt_noprint = g.noprint;
    s.opt_priors_equal = 1;
    s.singular = 1e-8;
    s.pool_code = g.pool_code;
    s.pooled = g.pool_code == 1 || (g.pool_code == 0 && g.single_class >= 0);  // forced by the data pass
    s.not_pooled = g.pool_code == -1;
    s.main_pool = host_pool_create(0, 1024, 0x1002);
    s.group_pool = host_pool_create(0, 1024, 0x1002);
    s.node_pool = host_pool_create(0, 1024, 0x1006);
    s.obs_values = doubles(kVars + 4);
    s.obs_values2 = doubles(kVars + 4);
    s.work_vec1 = doubles(kVars);
    s.total_sums = doubles(kVars);
    s.total_means = doubles(kVars);
    s.total_absmeans = doubles(kVars);
    s.total_std = doubles(kVars);
    s.pooled_std = doubles(kVars);
    s.between_std = doubles(kVars);
    s.rsquare = doubles(kVars);
    s.std_scaled = ints(kVars);
    s.pooled_std_flags = ints(kVars);
    for (int j = 0; j < kVars; ++j) {
        s.total_means[j] = m[j];
        s.total_absmeans[j] = std::fabs(m[j]);
        s.total_std[j] = sd[j];
        s.total_sums[j] = m[j] * static_cast<double>(w_total);
        // Marks every variable as scaled, matching the standardized values above. total_sums goes
        // back to original units as mean times weight sum.
        s.std_scaled[j] = 1;
    }
    s.standardized = 1;
    s.nobs_read = s.nobs_used = static_cast<int32_t>(obs.size());
    s.freq_read = s.freq_used = static_cast<double>(n_total);
    s.weight_read = s.weight_used = static_cast<double>(w_total);
    s.nclasses = kClasses;
    // For unweighted iris this gives total 149, pooled 147 and between 2 degrees of freedom.
    s.total_df = s.freq_used - 1;
    s.pooled_df = s.freq_used - kClasses;
    s.between_df = kClasses - 1;
    s.tsscp_kind = s.psscp_kind = kTypeCsscp;

    // CLASS Species: character, formatted values of 10 characters, left-justified.
    s.class_type = 2;
    s.class_just = 'l';
    s.class_len = kClassLength;
    s.class_formatted = -1;
    s.class_fmt_width = kClassLength;
    s.class_text_width = kClassLength;
    s.class_label_width = kClassLength;
    s.class_row_label_width = kClassLength;
    s.class_name = "Species";
    s.class_name_len = 7;
    s.class_num = 5;
    s.class_fmt_buf = block(kClassLength);
    s.class_fmt_buf2 = block(kClassLength);
    s.class_raw_buf = block(kClassLength);
    s.level_work = block(kClassLength + 1);
    s.outstat_class_buf = block(kClassLength);
    s.node_key_offset = kClassNodeKeyOffset;
    s.class_value_texts = reinterpret_cast<TextHandle*>(block(sizeof(TextHandle) * (kClasses + 2)));
    s.class_name_texts = reinterpret_cast<TextHandle*>(block(sizeof(TextHandle) * (kClasses + 2)));
    // Slots kClasses and kClasses + 1 (3 and 4) hold the "Other" and "Total" texts after the three
    // species.
    s.class_value_texts[kClasses] = s.class_name_texts[kClasses] = host_text_lit("Other", -1);
    s.class_value_texts[kClasses + 1] = s.class_name_texts[kClasses + 1] = host_text_lit("Total", -1);

    s.data_set = data_->open_input("WORK." + member);
    ASSERT_NE(s.data_set, nullptr);
    values_ = StatementValues{};
    statement_ = ParsedStatement{};
    statement_.values = &values_;
    s.parsed_statement = &statement_;
    level_texts_.clear();
    level_lengths_.clear();
    for (const std::string& level : priors_.levels) {
        // These pointers refer into priors_.levels, so set_priors must not be called while a run
        // is in progress.
        level_texts_.push_back(level.c_str());
        level_lengths_.push_back(static_cast<int32_t>(level.size()));
    }
    values_.priors.given = !priors_.levels.empty();
    values_.priors.count = static_cast<int32_t>(priors_.levels.size());
    values_.priors.texts = level_texts_.data();
    values_.priors.lengths = level_lengths_.data();
    // Points at priors_.probabilities' buffer, so it stays valid under the same condition as the
    // level texts.
    values_.priors_probabilities = priors_.probabilities.data();

    // The matrices: numbers from 6 as the set-up takes them.
    s.next_matrix_number = 6;
    // Each take asks zmanum for a number from next_matrix_number upward and moves past it. The
    // order of the takes fixes which matrix gets which number.
    auto take = [&](int32_t* number) {
        *number = zmanum(s.next_matrix_number);
        s.next_matrix_number = *number + 1;
    };
    take(&s.tsscp_matrix);
    take(&s.psscp_matrix);
    take(&s.bsscp_matrix);
    // The pooled inverse is taken unless POOL=NO.
    if (g.pool_code != -1) take(&s.pooled_inverse_matrix);
    set_packed(s.tsscp_matrix, total);
    set_packed(s.psscp_matrix, to_double(pooled));
    set_packed(s.bsscp_matrix, to_double(between));

    ClassNode* previous = nullptr;
    for (int k = 0; k < kClasses; ++k) {
        // The node is followed by kClassLength bytes that hold its key, reached through
        // class_node_key.
        auto* n = reinterpret_cast<ClassNode*>(block(sizeof(ClassNode) + kClassLength));
        char* key = class_node_key(n);
        std::memset(key, ' ', kClassLength);
        std::memcpy(key, kSpecies[k], std::strlen(kSpecies[k]));
        n->raw_value = block(kClassLength);
        std::memcpy(n->raw_value, key, kClassLength);
        std::memset(n->level_name, ' ', sizeof n->level_name);
        std::memcpy(n->level_name, kSpecies[k], std::strlen(kSpecies[k]));
        // The class is character, so its numeric value is missing.
        n->num_value = host_context->values->missing;
        n->sums = doubles(kVars);
        n->means = doubles(kVars);
        n->stds = doubles(kVars);
        n->linear_coef = doubles(kVars);
        for (int j = 0; j < kVars; ++j) {
            n->sums[j] = static_cast<double>(sums[k][j]);
            n->means[j] = means[k][j];
        }
        n->freq_sum = static_cast<double>(nk[k]);
        n->freq_df = n->freq_sum - 1;
        n->weight_sum = static_cast<double>(wk[k]);
        n->class_index = k;
        n->matrix_kind = 3;
        n->accum_state = 2;
        take(&n->cssp_matrix);
        // A class inverse is taken unless POOL=YES, so POOL=TEST reserves both the pooled and the
        // class inverses.
        if (g.pool_code != 1) take(&n->inv_matrix);
        set_packed(n->cssp_matrix, to_double(cssp[k]));
        s.class_value_texts[k] = host_text_lit(kSpecies[k], -1);
        s.class_name_texts[k] = host_text_lit(kSpecies[k], -1);
        // The list runs in class index order, and nodes_ gives direct access by index for node(k).
        if (previous == nullptr) {
            s.class_list = n;
        } else {
            previous->next = n;
        }
        previous = n;
        nodes_.push_back(n);
    }

    c.method = Method::normal;
    c.metric = Metric::full;
    c.slpool = 0.1;
    // The output object is only created when printing. The third attribute receives the created
    // object.
    if (!g.noprint) {
        void* manager = nullptr;
        ASSERT_EQ(host_output_manager(&manager, 0), 0);
        ObjAttr create[3] = {};
        create[0].id = 143;
        create[0].type = kAttrText;
        create[0].text_len = 3;
        create[0].ext.text = "vrn";
        create[1].id = 146;
        create[1].type = kAttrText;
        create[1].text_len = 7;
        create[1].ext.text = "manager";
        create[2].id = 144;
        create[2].type = kAttrObject;
        ASSERT_EQ(host_obj_call(manager, nullptr, 147, 3, create), 0);
        s.output_object = static_cast<HostObject*>(create[2].value.p);
    }
    // Done last, because define_outstat reads data_set, class_num, class_len and obs_values2,
    // which are all set above.
    if (g.outstat) define_outstat();
}

// OUTSTAT= with the CLASS variable, _TYPE_, _NAME_ and the analysis variables, bound to the
// row buffers of ProcState as the OUTSTAT= set-up binds them.
void StatsTest::define_outstat() {
    ProcState& s = ps();
    ClassifyState& c = cs();
    c.outstat_set = data_->open_output("WORK.stat");
    ASSERT_NE(c.outstat_set, nullptr);
    // The layout has kVars + 3 variables: CLASS, _TYPE_, _NAME_ and the four analysis variables.
    ASSERT_EQ(host_def_begin(c.outstat_set, kVars + 3, 32, &c.outstat_layout), 0);
    HostVarDesc d{};
    ASSERT_EQ(host_var_info(s.data_set, s.class_num, &d), 0);
    // The CLASS variable takes its description from the input data set and is bound to
    // outstat_class_buf at the class length.
    ASSERT_EQ(host_def_add_var(c.outstat_layout, &d, 0, s.outstat_class_buf, s.class_len, 0, 0), 0);
    auto add_text = [&](const char* name, char* buffer, int32_t length) {
        HostVarDesc v{};
        host_var_init(&v);
        v.name = name;
        v.name_len = static_cast<uint16_t>(std::strlen(name));
        v.type = kVarCharacter;
        v.length = length;
        ASSERT_EQ(host_def_add_var(c.outstat_layout, &v, 0, buffer, length, 0, 0), 0);
    };
    add_text("_TYPE_", s.outstat_type, 8);
    add_text("_NAME_", s.outstat_name, 32);
    for (int j = 0; j < kVars; ++j) {
        HostVarDesc v{};
        ASSERT_EQ(host_var_info(s.data_set, j + 1, &v), 0);
        // Each analysis variable keeps its input description but with length 8, and is bound to
        // its own element of obs_values2. A step writes a row by filling these buffers along with
        // outstat_type and outstat_name.
        v.length = 8;
        ASSERT_EQ(host_def_add_var(c.outstat_layout, &v, 0, s.obs_values2 + j, 8, 0, 0), 0);
    }
    ASSERT_EQ(host_def_end(c.outstat_layout), 0);
}

// WORK.stat is written as stat.csv in the WORK directory.
std::vector<OutstatRow> StatsTest::outstat_rows() { return read_outstat(dir_ + "/stat.csv"); }

// Any other text that is not a number makes std::stod throw.
double number_of(const std::string& text) { return text.empty() || text == "." ? std::nan("") : std::stod(text); }

std::vector<std::map<std::string, std::string>> read_rows(const std::string& csv_path) {
    Csv csv = read_csv(csv_path);
    std::vector<std::map<std::string, std::string>> rows;
    for (const auto& r : csv.rows) {
        std::map<std::string, std::string>& row = rows.emplace_back();
        // Every header column appears in each row's map, and a column past the end of a short row
        // reads as "".
        for (const auto& [name, column] : csv.column) row[name] = column < r.size() ? r[column] : "";
    }
    return rows;
}

std::vector<OutstatRow> read_outstat(const std::string& csv_path, const std::string& class_var) {
    Csv csv = read_csv(csv_path);
    std::vector<OutstatRow> rows;
    for (const auto& r : csv.rows) {
        OutstatRow row;
        // std::map::at throws when the CLASS variable, _TYPE_, _NAME_ or an analysis variable is
        // not a column of the file.
        row.cls = r[csv.column.at(class_var)];
        row.type = r[csv.column.at("_TYPE_")];
        row.name = r[csv.column.at("_NAME_")];
        for (int j = 0; j < kVars; ++j) row.values[j] = number_of(r[csv.column.at(kVarNames[j])]);
        rows.push_back(row);
    }
    return rows;
}

void expect_pooled_between_total_tables(const zol::Recorder& rec, const Reference& ref) {
    expect_matrix_table(rec.table("PSSCP"), ref, "sscp.pooled");
    expect_matrix_table(rec.table("BSSCP"), ref, "sscp.between");
    expect_matrix_table(rec.table("TSSCP"), ref, "sscp.total");
    expect_matrix_table(rec.table("PCov"), ref, "cov.pooled");
    expect_matrix_table(rec.table("BCov"), ref, "cov.between");
    expect_matrix_table(rec.table("TCov"), ref, "cov.total");
}

void expect_matrix_table(const zol::Table& table, const Reference& ref, const std::string& name) {
    // ASSERT_EQ only ends this function, so a caller still runs its later checks after a wrong row
    // count.
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(kVars)) << table.name;
    for (int i = 0; i < kVars; ++i) {
        EXPECT_EQ(table.text(i, "Row"), kVarNames[i]);
        for (int j = 0; j < kVars; ++j) {
            // The floor is the geometric mean of the two diagonal magnitudes. With a(i,i) = 4 and
            // a(j,j) = 9 it is 6, so an off-diagonal value of 0.001 where R has 0 counts as 0.001
            // / 6.
            const double scale = std::sqrt(std::fabs(ref.at(name, i, i) * ref.at(name, j, j)));
            EXPECT_LT(rel_err(table.number(i, kVarNames[j]), ref.at(name, i, j), scale), 1e-10)
                << table.name << " (" << i << "," << j << ")";
        }
    }
}

void expect_distance_table(const zol::Table& table, const Reference& ref, const std::string& name) {
    ASSERT_EQ(table.rows.size(), static_cast<size_t>(kClasses)) << table.name;
    for (int l = 0; l < kClasses; ++l) {
        EXPECT_EQ(trimmed(table.text(l, "ClassVar")), kSpecies[l]);
        for (int k = 0; k < kClasses; ++k) {
            // The table is the transpose of R's matrix: cell (l, k) is checked against ref(k, l).
            // The default floor of 1e-300 means that a reference 0 must come out exactly 0.
            EXPECT_LT(rel_err(number_at(table, l, kSpecies[k]), ref.at(name, k, l)), 1e-10)
                << table.name << " from " << kSpecies[l] << " to " << kSpecies[k];
        }
    }
}

void copy_data(const std::string& from, const std::string& dir, const std::string& member) {
    // Source paths are relative to ZOL_SOURCE_DIR. An existing member of the same name is
    // overwritten.
    std::filesystem::copy_file(std::string(ZOL_SOURCE_DIR) + "/" + from, dir + "/" + member + ".csv",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace analysis_test
