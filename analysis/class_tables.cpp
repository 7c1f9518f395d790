// Counts, NObs, Levels and Messages tables (see class_tables.h).
#include "analysis/class_tables.h"

#include <cstring>

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

// Texts of the Counts and NObs tables.
constexpr int32_t kTextCountsTitle = 238;
constexpr int32_t kTextSampleSize = 29, kTextTotalDf = 30, kTextVariables = 31, kTextWithinDf = 32,
                  kTextClasses = 33, kTextBetweenDf = 34;
constexpr int32_t kTextDataNObsTitle = 773, kTextDataSource = 771;
constexpr int32_t kTextRead = 776, kTextUsed = 777, kTextFreqRead = 778, kTextFreqUsed = 779,
                  kTextWeightRead = 780, kTextWeightUsed = 781;
constexpr int32_t kTextLevelsTitle = 268, kTextLevelsTemplateTitle = 234, kTextMessagesTitle = 7;

// Builds the NObs table in one pass. Each column is bound to an address (the local label and
// source handles and the fields of `record`), and every txm_table_row call reads whatever those
// addresses hold at that moment. So only Label and N change from row to row, the read/used columns
// repeat the record's values, and `record` must stay valid until txm_table_finish.
void nobs_table(NObsRecord* record, int32_t title_msg, int32_t source_msg, int32_t test_flag) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    TextHandle label = nullptr;
    TextHandle source = txm_text(source_msg);
    AttrList create = txm_table_attrs("NObs", txm_text(title_msg));
    txm_table_create(create);
    // The DataSource column is added only when a test data set is given, and its text is the same
    // in every row.
    if (classify.test_set != nullptr) txm_column(kCellHandle, "DataSource", &source);
    txm_column(kCellHandle, "Label", &label);
    txm_column(kCellDouble, "N", &record->n);
    txm_column(kCellDouble, "NObsRead", &record->nobs_read);
    txm_column(kCellDouble, "NObsUsed", &record->nobs_used);
    txm_column(kCellDouble, "SumFreqsRead", &record->freq_read);
    txm_column(kCellDouble, "SumFreqsUsed", &record->freq_used);
    if (test_flag == 0) {
        txm_column(kCellDouble, "SumWeightsRead", &record->weight_read);
        txm_column(kCellDouble, "SumWeightsUsed", &record->weight_used);
    }
    txm_columns_end();
    AttrList dyn;
    // Only test_flag 1 passes its title as the template's TitleText. Any other flag passes a null
    // handle.
    dyn.dyn_handle("TitleText", test_flag == 1 ? txm_text(title_msg) : nullptr);
    txm_table_bind("Quan.Taxomap.NObs", &dyn);
    // Each row rewrites record->n, so the caller's record keeps the last row's value. For example,
    // with no FREQ and no weight variable, two rows are written and n ends equal to nobs_used.
    auto row = [&](int32_t text, double n) {
        label = txm_text(text);
        record->n = n;
        txm_table_row();
    };
    row(kTextRead, record->nobs_read);
    row(kTextUsed, record->nobs_used);
    // Calibration data show frequency rows when a FREQ variable is numbered, other data when
    // TESTFREQ is. Any test_flag other than 0 goes by testfreq_num.
    const bool freq_given = test_flag == 0 ? settings.freq_num != 0 : classify.testfreq_num != 0;
    if (freq_given) {
        row(kTextFreqRead, record->freq_read);
        row(kTextFreqUsed, record->freq_used);
    }
    if (ps->weight_num != 0 && test_flag == 0) {
        row(kTextWeightRead, record->weight_read);
        row(kTextWeightUsed, record->weight_used);
    }
    txm_table_finish();
}

}  // namespace

// Three rows, each holding two label/value pairs, are written through the four locals bound as
// columns. The loop sets all four before each txm_table_row.
void txm_counts_table() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    TextHandle label1 = nullptr, label2 = nullptr;
    double value1 = 0, value2 = 0;
    AttrList create = txm_table_attrs("Counts", txm_text(kTextCountsTitle));
    txm_table_create(create);
    txm_column(kCellHandle, "Label1", &label1);
    txm_column(kCellDouble, "Value1", &value1);
    txm_column(kCellHandle, "Label2", &label2);
    txm_column(kCellDouble, "Value2", &value2);
    txm_columns_end();
    txm_table_bind("Quan.Taxomap.Counts", nullptr);
    // Each row pairs a size with its degrees of freedom: sample size with total, variables with
    // pooled within-class, and classes with between-class.
    const struct {
        int32_t text1;
        double value1;
        int32_t text2;
        double value2;
    } rows[] = {
        {kTextSampleSize, ps->freq_used, kTextTotalDf, ps->total_df},
        {kTextVariables, static_cast<double>(settings.nvar), kTextWithinDf, ps->pooled_df},
        {kTextClasses, static_cast<double>(ps->nclasses), kTextBetweenDf, ps->between_df},
    };
    for (const auto& r : rows) {
        label1 = txm_text(r.text1);
        value1 = r.value1;
        label2 = txm_text(r.text2);
        value2 = r.value2;
        txm_table_row();
    }
    txm_table_finish();
    // The NObs table follows only for raw input data.
    if (settings.type_code == kTypeRaw) {
        // The initializers follow the NObsRecord field order. n starts as nobs_read, which the
        // first row rewrites to the same value.
        NObsRecord record = {static_cast<double>(ps->nobs_read), static_cast<double>(ps->nobs_read),
                             static_cast<double>(ps->nobs_used), ps->freq_read, ps->freq_used, ps->weight_read,
                             ps->weight_used};
        txm_nobs_table(&record, kTextDataNObsTitle, kTextDataSource, 0);
    }
}

void txm_nobs_table(NObsRecord* record, int32_t title_msg, int32_t source_msg, int32_t test_flag) {
    nobs_table(record, title_msg, source_msg, test_flag);
}

// This does exactly what txm_nobs_table does; test data are told apart only by test_flag.
void txm_test_nobs_table(NObsRecord* record, int32_t title_msg, int32_t source_msg, int32_t test_flag) {
    nobs_table(record, title_msg, source_msg, test_flag);
}

// A first pass over the class list counts the nodes and finds the longest stripped level name. The
// count sets the table's row count, which is passed before the table is created, and the length
// sizes the VarName column.
void txm_levels_table() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    int32_t nodes = 0, longest = 0;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        ++nodes;
        longest = rt_imax(longest, rt_strip_len(node->level_name, kNameWidth));
    }
    AttrList create = txm_table_attrs("Levels", txm_text(kTextLevelsTitle));
    create.num(kAttrRowCount, nodes);
    txm_table_create(create);

    HostVarDesc descriptor{};
    host_var_info(settings.data_set, settings.class_num, &descriptor);
    double raw_number = 0;
    char raw_text[kMaxClassWidth] = {};
    TextHandle class_text = nullptr;
    char level_name[kNameWidth] = {};
    double frequency = 0, weight = 0, proportion = 0, prior = 0;
    // A class_type of 1 binds the raw class column to a double. Otherwise it binds a character
    // buffer of class_len bytes.
    const bool numeric = settings.class_type == 1;

    AttrList raw;
    raw.lit(kAttrTemplate, "RawClassVar").pointer(kAttrRawVariable, kAttrAddress, &descriptor);
    if (numeric) {
        raw.pointer(kAttrCellBuffer, kAttrBuffer, &raw_number);
    } else {
        raw.pointer(kAttrCharBuffer, kAttrBuffer, raw_text).num(kAttrFieldWidth, settings.class_len);
    }
    raw.send(ps->table_object, kObjColumn);

    AttrList class_var;
    class_var.num(kAttrWidth, settings.class_text_width);
    txm_class_var_props(
        class_var, settings.class_label_width,
        rt_imax(rt_imax(settings.class_label_width, settings.class_text_width), rt_imin(settings.class_name_len, 12)));
    txm_column(kCellHandle, "ClassVar", &class_text, &class_var);

    AttrList var_name;
    // VarName is at least 8 wide and at least the class label width. Its maximum never falls below
    // that minimum.
    const int32_t min_name = rt_imax(settings.class_label_width, 8);
    var_name.dyn_num("MinimumWidth", min_name).dyn_num("MaximumWidth", rt_imax(min_name, longest));
    txm_column(kCellChars, "VarName", level_name, &var_name, longest);
    txm_column(kCellDouble, "Frequency", &frequency);
    txm_column(kCellDouble, "Weight", &weight);
    txm_column(kCellDouble, "Proportion", &proportion);
    txm_column(kCellDouble, "PriorProb", &prior);
    txm_columns_end();

    AttrList dyn;
    dyn.dyn_num("Required", ps->nclasses).dyn_handle("TitleText", txm_text(kTextLevelsTemplateTitle));
    txm_table_bind("Quan.Taxomap.Levels", &dyn);
    // One row is written per class node, in list order. The printed class text is looked up by
    // class_index. Proportion is the class frequency over all frequencies used, so 30 of 120 gives
    // 0.25.
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        class_text = ps->class_value_texts[node->class_index];
        std::memcpy(level_name, node->level_name, kNameWidth);
        frequency = node->freq_sum;
        weight = node->weight_sum;
        proportion = node->freq_sum / ps->freq_used;
        prior = node->prior;
        if (numeric) {
            raw_number = node->num_value;
        } else {
            // class_len bytes are copied into a kMaxClassWidth buffer, so class_len must not
            // exceed kMaxClassWidth.
            std::memcpy(raw_text, node->raw_value, static_cast<size_t>(settings.class_len));
        }
        txm_table_row();
    }
    txm_table_finish();
}

// A single row carries the given handle, which is copied into the bound cell before the row is
// written.
void txm_messages_table(TextHandle text) {
    TextHandle cell = text;
    AttrList create = txm_table_attrs("Messages", txm_text(kTextMessagesTitle));
    txm_table_create(create);
    txm_column(kCellHandle, "Message", &cell);
    txm_columns_end();
    txm_table_bind("Quan.Taxomap.Messages", nullptr);
    txm_table_row();
    txm_table_finish();
}
