// The output system's objects and methods as the module drives them through host_obj_call,
// checked through the recorder: the method sequence, the cells of a data table, a labelled
// matrix and a two-fill matrix object, the two forms of methods 422 and 428, titles, groups,
// style regions, and what happens with objects and handles it did not make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "output_fixture.h"

namespace output_test {
namespace {

using zol::Cell;
using zol::Table;

// Runs all three golden tables in one step so that the recorder's method order covers start, the
// canonical table, the pooled covariance matrix and the Classified matrix object together.
TEST(OutputRecorder, KeepsTheExactMethodSequence) {
    OutputFixture f;
    f.step([&] {
        f.start();
        send_canon_table(f);
        send_pooled_covariance(f);
        send_classified(f);
    });
    // The order is 147 to the manager, then 435 and the 439 title call from start, then 147
    // creating the CanCorr table. The 14 calls of 338 that follow give one column each, matching
    // the 14 columns checked in the next test.
    std::vector<uint32_t> expected = {147, 435, 439, 147};
    expected.insert(expected.end(), 14, 338);
    // The canonical table ends its columns, binds, sends three rows (one per eigenvalue 1.0, 0.3
    // and 0.1), ends and is output. The covariance matrix is a single 388. The Classified object
    // is 147, two 462 and 388, closed by the end-routine call.
    for (uint32_t id : {298u, 422u, 329u, 329u, 329u, 299u, 428u, 388u, 147u, 462u, 462u, 388u, zol::kEndRoutineCall})
        expected.push_back(id);
    EXPECT_EQ(f.recorder().methods(), expected);

    const auto& calls = f.recorder().calls();
    // The first two calls go to different objects: 147 goes to the manager, and 435 goes to the
    // output object that 147 created.
    EXPECT_EQ(calls[0].target, "manager");
    EXPECT_EQ(calls[1].target, "output");
    // The title call's element 0 is not filled by the module and is not kept.
    ASSERT_EQ(calls[2].attributes.size(), 4u);
    // set_title sent five elements, and dropping element 0 leaves four. They include the line
    // number 1 and the title text that start passed in.
    EXPECT_EQ(calls[2].attribute(440)->value.number, 1);
    EXPECT_EQ(calls[2].attribute(577)->value.text, "The TAXOMAP Procedure");
    // calls[4] is the first 338, so the table is already named CanCorr when its first column
    // arrives.
    EXPECT_EQ(calls[4].target, "table");
    EXPECT_EQ(calls[4].target_name, "CanCorr");
    // Index 19 is 3 calls from start, 1 create, 14 columns and 1 column end (0 to 18), then the
    // binding.
    const zol::MethodCall& bind = calls[19];
    ASSERT_EQ(bind.method, 422u);
    EXPECT_EQ(bind.attribute(504)->value.text, "table");
    EXPECT_EQ(bind.attribute(339)->value.text, "Quan.Taxomap.Canon");
    EXPECT_EQ(calls.back().target, "matrix");
    // The method id is streamed with the failure so that a non-zero result names the call that
    // failed.
    for (const auto& call : calls) EXPECT_EQ(call.result, 0) << "method " << call.method;
}

// Each 329 copies the current contents of the column buffers into a new row, so the three rows
// hold what the builder had set before each send.
TEST(OutputRecorder, DataTableCellsAreWhatTheBuffersHeldAtEachRow) {
    OutputFixture f;
    f.step([&] {
        f.start();
        send_canon_table(f);
    });
    const Table& t = f.recorder().table("CanCorr");
    EXPECT_EQ(t.kind, "data");
    EXPECT_EQ(t.template_path, "Quan.Taxomap.Canon");
    EXPECT_EQ(t.label, "Canonical Correlations");
    ASSERT_EQ(t.columns.size(), 14u);
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.columns[0].kind, zol::kColumnInt);
    EXPECT_EQ(t.columns[10].name, "FValue");
    EXPECT_EQ(t.columns[10].width, 8);
    EXPECT_EQ(t.columns[10].decimals, 4);
    EXPECT_EQ(t.column_numbers("Number"), (std::vector<double>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(t.number(1, "CanCorr"), 0.547723);
    EXPECT_DOUBLE_EQ(t.number(2, "DenDF"), 39);
    // The special missing values reach the recorder unchanged.
    EXPECT_EQ(t.cell(0, "Eigenvalue").missing(), 'I');
    EXPECT_EQ(t.cell(2, "Difference").missing(), '_');
    EXPECT_EQ(t.cell(0, "Proportion").missing(), '.');
    EXPECT_EQ(t.cell(1, "Proportion").missing(), 0);
    ASSERT_EQ(t.notes.size(), 1u);
    EXPECT_EQ(t.notes[0].text, kCanonNote);
    EXPECT_EQ(t.titles, (std::vector<std::string>{"The TAXOMAP Procedure"}));
    // Lookups are checked: an unknown column throws, and so does row 3, because only rows 0 to 2
    // exist.
    EXPECT_THROW(t.number(0, "NoSuchColumn"), std::out_of_range);
    EXPECT_THROW(t.number(3, "CanCorr"), std::out_of_range);
}

// Method 388 with shape "sa" gives a table whose first two columns hold the row names and labels,
// followed by one numeric column per variable.
TEST(OutputRecorder, LabelledMatrixBecomesLabelColumnsAndOneColumnPerMatrixColumn) {
    OutputFixture f;
    f.step([&] {
        f.start();
        send_pooled_covariance(f);
    });
    const Table& t = f.recorder().table("PCov");
    EXPECT_EQ(t.kind, "matrix");
    EXPECT_EQ(t.heading, "Pooled Within-Class Covariance Matrix, DF = 147");
    ASSERT_EQ(t.columns.size(), 6u);  // names, labels, four variables
    EXPECT_EQ(t.columns[0].name, "Row");
    EXPECT_EQ(t.columns[1].name, "Label");
    EXPECT_EQ(t.columns[5].name, "PetalWidth");
    EXPECT_EQ(t.text(2, "Label"), "Petal length in cm");
    // row_index finds a row by its name in the Row column; PetalWidth is the fourth variable, so
    // its row is 3.
    EXPECT_EQ(t.row_index("PetalWidth"), 3);
    // The packed lower triangle is shown as the full symmetric matrix.
    EXPECT_DOUBLE_EQ(t.number(0, "SepalWidth"), 0.092721);
    // The element at row 1, column 0 equals row 0, column 1, because one packed value fills both
    // mirrored positions.
    EXPECT_DOUBLE_EQ(t.number(1, "SepalLength"), 0.092721);
    EXPECT_DOUBLE_EQ(t.number(3, "PetalLength"), 0.042665);
    EXPECT_DOUBLE_EQ(t.number(3, "PetalWidth"), 0.041882);
    EXPECT_EQ(t.property("Required")->integer(), 4);
}

// A matrix object built by 462 and 388 keeps two values per cell: the counts in rows and the
// percentages in second_rows, named "P" with 2 decimals.
TEST(OutputRecorder, TwoFillMatrixObjectKeepsBothValuesOfEveryCell) {
    OutputFixture f;
    f.step([&] {
        f.start();
        send_classified(f);
    });
    const Table& t = f.recorder().table("ClassifiedResub");
    EXPECT_EQ(t.kind, "matrix object");
    EXPECT_EQ(t.template_path, "Quan.Taxomap.Classified");
    ASSERT_EQ(t.rows.size(), 5u);
    ASSERT_EQ(t.second_rows.size(), 5u);
    EXPECT_EQ(t.second_name, "P");
    EXPECT_EQ(t.second_decimals, 2);
    int versicolor = t.row_index("Versicolor");
    ASSERT_EQ(versicolor, 1);
    // The same cell gives the count 2 from the first fill and 4.0 from the second fill.
    EXPECT_EQ(t.number(versicolor, "Virginica"), 2);
    EXPECT_DOUBLE_EQ(t.second(versicolor, "Virginica").number, 4.0);
    EXPECT_DOUBLE_EQ(t.second(3, "Setosa").number, 100.0 / 3.0);
    // The last row has 1/3 as its first value, but its Total and its second value are the no-test
    // value, as the fixture describes for the priors row.
    EXPECT_DOUBLE_EQ(t.number(4, "Setosa"), 1.0 / 3.0);
    EXPECT_EQ(t.cell(4, "Total").missing(), '_');
    EXPECT_EQ(t.second(4, "Setosa").missing(), '_');
    EXPECT_EQ(t.columns[0].label, "From Species");
}

// Method 422 takes the table as the second id-0 element or as attribute 504; method 428 takes
// its note as a text block object or as a text handle.
TEST(OutputTables, BothFormsOfTemplateBindingAndOfTheNoteBelow) {
    OutputFixture f;
    f.step([&] {
        f.start();
        // Form 0 binds with the table as the second id-0 element and writes its note as a text
        // block object. Form 1 binds through 504 and writes its note as a text handle.
        for (int form = 0; form < 2; ++form) {
            void* table = f.create_table(form == 0 ? "First" : "Second", "A table");
            // The column reads this variable at each 329, so setting it after the binding and
            // before the row gives 1.5 for First and 2.5 for Second.
            double cell = 0;
            f.double_column(table, "Value", &cell);
            send(table, 298);
            void* binding = f.bind(table, "Quan.Taxomap.ChiSq", form == 1);
            cell = 1.5 + form;
            send(table, 329);
            send(table, 299);
            if (form == 0) {
                // A title-kind text block is created on the output object through 147. Its handle
                // comes back in element 2, the created slot.
                std::vector<ObjAttr> block = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "title"), object_attr(kAttrCreated),
                                              char_attr(kAttrAlignment, 'l'), int_attr(kAttrHost371, 0), lit_attr(kAttrTextBody, "Block text")};
                ASSERT_EQ(send(f.out(), 147, block), 0);
                EXPECT_EQ(f.output_table(binding, object_attr(kAttrAfterTable, block[2].value.p)), 0);
                // The block is ended only after the table that shows it has been output. The
                // listing check below shows that ending it does not print it a second time.
                EXPECT_EQ(host_obj_end(block[2].value.p), 0);
            } else {
                EXPECT_EQ(f.output_table(binding, lit_attr(kAttrAfterTable, "Handle text")), 0);
            }
        }
    });
    ASSERT_EQ(f.recorder().table("First").notes.size(), 1u);
    EXPECT_EQ(f.recorder().table("First").notes[0].text, "Block text");
    ASSERT_EQ(f.recorder().table("Second").notes.size(), 1u);
    EXPECT_EQ(f.recorder().table("Second").notes[0].text, "Handle text");
    EXPECT_DOUBLE_EQ(f.recorder().table("Second").number(0, "Value"), 2.5);
    // The block was printed once, under its table, not again when it was closed.
    size_t shown = 0;
    // The bool result of the comparison adds 0 or 1, counting listing lines that contain the block
    // text.
    for (const std::string& line : f.listing()) shown += line.find("Block text") != std::string::npos;
    EXPECT_EQ(shown, 1u);
}

// A table whose rows end with 300 = 1 stays open: each binding outputs the rows added since
// the last output (the simple-statistics table of the total sample and of every class).
TEST(OutputTables, TableKeptOpenOutputsEachBlockOfRowsOnce) {
    OutputFixture f;
    f.step([&] {
        f.start();
        void* table = f.create_table("SimpleStatistics", "Simple Statistics");
        double n = 0;
        f.double_column(table, "N", &n);
        send(table, 298);
        std::vector<ObjAttr> keep_open = {int_attr(kAttrKeepOpen, 1)};
        // Block 1 sends one row, with n = 10. Block 2 sends two rows, with n = 20 and 21 (10 *
        // block + r). Each block gets a fresh binding before its rows.
        for (int block = 1; block <= 2; ++block) {
            void* binding = f.bind(table, "Quan.Taxomap.SimpleStatistics");
            for (int r = 0; r < block; ++r) {
                n = 10 * block + r;
                send(table, 329);
            }
            // Ending with the keep-open attribute lets the next block add rows to the same table.
            // The output writes only the rows added since the previous output.
            send(table, 299, keep_open);
            f.output_table(binding);
        }
        // A 299 without that attribute ends the rows for good, so the following 329 is refused.
        send(table, 299);
        EXPECT_EQ(send(table, 329), zol::kOutputBadRequest);  // the rows have ended
    });
    // Two outputs give two recorded tables under one name, and they are read back by occurrence
    // index 0 and 1.
    ASSERT_EQ(f.recorder().count("SimpleStatistics"), 2u);
    EXPECT_EQ(f.recorder().table("SimpleStatistics", 0).column_numbers("N"), (std::vector<double>{10}));
    EXPECT_EQ(f.recorder().table("SimpleStatistics", 1).column_numbers("N"), (std::vector<double>{20, 21}));
}

TEST(OutputTables, CellKindsOfEveryColumnType) {
    OutputFixture f;
    f.step([&] {
        f.start();
        void* table = f.create_table("Kinds", "Column kinds");
        int32_t integer = 0;
        double number = 0;
        char field[8];
        TextHandle handle = nullptr;
        std::vector<std::vector<ObjAttr>> columns = {
            {int_attr(kAttrColumnKind, 4), lit_attr(kAttrName, "Int"), ptr_attr(kAttrCellBuffer, 17, &integer), int_attr(kAttrDecimals, 99)},
            {int_attr(kAttrColumnKind, 5), lit_attr(kAttrName, "Double"), ptr_attr(kAttrCellBuffer, 17, &number)},
            {int_attr(kAttrColumnKind, 6), lit_attr(kAttrName, "Field"), ptr_attr(kAttrCharBuffer, 17, field), int_attr(kAttrFieldWidth, 8)},
            {int_attr(kAttrColumnKind, 66), lit_attr(kAttrName, "Handle"), ptr_attr(kAttrCellBuffer, 17, &handle)},
            {lit_attr(kAttrTemplate, "RawClassVar"), ptr_attr(kAttrCharBuffer, 17, field), int_attr(kAttrFieldWidth, 4)},
        };
        for (auto& c : columns) ASSERT_EQ(send(table, 338, c), 0);
        send(table, 298);
        void* binding = f.bind(table, "Quan.Taxomap.Levels");
        integer = 7;
        number = -2.25;
        // The field is space-padded to its width of 8, and the recorder keeps "abc" without the
        // trailing blanks.
        std::memcpy(field, "abc     ", 8);
        handle = host_text_lit("from a handle", -1);
        send(table, 329);
        handle = nullptr;  // a null handle is an empty cell
        // All 8 bytes are filled with no terminator. The column's width of 8 bounds the read, so
        // the cell is "abcdefgh".
        std::memcpy(field, "abcdefgh", 8);
        send(table, 329);
        send(table, 299);
        f.output_table(binding);
    });
    const Table& t = f.recorder().table("Kinds");
    EXPECT_EQ(t.number(0, "Int"), 7);
    EXPECT_EQ(t.number(0, "Double"), -2.25);
    EXPECT_EQ(t.text(0, "Field"), "abc");
    EXPECT_EQ(t.text(0, "Handle"), "from a handle");
    EXPECT_EQ(t.text(1, "Handle"), "");
    EXPECT_EQ(t.text(1, "Field"), "abcdefgh");
    // At row 1 the shared buffer holds "abcdefgh", and the 4-byte column takes "abcd".
    EXPECT_EQ(t.text(1, "RawClassVar"), "abcd");  // a column named by 339 and 4 bytes wide
    // The column declared without a kind is recorded as a character column.
    EXPECT_EQ(t.columns[4].kind, zol::kColumnChar);
}

TEST(OutputTables, MatrixShapesGiveTheSameCells) {
    // The 2 x 3 matrix [[1, 2, 3], [4, 5, 6]] by rows ("ra") and by columns ("ca").
    const double by_rows[6] = {1, 2, 3, 4, 5, 6};
    const double by_columns[6] = {1, 4, 2, 5, 3, 6};
    // Row names are 2 bytes each with no separator, so "R1R2" gives R1 and R2.
    const char names[] = "R1R2";
    // Column names are 2 bytes wide but lie 4 bytes apart, so each name is followed by two ignored
    // blanks.
    const char columns[] = "C1  C2  C3  ";
    OutputFixture f;
    f.step([&] {
        f.start();
        // Each matrix is named by its shape string, which lets the recorder look it up as
        // table("ra") or table("ca").
        for (const auto& [shape, data] : {std::pair{"ra", by_rows}, std::pair{"ca", by_columns}}) {
            std::vector<ObjAttr> a = {lit_attr(kAttrTemplate, "Quan.Taxomap.TStdMeans"), lit_attr(kAttrName, shape),
                                      ptr_attr(kAttrMatrixData, 11, data), int_attr(kAttrMatrixRows, 2), int_attr(kAttrMatrixCols, 3),
                                      text_attr(kAttrShape, shape), ptr_attr(kAttrRowNames, 6, names), int_attr(kAttrRowNameWidth, 2),
                                      ptr_attr(kAttrColNames, 6, columns), int_attr(kAttrColNameWidth, 2), int_attr(kAttrColNameStride, 4)};
            EXPECT_EQ(send(f.out(), 388, a), 0);
        }
    });
    for (const char* shape : {"ra", "ca"}) {
        const Table& t = f.recorder().table(shape);
        SCOPED_TRACE(shape);
        // The cell at row 1, column 0 is by_rows[1 * 3 + 0] = 4 for "ra" and by_columns[0 * 2 + 1]
        // = 4 for "ca", so both shapes give C1 = {1, 4}.
        EXPECT_EQ(t.column_numbers("C1"), (std::vector<double>{1, 4}));
        EXPECT_EQ(t.column_numbers("C3"), (std::vector<double>{3, 6}));
        EXPECT_EQ(t.text(1, "Row"), "R2");
    }
}

TEST(OutputTitles, LinesAreSetAndClearedAndTheHeadingPrecedesTables) {
    OutputFixture f;
    f.step([&] {
        f.start();
        f.set_title(2, "Second line");
        f.set_title(3, "Third line");
        EXPECT_EQ(f.output().title_line(3), "Third line");
        f.clear_titles(3);
        EXPECT_EQ(f.output().title_line(2), "Second line");
        EXPECT_EQ(f.output().title_line(3), "");
        std::vector<ObjAttr> bad = {attr(0, 0), int_attr(kAttrTitleLine, 11), lit_attr(kAttrTextBody, "x")};
        EXPECT_EQ(send(f.out(), 439, bad), zol::kOutputBadRequest);
        // The BY line is set before the table is made, and the table records it together with the
        // title lines in effect at that moment.
        f.component().set_by_line("Site=North");
        send_pooled_covariance(f);
    });
    const Table& t = f.recorder().table("PCov");
    EXPECT_EQ(t.titles, (std::vector<std::string>{"The TAXOMAP Procedure", "Second line"}));
    EXPECT_EQ(t.by_line, "Site=North");
}

TEST(OutputGroups, NestedGroupsNameTheTablesInsideThem) {
    OutputFixture f;
    f.step([&] {
        f.start();
        auto open = [&](const char* name) {
            std::vector<ObjAttr> a = {object_attr(kAttrCreated), lit_attr(kAttrName, name), lit_attr(kAttrLabel, "label")};
            // Method 300 on the output object opens a group, and element 0 returns the group
            // object that host_obj_end later closes.
            EXPECT_EQ(send(f.out(), 300, a), 0);
            return a[0].value.p;
        };
        void* outer = open("CanonicalAnalysis");
        void* inner = open("Structure");
        send_pooled_covariance(f);
        EXPECT_EQ(host_obj_end(inner), 0);
        send_pooled_covariance(f);
        EXPECT_EQ(host_obj_end(outer), 0);
        send_pooled_covariance(f);
    });
    // Nested group names are joined with '/'. Ending the inner group leaves the outer name, and
    // ending both leaves tables outside any group.
    EXPECT_EQ(f.recorder().table("PCov", 0).group, "CanonicalAnalysis/Structure");
    EXPECT_EQ(f.recorder().table("PCov", 1).group, "CanonicalAnalysis");
    EXPECT_EQ(f.recorder().table("PCov", 2).group, "");
}

TEST(OutputNotes, NotesStyleRegionsAndRuleLines) {
    OutputFixture f;
    f.step([&] {
        f.start();
        // 451 with a style name opens a style region; 451 with no attributes closes it.
        std::vector<ObjAttr> mono = {text_attr(kAttrSlot, "MONOSPACE")};
        send(f.out(), 451, mono);
        // The format joins the two literal handles into one text whose lines are split by a
        // newline, as the note text checked below shows.
        TextHandle lines = host_text_fmt("%k%n%k", 6, host_text_lit("D = (x - m)' S (x - m)", -1),
                                         host_text_lit("longer second line of the formula", -1));
        std::vector<ObjAttr> note = {lit_attr(kAttrName, "Formula1Note"), char_attr(kAttrAlignment, 'c'), int_attr(kAttrHost371, 1),
                                     int13_attr(kAttrFormulaMark, 1), handle_attr(kAttrTextBody, lines)};
        EXPECT_EQ(send(f.out(), 358, note), 0);
        send(f.out(), 451);
        EXPECT_EQ(send(f.out(), 451), zol::kOutputBadRequest);  // no region is open
        std::vector<ObjAttr> rule = {lit_attr(kAttrName, "LineNote"), char_attr(kAttrRuleChar, '-'), int_attr(kAttrHost371, 1)};
        EXPECT_EQ(send(f.out(), 358, rule), 0);
    });
    const auto& notes = f.recorder().notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "Formula1Note");
    EXPECT_EQ(notes[0].text, "D = (x - m)' S (x - m)\nlonger second line of the formula");
    EXPECT_EQ(notes[0].style, "MONOSPACE");
    // In a monospace region the lines of a centred note keep one left edge.
    const auto& listing = f.listing();
    size_t first = 0;
    while (first < listing.size() && listing[first].find("D = (x") == std::string::npos) ++first;
    ASSERT_LT(first + 1, listing.size());
    // The two lines differ in length but start in the same column, because the region is
    // monospace.
    EXPECT_EQ(listing[first].find_first_not_of(' '), listing[first + 1].find_first_not_of(' '));
    // The rule note is sent last, so its dashes appear in the final listing line.
    EXPECT_NE(listing.back().find("-----"), std::string::npos);
}

// Objects and handles that the output system did not make, or that belong to an ended step,
// give a host message and a failure status; nothing is dereferenced.
TEST(OutputObjects, UnknownAndStaleObjectsAreRefused) {
    OutputFixture f;
    // These pointers outlive the first step, so the second step can offer them after the output
    // system has released them.
    void* stale_table = nullptr;
    TextHandle stale_text = nullptr;
    f.step([&] {
        f.start();
        stale_table = f.create_table("Old", "old");
        stale_text = host_text_lit("old text", -1);
    });
    f.step([&] {
        f.start();
        // A stale table: its memory is gone, so the class pointer cannot be read; the output
        // object is asked instead (binding it to a template checks the table).
        std::vector<ObjAttr> a = {object_attr(kAttrSlot), object_attr(kAttrSlot, stale_table), lit_attr(kAttrTemplate, "Quan.Taxomap.ChiSq")};
        EXPECT_EQ(send(f.out(), 422, a), zol::kOutputBadObject);
        // The address of a local vector was never made by the output system, so 428 refuses it.
        std::vector<ObjAttr> out = {object_attr(kAttrSlot, &a)};
        EXPECT_EQ(send(f.out(), 428, out), zol::kOutputBadObject);
        // An unknown kind is refused and the created slot stays null, as the next check shows.
        std::vector<ObjAttr> kind = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "chart"), object_attr(kAttrCreated)};
        EXPECT_EQ(send(f.out(), 147, kind), zol::kOutputBadRequest);
        EXPECT_EQ(kind[2].value.p, nullptr);
        EXPECT_FALSE(f.output().texts().text(stale_text).has_value());
        std::vector<ObjAttr> note = {lit_attr(kAttrName, "N"), handle_attr(kAttrTextBody, stale_text)};
        // A note whose text handle is stale still returns 0, but it leaves the unknown-handle host
        // message that is checked after the step.
        EXPECT_EQ(send(f.out(), 358, note), 0);
        EXPECT_EQ(f.output().end_object(&note), zol::kOutputBadObject);
    });
    EXPECT_TRUE(f.host().log_contains("not a table of the output system"));
    EXPECT_TRUE(f.host().log_contains("template handle the output system does not know"));
    EXPECT_TRUE(f.host().log_contains("kind \"chart\""));
    EXPECT_TRUE(f.host().log_contains("text handle that the output system does not know"));
    // A method the class does not hold.
    f.step([&] {
        void* out = f.start();
        // 338 adds columns to tables, not to the output object, so the call fails with
        // kObjNoMethod rather than an output status.
        EXPECT_EQ(host_obj_call(out, nullptr, 338, 0, nullptr), kObjNoMethod);
    });
}

// Objects are only valid within their step; the output system releases them all at its end.
TEST(OutputObjects, EverythingIsReleasedAtTheEndOfTheStep) {
    OutputFixture f;
    f.step([&] {
        f.start();
        send_classified(f);
        // While the step runs, the Classified object and its texts are held.
        EXPECT_GT(f.output().object_count(), 0u);
        EXPECT_GT(f.output().texts().size(), 0u);
    });
    // After the step both counts are zero: the end of the step released every object and text.
    EXPECT_EQ(f.output().object_count(), 0u);
    EXPECT_EQ(f.output().texts().size(), 0u);
}

// While the class-level pass reads every BY group (method 431 with 433 = 1), the BY lines the
// data sets announce are not shown; afterwards they are.
TEST(OutputState, ByLinesAreHeldDuringTheClassLevelPass) {
    OutputFixture f;
    f.step([&] {
        f.start();
        std::vector<ObjAttr> on = {int_attr(kAttrDataPass, 1)}, off = {int_attr(kAttrDataPass, 0)};
        // Method 431 with the data-pass attribute set to 1 holds the BY lines; sending 0 releases
        // them.
        send(f.out(), 431, on);
        f.component().set_by_line("Site=South");
        // While the pass is on, the BY line announced during it is not kept.
        EXPECT_EQ(f.output().by_line(), "");
        send(f.out(), 431, off);
        f.component().set_by_line("Site=North");
        EXPECT_EQ(f.output().by_line(), "Site=North");
    });
}

}  // namespace
}  // namespace output_test

namespace output_test {
namespace {

// The output system needs no host: its own service tables, listing lines and host messages.
TEST(OutputSystemAlone, RunsOnItsOwnTables) {
    zol::ServiceTables tables;
    zol::OutputSystem output;
    output.install(tables);
    // The settings are used in place of the host's LINESIZE and PAGESIZE, so the output system can
    // list lines without a host.
    output.configure(zol::ListingSettings{80, 60, "|----|+|---", true});
    output.begin_step(1);
    // Services are fetched from the installed tables by two numbers each. They are cast to the
    // same signatures with which the fixture calls host_text_lit and host_output_manager.
    auto literal = reinterpret_cast<TextHandle (*)(const char*, int32_t)>(tables.get(320, 18));
    auto manager_service = reinterpret_cast<int32_t (*)(void**, int32_t)>(tables.get(326, 27));
    void* manager = nullptr;
    ASSERT_EQ(manager_service(&manager, 0), 0);
    std::vector<ObjAttr> create = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "manager"), object_attr(kAttrCreated)};
    ASSERT_EQ(send(manager, 147, create), 0);
    void* out = create[2].value.p;
    // The data table is created with no class attribute and no label, and its name is a handle of
    // length 1.
    std::vector<ObjAttr> data = {text_attr(kAttrKind, "data"), object_attr(kAttrCreated), handle_attr(kAttrName, literal("T", 1))};
    ASSERT_EQ(send(out, 147, data), 0);
    double value = 4.5;
    std::vector<ObjAttr> column = {int_attr(kAttrColumnKind, 5), handle_attr(kAttrName, literal("Value", 5)), ptr_attr(kAttrCellBuffer, 17, &value)};
    send(data[1].value.p, 338, column);
    send(data[1].value.p, 298);
    // The template "Own" is unknown, yet the binding and the output still succeed; only the
    // warning checked below records it.
    std::vector<ObjAttr> bind = {object_attr(kAttrSlot), object_attr(kAttrSlot, data[1].value.p), handle_attr(kAttrTemplate, literal("Own", 3))};
    send(out, 422, bind);
    send(data[1].value.p, 329);
    send(data[1].value.p, 299);
    std::vector<ObjAttr> print = {object_attr(kAttrSlot, bind[0].value.p)};
    EXPECT_EQ(send(out, 428, print), 0);
    // The step is ended before the recorder, the messages and the listing are read.
    output.end_step();
    EXPECT_EQ(output.recorder().table("T").number(0, "Value"), 4.5);
    // Exactly one host message is expected: the warning about the unknown template.
    ASSERT_EQ(output.host_messages().size(), 1u);
    EXPECT_NE(output.host_messages()[0].find("WARNING: The template \"Own\" is not known"), std::string::npos);
    EXPECT_NE(output.listing().text().find("4.5"), std::string::npos);
}

}  // namespace
}  // namespace output_test
