// The built-in templates (see templates.h): one entry per template the procedure names.
//
// How a table is shown under any template (the renderer applies these; the entries below only
// add to them):
// - before a table: the title lines in force, each centred (line 1 is the procedure title),
//   then the BY line of the current group, framed with FORMCHAR 2, then a blank line;
// - the table's title: the template variable TitleText, else the heading (267), else the label
//   (296); a template may add subtitles from its variables (MultStat: dyn_head1, dyn_head2);
// - row labels: the leading text columns (a rule may name a count: Canon's "Number"); a text
//   column whose cells are all blank is left out; columns that do not fit on the line continue
//   in further blocks that repeat the row labels, with the columns spread evenly over them;
// - a column header is the column's label (296), else its "Header" variable, else, for a class
//   column whose "PrintIt" is 1, its "FromVarName", else its "ClassVarName", else the rule's
//   header below, else the column name; headers wrap at blanks and are bottom-aligned;
// - numbers: integer columns without decimals; the column's own "w.d" (340) or decimals (270;
//   99 the shortest form); else the rule's format; else one number of decimals per column from
//   its largest value (at most 4); a matrix's decimals (393) replace the rule's; every column is
//   aligned on its decimal point; the missing values show as ".", blank (the no-test value) and
//   "Infty" (render_number.h);
// - matrix tables (388) and matrix objects: the row names and labels are the row labels, set
//   off by FORMCHAR 1 with FORMCHAR 4, 7 and 10 where it meets the rules; a matrix object shows
//   its second value under each value, and a blank line between rows;
// - below the table: the texts of attribute 378, then the footnotes of the template's flags;
// - an unknown template: a host message (once per step) and these rules alone.
#include "zol/templates.h"

#include <array>

namespace zol {

namespace {

using Kind = NumberFormat::Kind;

constexpr NumberFormat automatic(int decimals) { return {Kind::kAuto, 12, decimals}; }
constexpr NumberFormat fixed(int decimals) { return {Kind::kFixed, 12, decimals}; }
constexpr NumberFormat pvalue() { return {Kind::kPValue, 8, 4}; }
constexpr NumberFormat count() { return {Kind::kCount, 12, 4}; }
constexpr NumberFormat whole() { return {Kind::kInteger, 12, 0}; }
constexpr NumberFormat kGeneric = automatic(4);

constexpr ColumnRule col(std::string_view name, std::string_view header) {
    ColumnRule rule;
    rule.name = name;
    rule.header = header;
    return rule;
}
constexpr ColumnRule col(std::string_view name, std::string_view header, NumberFormat format) {
    ColumnRule rule = col(name, header);
    rule.format = format;
    return rule;
}
constexpr ColumnRule shown_when(ColumnRule rule, std::string_view flag) {
    rule.shown_when = flag;
    return rule;
}
constexpr ColumnRule hidden(std::string_view name) {
    ColumnRule rule = col(name, "");
    rule.hidden = true;
    return rule;
}

// Columns that mean the same wherever they occur.
constexpr ColumnRule kCommonColumns[] = {
    col("ProbF", "Pr > F", pvalue()),
    col("ProbChiSq", "Pr > ChiSq", pvalue()),
    col("PValue", "Exact Pr > F", pvalue()),
    col("FValue", "F Value", automatic(4)),
    col("NumDF", "Num DF", automatic(4)),
    col("DenDF", "Den DF", automatic(4)),
    col("DF", "DF", automatic(4)),
    col("ErrorDF", "Error DF", automatic(4)),
    col("ChiSq", "Chi-Square", automatic(4)),
    col("StdDev", "Standard Deviation", automatic(4)),
    col("Variable", "Variable"),
    col("Label", "Label"),
    col("Total", "Total"),
};

constexpr ColumnRule kMultStatColumns[] = {
    col("Statistic", "Statistic"),
    col("Value", "Value"),
    shown_when(col("PValue", "Exact Pr > F", pvalue()), "exact"),
};
constexpr std::string_view kMultStatSubtitles[] = {"dyn_head1", "dyn_head2"};
constexpr Footnote kMultStatFootnotes[] = {
    Footnote{"p1flag", "The F value of Roy's greatest root is an upper bound."},
    Footnote{"p2flag", "The F value of Wilks' lambda is exact."},
};

constexpr ColumnRule kCanonColumns[] = {
    col("Number", " ", whole()),
    col("CanCorr", "Canonical Correlation", automatic(6)),
    col("AdjCanCorr", "Adjusted Canonical Correlation", automatic(6)),
    col("StdErr", "Approximate Standard Error", automatic(6)),
    col("SquCanCorr", "Squared Canonical Correlation", automatic(6)),
    col("Eigenvalue", "Eigenvalue", automatic(4)),
    col("Difference", "Difference", automatic(4)),
    col("Proportion", "Proportion", automatic(4)),
    col("Cumulative", "Cumulative", automatic(4)),
    col("LikelihoodRatio", "Likelihood Ratio", automatic(7)),
    col("FValue", "Approximate F Value", automatic(4)),
};

constexpr ColumnRule kLogDetColumns[] = {
    col("CovMatrixRank", "Covariance Matrix Rank", whole()),
    col("LogDet", "Natural Log of the Determinant", automatic(5)),
};

constexpr ColumnRule kLinearColumns[] = {col("Variable", "Variable")};

constexpr ColumnRule kCovDFColumns[] = {col("Type", "Covariance Matrix"), col("DF", "DF", count())};

constexpr ColumnRule kSimpleStatsColumns[] = {
    col("N", "N", count()), col("Sum", "Sum", automatic(4)), col("Mean", "Mean", automatic(4)),
    col("Variance", "Variance", automatic(4)),
};

constexpr ColumnRule kCountsColumns[] = {col("Value1", "", count()), col("Value2", "", count())};

constexpr ColumnRule kNObsColumns[] = {
    col("DataSource", "Data"),         col("Label", " "),
    col("N", "N", count()),                hidden("NObsRead"),
    hidden("NObsUsed"),         hidden("SumFreqsRead"),
    hidden("SumFreqsUsed"),     hidden("SumWeightsRead"),
    hidden("SumWeightsUsed"),
};

constexpr ColumnRule kLevelsColumns[] = {
    hidden("RawClassVar"),
    col("VarName", "Variable Name"),
    col("Frequency", "Frequency", count()),
    col("Weight", "Weight", automatic(4)),
    col("Proportion", "Proportion", fixed(6)),
    col("PriorProb", "Prior Probability", fixed(6)),
};

constexpr ColumnRule kMessagesColumns[] = {col("Message", "")};

constexpr ColumnRule kAnovaColumns[] = {
    col("TotalStdDev", "Total Standard Deviation", automatic(4)),
    col("PooledStdDev", "Pooled Standard Deviation", automatic(4)),
    col("BetweenStdDev", "Between Standard Deviation", automatic(4)),
    col("RSquare", "R-Square", fixed(4)),
    col("RSquareRatio", "R-Square / (1-RSq)", fixed(4)),
    col("FValue", "F Value", automatic(2)),
    hidden("DF"),
    hidden("ErrorDF"),
};

constexpr ColumnRule kAveRSquareColumns[] = {col("StatisticType", " "), col("Average", "Average R-Square", fixed(6))};

constexpr ColumnRule kPosteriorsColumns[] = {col("Note", " ")};

constexpr ColumnRule kErrorCountsColumns[] = {col("Type", " "), col("Total", "Total", fixed(4))};

constexpr ColumnRule kPostErrColumns[] = {col("Estimate", " "), col("Total", "Total", fixed(4))};

constexpr ColumnRule kChiSqColumns[] = {col("ChiSq", "Chi-Square", automatic(4)), col("DF", "DF", count())};

constexpr NumberFormat kNone{};

constexpr TemplateRule data_rule(std::string_view name, std::span<const ColumnRule> columns,
                                 NumberFormat values = kGeneric) {
    TemplateRule rule;
    rule.name = name;
    rule.columns = columns;
    rule.values = values;
    return rule;
}

constexpr TemplateRule matrix_rule(std::string_view name, NumberFormat values, NumberFormat second = kNone) {
    TemplateRule rule = data_rule(name, {}, values);
    rule.second = second;
    return rule;
}

constexpr TemplateRule multstat_rule(std::string_view name) {
    TemplateRule rule = data_rule(name, kMultStatColumns);
    rule.subtitles = kMultStatSubtitles;
    rule.footnotes = kMultStatFootnotes;
    return rule;
}

constexpr TemplateRule canon_rule(std::string_view name) {
    TemplateRule rule = data_rule(name, kCanonColumns);
    rule.label_columns = 1;  // the number of the canonical correlation
    return rule;
}

constexpr TemplateRule headerless(TemplateRule rule) {
    rule.show_header = false;
    return rule;
}

constexpr TemplateRule kTemplates[] = {
    // Shared multivariate tables (subsystem 3) and their fallbacks.
    multstat_rule("Quan.Taxomap.MultStat"),
    multstat_rule("common.MultStat"),
    canon_rule("Quan.Taxomap.Canon"),
    canon_rule("common.Canon"),
    // Data tables.
    data_rule("Quan.Taxomap.LogDet", kLogDetColumns),
    data_rule("Quan.Taxomap.ChiSq", kChiSqColumns),
    data_rule("Quan.Taxomap.LinearDuzFunc", kLinearColumns, automatic(5)),
    data_rule("Quan.Taxomap.CovDF", kCovDFColumns),
    data_rule("Quan.Taxomap.SimpleStatistics", kSimpleStatsColumns),
    headerless(data_rule("Quan.Taxomap.Counts", kCountsColumns)),
    data_rule("Quan.Taxomap.NObs", kNObsColumns),
    data_rule("Quan.Taxomap.Levels", kLevelsColumns),
    headerless(data_rule("Quan.Taxomap.Messages", kMessagesColumns)),
    data_rule("Quan.Taxomap.ANOVA", kAnovaColumns),
    data_rule("Quan.Taxomap.AveRSquare", kAveRSquareColumns),
    data_rule("Quan.Taxomap.Dist", {}, automatic(4)),
    data_rule("Quan.Taxomap.DistFValues", {}, automatic(4)),
    data_rule("Quan.Taxomap.DistProb", {}, pvalue()),
    data_rule("Quan.Taxomap.DistGeneralized", {}, automatic(4)),
    data_rule("Quan.Taxomap.Posteriors", kPosteriorsColumns, fixed(4)),
    data_rule("Quan.Taxomap.ErrorCounts", kErrorCountsColumns, fixed(4)),
    data_rule("Quan.Taxomap.PosteriorErrors", kPostErrColumns, fixed(4)),
    // Labelled matrices (method 388 on the output object).
    matrix_rule("Quan.Taxomap.WSSCP", automatic(4)),
    matrix_rule("Quan.Taxomap.PSSCP", automatic(4)),
    matrix_rule("Quan.Taxomap.BSSCP", automatic(4)),
    matrix_rule("Quan.Taxomap.TSSCP", automatic(4)),
    matrix_rule("Quan.Taxomap.WCov", automatic(4)),
    matrix_rule("Quan.Taxomap.PCov", automatic(4)),
    matrix_rule("Quan.Taxomap.BCov", automatic(4)),
    matrix_rule("Quan.Taxomap.TCov", automatic(4)),
    matrix_rule("Quan.Taxomap.TStruc", automatic(6)),
    matrix_rule("Quan.Taxomap.BStruc", automatic(6)),
    matrix_rule("Quan.Taxomap.PStruc", automatic(6)),
    matrix_rule("Quan.Taxomap.TCoef", automatic(6)),
    matrix_rule("Quan.Taxomap.PCoef", automatic(6)),
    matrix_rule("Quan.Taxomap.RCoef", automatic(6)),
    matrix_rule("Quan.Taxomap.CanonicalMeans", automatic(5)),
    matrix_rule("Quan.Taxomap.TStdMeans", automatic(5)),
    matrix_rule("Quan.Taxomap.PStdMeans", automatic(5)),
    // Matrix objects: a value over a second value in every cell.
    matrix_rule("Quan.Taxomap.WCorr", fixed(5), pvalue()),
    matrix_rule("Quan.Taxomap.PCorr", fixed(5), pvalue()),
    matrix_rule("Quan.Taxomap.BCorr", fixed(5), pvalue()),
    matrix_rule("Quan.Taxomap.TCorr", fixed(5), pvalue()),
    matrix_rule("Quan.Taxomap.Classified", count(), fixed(2)),
    matrix_rule("Quan.Taxomap.AvePosteriors", count(), fixed(4)),
};

constexpr TemplateRule kDefault = data_rule("", {});

const ColumnRule* find_in(std::span<const ColumnRule> rules, std::string_view name) {
    for (const ColumnRule& rule : rules)
        if (rule.name == name) return &rule;
    return nullptr;
}

}  // namespace

const TemplateRule* find_template(std::string_view path) {
    for (const TemplateRule& rule : kTemplates)
        if (rule.name == path) return &rule;
    return nullptr;
}

const TemplateRule& default_template() { return kDefault; }

const ColumnRule* find_column_rule(const TemplateRule& rule, std::string_view name) {
    if (const ColumnRule* own = find_in(rule.columns, name)) return own;
    return find_in(kCommonColumns, name);
}

}  // namespace zol
