// A test host with the procedure's records filled the way the data pass and the statistics
// leave them for the classification passes, built here from the data itself: total means and
// standard deviations, class means and covariance matrices in the standardized units of the
// data pass, the pooled matrix, their inverses and log determinants, the normalising constants
// and the linear functions. Then the passes run in-process on real data sets:
//
//     ClassifyFixture::Setup s;  s.data = "iris"; s.pooled = true; s.outputs = {"out"};
//     run([&] {
//         prepare(s);                          // DATA=, outputs, TESTDATA=, the model
//         run_pass('R');                        // begin, observations, end
//     });
//     Table out = table("out");                 // rows of the written data set
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "classify/passes.h"
#include "host/bridges.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/layouts.h"
#include "driver/phases.h"
#include "proc/testdata_outstat.h"
#include "proc/records_fixture.h"
#include "support/csv_table.h"

namespace classify_test {

// Data sets read back as text cells.
using Table = zol::test::CsvTable;
using zol::test::parse_csv;
using zol::test::read_text;
using zol::test::split_csv_line;

inline const std::string kIrisVars[] = {"SepalLength", "SepalWidth", "PetalLength", "PetalWidth"};

class ClassifyFixture : public proc_test::RecordsFixture {
protected:
    // What a test asks for.
    struct Setup {
        std::string data = "iris";  // member of WORK
        std::string cls = "Species";
        std::vector<std::string> vars{std::begin(kIrisVars), std::end(kIrisVars)};
        std::string freq, weight;  // FREQ and WEIGHT variables, or empty
        bool pooled = true;
        std::vector<double> priors;  // empty: equal priors
        bool crossvalidate = false;
        std::vector<std::string> outputs;  // "out", "outcross", "outd", "testout", "testoutd"
        std::string test;                  // TESTDATA= member, or empty
        std::string testclass;             // TESTCLASS variable, or empty
        double threshold = 0.0;
        bool noprint = true;
        // The model in the data's units, not standardized, as statistics read from a TYPE=
        // data set leave it.
        bool data_units = false;
    };

    // Copies a data file into WORK under `member`.
    void use_file(const std::string& member, const std::string& path) { write_file(member + ".csv", read_text(path)); }

    Table table(const std::string& member) { return parse_csv(read_file(member + ".csv")); }

    // DATA=, the output data sets and TESTDATA= as the set-up phases leave them, then the model.
    void prepare(const Setup& s) {
        use_data("work." + s.data, {}, s.cls, s.vars);
        if (!s.freq.empty() || !s.weight.empty()) rebind_with_freq_and_weight(s);
        for (const std::string& o : s.outputs) *output_slot(o) = output("work." + o);
        if (!s.test.empty()) {
            cs().test_set = input("work." + s.test);
            host_ds_attr(cs().test_set, kDsAttrTypeGet, cs().test_type_text);
            if (!s.testclass.empty()) values().testclass = list(cs().test_set, {s.testclass});
        }
        ps().any_class_output = s.outputs.empty() ? 0 : 1;
        ps().opt_noprint = s.noprint;
        ps().opt_crossvalidate = s.crossvalidate;
        ps().pool_code = s.pooled ? 1 : -1;
        ps().opt_priors_equal = s.priors.empty();
        cs().threshold = s.threshold;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0) << t_.log_text();
        build_model(s);
        ASSERT_EQ(txm_define_output_layouts(0), 0);
        ASSERT_EQ(host_by_next(ps().data_set), 1);
    }

    // One classification pass as the main routine runs it; the result of the first step that
    // stopped, else 0.
    int32_t run_pass(char code) {
        HostDataSet* input = code == kPassTest ? cs().test_set : ps().data_set;
        if (code != kPassTest) host_ds_reposition(ps().data_set, 'B');
        if (int32_t r = txm_classify_begin(input, code)) return r;
        if (int32_t r = txm_classify_observations(input, code)) return r;
        return txm_classify_end(input, code);
    }

    // Summary count of (row, column) of the last pass.
    double count(int32_t row, int32_t column) { return cs().sum_counts[row * (ps().nclasses + 2) + column]; }

    // The formatted value of class i.
    std::string class_value(int32_t i) {
        return std::string(ps().class_fmt_values + i * ps().class_fmt_width, ps().class_fmt_width);
    }

private:
    HostDataSet** output_slot(const std::string& name) {
        if (name == "out") return &cs().out_set;
        if (name == "outcross") return &cs().outcross_set;
        if (name == "outd") return &cs().outd_set;
        if (name == "testout") return &cs().testout_set;
        return &cs().testoutd_set;
    }

    // A binding set of DATA= like the PROC statement phase makes with FREQ and WEIGHT: the
    // class value (formatted, in 32 characters, raw), the analysis values, FREQ and WEIGHT.
    void rebind_with_freq_and_weight(const Setup& s) {
        HostBindSet* set = nullptr;
        HostDataSet* ds = ps().data_set;
        ASSERT_EQ(host_bind_alloc(ds, ps().nvar + 6, &set), 0);
        ASSERT_EQ(host_var_bind(set, ps().class_num, 0, ps().class_fmt_buf, ps().class_fmt_width, kBindFormatted, 0, 0),
                  0);
        ASSERT_EQ(host_var_bind(set, ps().class_num, 0, ps().class_fmt32, 32, kBindFormatted, 0, 0), 0);
        if (ps().class_type == kVarNumeric) {
            ASSERT_EQ(host_var_bind(set, ps().class_num, 0, &ps().class_num_value, 8, kBindRaw, 0, 0), 0);
        } else {
            ASSERT_EQ(host_var_bind(set, ps().class_num, 0, ps().class_raw_buf, ps().class_len, kBindRaw, 0, 0), 0);
        }
        for (int32_t k = 0; k < ps().nvar; ++k) {
            ASSERT_EQ(host_var_bind(set, ps().var_numbers[k], 0, ps().obs_values + k, 8, kBindRaw, 0, 0), 0);
        }
        if (!s.freq.empty()) {
            ps().freq_num = var_number(ds, s.freq);
            ASSERT_EQ(host_var_bind(set, ps().freq_num, 0, &ps().freq_value, 8, kBindRaw, 0, 0), 0);
        }
        if (!s.weight.empty()) {
            ps().weight_num = var_number(ds, s.weight);
            ASSERT_EQ(host_var_bind(set, ps().weight_num, 0, &ps().weight_value, 8, kBindRaw, 0, 0), 0);
        }
        ps().data_reader = set;
    }

protected:
    // The complete observations of the data set, and the model's matrices (used by the tests
    // that recompute the criterion).
    struct Obs {
        std::vector<double> x;
        std::string cls;
        double w = 1;  // frequency x weight
        double f = 1;  // frequency
    };

    std::vector<Obs> read_observations(const Setup& s) {
        const Table t = table(s.data);
        std::vector<Obs> all;
        for (size_t i = 0; i < t.rows.size(); ++i) {
            Obs o;
            bool complete = true;
            for (const std::string& v : s.vars) {
                o.x.push_back(t.number(i, v));
                complete = complete && !std::isnan(o.x.back());
            }
            o.cls = t.cell(i, s.cls);
            if (!s.freq.empty()) o.f = std::trunc(t.number(i, s.freq));
            const double weight = s.weight.empty() ? 1.0 : t.number(i, s.weight);
            o.w = o.f * weight;
            if (complete && !o.cls.empty() && o.f >= 1 && weight > 0) all.push_back(o);
        }
        return all;
    }

    // A packed symmetric matrix into a new workspace matrix.
    int32_t packed_matrix(const std::vector<double>& packed) {
        const int32_t p = ps().nvar;
        const int32_t m = zmanum(ps().next_matrix_number);
        ps().next_matrix_number = m + 1;
        EXPECT_EQ(zmaallo(m, p, p, 's'), 0);
        zmakey(m, 'b');
        std::copy(packed.begin(), packed.end(), zmawrit(m));
        zmakey(m, 'u');
        return m;
    }

    // Inverse of `matrix` into a new matrix; its log determinant in the data's units and rank.
    int32_t inverse_of(int32_t matrix, double* logdet, int32_t* rank) {
        const int32_t inv = zmanum(ps().next_matrix_number);
        ps().next_matrix_number = inv + 1;
        txm_cov_inverse(ps().nvar, matrix, inv, logdet, 0);
        *logdet += 2.0 * cs().log_scale_sum;
        *rank = ps().cov_rank_last;
        return inv;
    }

private:
    void build_model(const Setup& s) {
        const int32_t p = ps().nvar;
        const std::vector<Obs> obs = read_observations(s);
        std::vector<std::string> classes;
        for (const Obs& o : obs)
            if (std::find(classes.begin(), classes.end(), o.cls) == classes.end()) classes.push_back(o.cls);
        std::sort(classes.begin(), classes.end());
        const int32_t c = static_cast<int32_t>(classes.size());
        set_levels(classes);

        // Totals and the standardized values.
        double N = 0, W = 0;
        std::vector<double> mean(p, 0.0), var(p, 0.0);
        for (const Obs& o : obs) {
            N += o.f;
            W += o.w;
            for (int j = 0; j < p; ++j) mean[j] += o.w * o.x[j];
        }
        for (double& m : mean) m /= W;
        for (const Obs& o : obs)
            for (int j = 0; j < p; ++j) var[j] += o.w * (o.x[j] - mean[j]) * (o.x[j] - mean[j]);
        cs().log_scale_sum = 0;
        for (int j = 0; j < p; ++j) {
            ps().total_means[j] = mean[j];
            ps().total_std[j] = std::sqrt(var[j] / (N - 1));
            ps().std_scaled[j] = !s.data_units;
            if (!s.data_units) cs().log_scale_sum += std::log(ps().total_std[j]);
        }
        ps().standardized = !s.data_units;
        ps().freq_used = N;
        ps().weight_used = W;
        ps().nclasses = c;
        ps().pooled_df = N - c;
        ps().pooled = s.pooled;
        ps().not_pooled = !s.pooled;
        ps().class_lead_blanks = 0;
        ps().class_text_width = ps().class_fmt_width;
        ps().class_row_label_width = ps().class_fmt_width;

        // Class nodes in class order, with their means and covariance matrices.
        const int32_t w = ps().class_fmt_width;
        const size_t packed = static_cast<size_t>(p) * (p + 1) / 2;
        nodes_.assign(c, std::vector<char>(kClassNodeKeyOffset + w, 0));
        vectors_.assign(3 * c, std::vector<double>(p, 0.0));
        raw_values_.assign(c, std::string(ps().class_len, ' '));
        fmt_values_.assign(static_cast<size_t>(c) * w, ' ');
        level_work_.assign(w + 1, ' ');
        ps().level_work = level_work_.data();
        ps().class_fmt_values = fmt_values_.data();
        std::vector<double> pooled(packed, 0.0);
        std::vector<ClassNode*> list;
        for (int32_t k = 0; k < c; ++k) {
            auto* node = reinterpret_cast<ClassNode*>(nodes_[k].data());
            std::memset(class_node_key(node), ' ', w);
            std::memcpy(class_node_key(node), classes[k].data(), std::min<size_t>(classes[k].size(), w));
            std::memcpy(&fmt_values_[k * w], class_node_key(node), w);
            std::memcpy(raw_values_[k].data(), classes[k].data(), std::min<size_t>(classes[k].size(), ps().class_len));
            node->raw_value = raw_values_[k].data();
            node->means = vectors_[3 * k].data();
            node->sums = vectors_[3 * k + 1].data();
            node->linear_coef = vectors_[3 * k + 2].data();
            node->class_index = k;
            node->num_value = std::nan("");
            std::vector<double> sscp(packed, 0.0);
            double n = 0, wc = 0;
            for (const Obs& o : obs) {
                if (o.cls != classes[k]) continue;
                n += o.f;
                wc += o.w;
                for (int j = 0; j < p; ++j) node->means[j] += o.w * scaled(o, j);
            }
            for (int j = 0; j < p; ++j) node->means[j] /= wc;
            for (const Obs& o : obs) {
                if (o.cls != classes[k]) continue;
                for (int i = 0; i < p; ++i)
                    for (int j = 0; j <= i; ++j)
                        sscp[i * (i + 1) / 2 + j] +=
                            o.w * (scaled(o, i) - node->means[i]) * (scaled(o, j) - node->means[j]);
            }
            node->freq_sum = n;
            node->freq_df = n - 1;
            node->weight_sum = wc;
            node->prior = s.priors.empty() ? 1.0 / c : s.priors[k];
            node->log_prior = std::log(node->prior);
            std::vector<double> cov(packed);
            for (size_t e = 0; e < packed; ++e) {
                pooled[e] += sscp[e];
                cov[e] = sscp[e] / (n - 1);
            }
            node->cssp_matrix = packed_matrix(cov);
            node->inv_matrix = inverse_of(node->cssp_matrix, &node->log_det, &node->cov_rank);
            node->log_norm_const = -(p * 0.9189385332046728 + 0.5 * node->log_det);
            list.push_back(node);
        }
        for (int32_t k = 0; k + 1 < c; ++k) list[k]->next = list[k + 1];
        ps().class_list = list.front();

        for (double& e : pooled) e /= N - c;
        ps().psscp_matrix = packed_matrix(pooled);
        const int32_t reserved = ps().pooled_inverse_matrix;
        double logdet = 0;
        const int32_t inv = inverse_of(ps().psscp_matrix, &logdet, &cs().pooled_rank);
        if (reserved > 0) {
            zmacopy(reserved, 's', inv);
        } else {
            ps().pooled_inverse_matrix = inv;
        }
        cs().pooled_logdet = logdet;
        cs().log_norm_const = -(p * 0.9189385332046728 + 0.5 * logdet);
        linear_functions(s);

        // Labels and work vectors that the earlier phases provide.
        texts_.assign(2 * (c + 2), nullptr);
        for (int32_t k = 0; k < c; ++k) {
            texts_[k] = host_text_lit(classes[k].data(), static_cast<int32_t>(classes[k].size()));
            texts_[c + 2 + k] = texts_[k];
        }
        ps().class_value_texts = texts_.data();
        ps().class_name_texts = texts_.data() + c + 2;
        level_map_.resize(c);
        std::iota(level_map_.begin(), level_map_.end(), 0);
        cs().class_level_map = level_map_.data();
        work_vec_.assign(p, 0.0);
        cs().work_vec = work_vec_.data();
    }

protected:
    double scaled(const Obs& o, int j) {
        return ps().standardized ? (o.x[j] - ps().total_means[j]) / ps().total_std[j] : o.x[j];
    }

private:
    // The linear functions on raw values: b = S^-1 m' with m' the uncentred mean in stored units.
    void linear_functions(const Setup& s) {
        const int32_t p = ps().nvar;
        const int32_t c = ps().nclasses;
        lin_coef_.assign(static_cast<size_t>(c) * p, 0.0);
        lin_const_.assign(c, 0.0);
        std::vector<double> m(p), b(p);
        for (ClassNode* node = ps().class_list; node != nullptr; node = node->next) {
            const int32_t k = node->class_index;
            for (int j = 0; j < p; ++j)
                m[j] = node->means[j] + (ps().standardized ? ps().total_means[j] / ps().total_std[j] : 0.0);
            txm_packed_product(ps().pooled_inverse_matrix, m.data(), b.data(), p, 1, 's');
            double quad = 0;
            for (int j = 0; j < p; ++j) quad += m[j] * b[j];
            lin_const_[k] = (s.priors.empty() ? 0.0 : node->log_prior) - 0.5 * quad;
            for (int j = 0; j < p; ++j) lin_coef_[k * p + j] = ps().std_scaled[j] ? b[j] / ps().total_std[j] : b[j];
        }
        cs().lin_coef = lin_coef_.data();
        cs().lin_const = lin_const_.data();
    }

    std::vector<std::vector<char>> nodes_;
    std::vector<std::vector<double>> vectors_;
    std::vector<std::string> raw_values_;
    std::string fmt_values_, level_work_;
    std::vector<TextHandle> texts_;
    std::vector<int32_t> level_map_;
    std::vector<double> work_vec_, lin_coef_, lin_const_;
};

}  // namespace classify_test
