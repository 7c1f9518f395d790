// The records behind the output system's host objects (internal to output*.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/zol_abi.h"
#include "zol/recorder.h"

namespace zol {

enum ObjectKind : int {
    kManagerObject,
    kOutputObject,
    kTableObject,
    kMatrixObject,
    kGroupObject,
    kBlockObject,
    kBindingObject,
    kObjectKinds
};

const char* object_kind_name(int kind);

// Where a data column's cells come from when a row is added.
struct ColumnSource {
    const void* buffer = nullptr;      // the cell buffer; null: empty cells
    int32_t field_width = 0;           // character fields: bytes, at most 32767
};

// Cell routine of a matrix fill (attribute 112): (context, row, column) -> value.
using CellRoutine = double (*)(void* context, int32_t row, int32_t column);

// One fill of a matrix object (method 462), or the matrix of a method 388 on the output object.
struct MatrixFill {
    const double* data = nullptr;  // 389
    int32_t rows = 0;              // 390
    int32_t cols = 0;              // 391
    int32_t ld = 0;                // 392; 0: the natural leading dimension
    char storage = 0;              // first letter of the shape (105): s, c, r, d, l, u, f
    CellRoutine cell = nullptr;    // 112
    void* context = nullptr;       // 226
    std::vector<std::string> row_names;   // 409
    bool rows_are_handles = false;        // 409 was an array of text handles (class values)
    std::vector<std::string> row_labels;  // 414
    std::vector<std::string> col_names;   // 399 (fixed-width names) or 404 (handles)
    std::vector<std::string> col_labels;  // 399 as text handles (class values)
    int32_t decimals = -1;                // 393 of type 3
    std::string name;                     // 471

    // Element (i, j); false when the storage is not known.
    bool value(int32_t i, int32_t j, double& out) const;
};

struct OutObject {
    HostObject head{};  // what the module holds: its first word is the class record
    int kind = kOutputObject;
    std::string name;
    std::string label;   // 296
    std::string label2;  // 310

    // data table: the columns as defined, the rows added since the last output
    Table table;
    std::vector<ColumnSource> sources;
    bool columns_ended = false;
    bool rows_ended = false;

    // template binding
    OutObject* bound = nullptr;
    std::string template_path;
    std::vector<Property> properties;

    // text block
    std::string text;
    char alignment = 'l';
    int32_t wrap_width = 0;
    int32_t hang = 0;
    bool printed = false;

    // matrix object
    std::vector<MatrixFill> fills;
};

}  // namespace zol
