// The three tables of the output tests, sent as the procedure's builders send them. The cell
// values stand for what the builders compute; these tests are about what the output system
// keeps and shows, not about the statistics.
#include "output_fixture.h"

namespace output_test {

namespace {

// One row of the CanCorr table: the Number column, then the 13 values in the order of
// kCanonColumns.
struct CanonRow {
    int32_t number;
    double values[13];  // CanCorr ... ProbF, in the column order below
};

const char* const kCanonColumns[13] = {"CanCorr",    "AdjCanCorr", "StdErr",          "SquCanCorr", "Eigenvalue",
                                       "Difference", "Proportion", "Cumulative",      "LikelihoodRatio",
                                       "FValue",     "NumDF",      "DenDF",           "ProbF"};

// Eigenvalues 1.0, 0.3, 0.1 with p = 4, q = 3, v = 40.
const CanonRow kCanonRows[3] = {
    {1, {1.0, 1.0, 0.0, 1.0, kInfinite, kInfinite, kMissing, kMissing, 0.0, kInfinite, 12, 98.1843, 0.0}},
    {2, {0.547723, 0.509085, 0.106749, 0.3, 0.428571, 0.31746, 0.794118, 0.794118, 0.63, 3.35, 6, 76, 0.005624}},
    {3, {0.316228, 0.314904, 0.137249, 0.1, 0.111111, kNoTest, 0.205882, 1.0, 0.9, 2.1667, 2, 39, 0.12795}},
};

// Iris, the pooled within-class covariance matrix (lower triangle by rows).
const double kPooledCov[10] = {0.265008, 0.092721, 0.115388, 0.167514, 0.055244,
                               0.185188, 0.038401, 0.032710, 0.042665, 0.041882};
// Each name is padded to 11 characters, the width sent as kAttrRowNameWidth and kAttrColNameWidth.
// "SepalWidth" becomes "SepalWidth " with one trailing space.
const char kVarNames[] = "SepalLengthSepalWidth PetalLengthPetalWidth ";  // 4 fields of 11
// Each label is padded to 20 characters, matching kAttrRowLabelWidth.
const char kVarLabels[] =
    "Sepal length in cm  Sepal width in cm   Petal length in cm  Petal width in cm   ";  // 4 fields of 20

// Counts of the Classified table: three classes, then the total row; the priors row is last.
const double kCounts[4][4] = {{50, 0, 0, 50}, {0, 48, 2, 50}, {0, 1, 49, 50}, {50, 49, 51, 150}};

// Rows 0 to 3 come from kCounts. Row 4 is the priors row: 1/3 in each class column and kNoTest in
// the total column. That makes the 5 rows sent with the matrix.
double count_cell(void*, int32_t row, int32_t column) {
    if (row < 4) return kCounts[row][column];
    return column < 3 ? 1.0 / 3.0 : kNoTest;
}

// Each row is a row percent of its own total: row 1, column 1 gives 100·48/50 = 96, and row 3,
// column 1 gives 100·49/150 = 32.67. The total column is always 100, and the priors row gets
// kNoTest.
double percent_cell(void*, int32_t row, int32_t column) {
    if (row < 3) return 100.0 * kCounts[row][column] / kCounts[row][3];
    if (row == 3) return 100.0 * kCounts[3][column] / kCounts[3][3];
    return kNoTest;
}

}  // namespace

// Each column is given the address of a cell buffer: number, or one element of cells. Every 329
// send comes after these locals are filled with the next row, and 299 is sent before they go out
// of scope.
void send_canon_table(OutputFixture& f) {
    void* table = f.create_table("CanCorr", "Canonical Correlations");
    int32_t number = 0;
    double cells[13] = {};
    std::vector<ObjAttr> a = {int_attr(kAttrColumnKind, 3), lit_attr(kAttrName, "Number"), ptr_attr(kAttrCellBuffer, 17, &number)};
    EXPECT_EQ(send(table, 338, a), 0);
    for (int c = 0; c < 13; ++c) {
        std::vector<ObjAttr> column = {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, kCanonColumns[c]), ptr_attr(kAttrCellBuffer, 17, &cells[c])};
        // Only FValue gets its own width (8) and decimals (4).
        if (c == 9) {  // FValue
            column.push_back(int_attr(kAttrWidth, 8));
            column.push_back(int_attr(kAttrDecimals, 4));
        }
        EXPECT_EQ(send(table, 338, column), 0);
    }
    EXPECT_EQ(send(table, 298), 0);
    void* binding = f.bind(table, "Quan.Taxomap.Canon", /*as_504=*/true);
    for (const CanonRow& row : kCanonRows) {
        number = row.number;
        for (int c = 0; c < 13; ++c) cells[c] = row.values[c];
        EXPECT_EQ(send(table, 329), 0);
    }
    EXPECT_EQ(send(table, 299), 0);
    // The table is output through the binding, with kCanonNote after it.
    EXPECT_EQ(f.output_table(binding, lit_attr(kAttrAfterTable, kCanonNote)), 0);
}

// Uses the Iris matrix as the default data for the overload below.
void send_pooled_covariance(OutputFixture& f) { send_pooled_covariance(f, kPooledCov); }

// packed must hold the 10 values of a 4 by 4 lower triangle, stored by rows. It is sent with shape
// "sa" and no decimals array.
void send_pooled_covariance(OutputFixture& f, const double* packed) {
    std::vector<ObjAttr> a = {lit_attr(kAttrTemplate, "Quan.Taxomap.PCov"),
                              lit_attr(kAttrName, "PCov"),
                              ptr_attr(kAttrMatrixData, 11, packed),
                              int_attr(kAttrMatrixRows, 4),
                              int_attr(kAttrMatrixCols, 4),
                              text_attr(kAttrShape, "sa"),
                              int_attr(kAttrHost278, 0),
                              ptr_attr(kAttrMatrixDecimals, 9, nullptr),
                              ptr_attr(kAttrRowNames, 6, kVarNames),
                              int_attr(kAttrRowNameWidth, 11),
                              ptr_attr(kAttrRowLabels, 6, kVarLabels),
                              int_attr(kAttrRowLabelWidth, 20),
                              ptr_attr(kAttrColNames, 6, kVarNames),
                              int_attr(kAttrColNameWidth, 11),
                              lit_attr(kAttrHeading, "Pooled Within-Class Covariance Matrix, DF = 147"),
                              int_attr(kAttrHost102, 1),
                              int_attr(kAttrHost366, 1),
                              int_attr(kAttrHost280, 1),
                              int_attr(kAttrHost419, 1)};
    dynamic(a, "Required", int_attr(kAttrPropertyValue, 4));
    dynamic(a, "MinLabWidth", int_attr(kAttrPropertyValue, 12));
    dynamic(a, "MaxLabWidth", int_attr(kAttrPropertyValue, 20));
    dynamic(a, "MinNameWidth", int_attr(kAttrPropertyValue, 8));
    dynamic(a, "MaxNameWidth", int_attr(kAttrPropertyValue, 11));
    // There are 19 fixed attributes, and each dynamic call adds two, so the five properties make
    // 29.
    ASSERT_EQ(a.size(), 29u);
    EXPECT_EQ(send(f.out(), 388, a), 0);
}

void send_classified(OutputFixture& f) {
    std::vector<ObjAttr> create = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "matrix"), object_attr(kAttrCreated)};
    // The send stores the new object in the kAttrCreated attribute, so the matrix handle is read
    // back from create[2] afterwards.
    ASSERT_EQ(send(f.out(), 147, create), 0);
    void* matrix = create[2].value.p;
    TextHandle rows[5] = {host_text_lit("Setosa", 6), host_text_lit("Versicolor", 10), host_text_lit("Virginica", 9),
                          host_text_lit("Total", 5), host_text_lit("Priors", 6)};
    // The column value handles reuse the first four row handles, while the column names get
    // handles of their own with the same texts.
    TextHandle values[4] = {rows[0], rows[1], rows[2], rows[3]};
    TextHandle names[4] = {host_text_lit("Setosa", 6), host_text_lit("Versicolor", 10), host_text_lit("Virginica", 9),
                           host_text_lit("Total", 5)};
    int context = 0;
    // With no data pointer, the cells come from count_cell, called with the context pointer. The 5
    // rows include the priors row.
    std::vector<ObjAttr> counts = {ptr_attr(kAttrMatrixData, 11, nullptr),
                                   ptr_attr(kAttrCellRoutine, 14, reinterpret_cast<void*>(&count_cell)),
                                   ptr_attr(kAttrCellContext, 7, &context),
                                   int_attr(kAttrMatrixRows, 5),
                                   int_attr(kAttrMatrixCols, 4),
                                   text_attr(kAttrShape, "fb"),
                                   ptr_attr(kAttrRowNames, 67, rows),
                                   ptr_attr(kAttrColNames, 67, values),
                                   ptr_attr(kAttrColHandles, 67, names)};
    EXPECT_EQ(send(matrix, 462, counts), 0);
    // The percents reuse the same column values and use percent_cell with 2 decimals; "P" is given
    // as kAttrFillName.
    std::vector<ObjAttr> percents = {ptr_attr(kAttrMatrixData, 11, nullptr),
                                     ptr_attr(kAttrCellRoutine, 14, reinterpret_cast<void*>(&percent_cell)),
                                     ptr_attr(kAttrCellContext, 7, &context),
                                     int_attr(kAttrMatrixRows, 5),
                                     int_attr(kAttrMatrixCols, 4),
                                     text_attr(kAttrFillName, "P"),
                                     text_attr(kAttrShape, "ff"),
                                     int_attr(kAttrMatrixDecimals, 2),
                                     ptr_attr(kAttrColNames, 67, values)};
    EXPECT_EQ(send(matrix, 462, percents), 0);
    std::vector<ObjAttr> table = {lit_attr(kAttrTemplate, "Quan.Taxomap.Classified"),
                                  lit_attr(kAttrName, "ClassifiedResub"),
                                  lit_attr(kAttrLabel, "Number of Observations and Percent Classified"),
                                  lit_attr(kAttrHeading, "Number of Observations and Percent Classified into Species"),
                                  int_attr(kAttrHost278, 7),
                                  int_attr(kAttrClassFormatted, 0),
                                  int_attr(kAttrHost102, 1),
                                  int_attr(kAttrHost366, 1),
                                  int_attr(kAttrHost280, 1),
                                  int_attr(kAttrHost419, 1)};
    dynamic(table, "FromVarName", lit_attr(kAttrPropertyValue, "From Species"));
    dynamic(table, "ClassVarName", lit_attr(kAttrPropertyValue, "Species"));
    dynamic(table, "ClassJust", char_attr(kAttrPropertyValue, 'l'));
    dynamic(table, "MinimumWidth", int_attr(kAttrPropertyValue, 10));
    dynamic(table, "MaximumWidth", int_attr(kAttrPropertyValue, 12));
    dynamic(table, "PrintIt", int13_attr(kAttrPropertyValue, 1));
    dynamic(table, "Required", int_attr(kAttrPropertyValue, 5));
    // 10 fixed attributes plus two for each of the 7 dynamic properties make 24.
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(send(matrix, 388, table), 0);
    // The table is sent to the matrix object, not to f.out(), and the matrix is ended only after
    // both fills and the table have been sent.
    EXPECT_EQ(host_obj_end(matrix), 0);
}

}  // namespace output_test
