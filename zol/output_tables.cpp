// The table methods of the output system: creating objects (147), data-table columns and rows
// (338, 298, 329, 299), template binding and output (422, 428), and the labelled-matrix tables
// of the output object and of matrix objects (388, 462). See output.h for the protocol.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "zol/output.h"
#include "zol/output_objects.h"

namespace zol {

namespace {

// Limit applied to every character field width and label stride taken from the module.
constexpr int32_t kMaxFieldWidth = 32767;        // bytes of a character cell
// Limit on rows times columns that read_matrix enforces before it builds a table.
constexpr int64_t kMaxMatrixCells = 4'000'000;   // cells of one matrix table

// Reads exactly width bytes, cuts at the first NUL and strips trailing blanks: "ab  \0x" with
// width 6 gives "ab". Leading blanks are kept, and the buffer must hold width readable bytes.
std::string field_text(const char* field, size_t width) {
    std::string text(field, width);
    size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The first attribute with the id wins, and later duplicates are ignored. Callers that loop over
// all attributes instead let the last one win.
const ObjAttr* find_attr(int32_t count, const ObjAttr* attrs, uint16_t id) {
    for (int32_t i = 0; i < count; ++i)
        if (attrs[i].id == id) return &attrs[i];
    return nullptr;
}

// The n-th (0-based) attribute with id 0 and the object type.
ObjAttr* unnamed_object(int32_t count, ObjAttr* attrs, int n) {
    // The post-decrement counts only matching attributes, so with n = 1 the second id-0 object
    // attribute is returned, whatever attributes lie between.
    for (int32_t i = 0; i < count; ++i)
        if (attrs[i].id == kAttrSlot && attrs[i].type == kAttrObject && n-- == 0) return &attrs[i];
    return nullptr;
}

}  // namespace

// Callers keep i < rows and j < cols. For the packed shapes, element (k, m) with m <= k sits at
// k(k+1)/2 + m; for example, (2, 1) reads data[4]. For 's', (1, 2) reads the same element as (2,
// 1).
bool MatrixFill::value(int32_t i, int32_t j, double& out) const {
    if (storage == 'f') {
        if (cell == nullptr) return false;
        out = cell(context, i, j);
        return true;
    }
    if (data == nullptr) return false;
    auto packed = [](int64_t k, int64_t m) { return k * (k + 1) / 2 + m; };
    int64_t r = i, c = j;
    switch (storage) {
        case 's': out = data[packed(std::max(r, c), std::min(r, c))]; return true;
        case 'l': out = c > r ? 0.0 : data[packed(r, c)]; return true;
        // 'u' reads the upper triangle packed column by column: (r, c) with r <= c is at c(c+1)/2
        // + r, and anything below the diagonal is 0.
        case 'u': out = r > c ? 0.0 : data[packed(c, r)]; return true;
        case 'd': out = r == c ? data[r] : 0.0; return true;
        // With no leading dimension, 'c' is column-major with stride rows and 'r' is row-major
        // with stride cols. For example, 'c' with 3 rows reads (1, 2) from data[7].
        case 'c': out = data[r + c * (ld > 0 ? ld : rows)]; return true;
        case 'r': out = data[r * (ld > 0 ? ld : cols) + c]; return true;
        // Storage 0, which read_matrix sets for an unusable shape, ends here, so the cell is shown
        // blank.
        default: return false;
    }
}

// ---- 147 ----

int32_t OutputSystem::create(OutObject& receiver, int32_t count, ObjAttr* attrs) {
    // The kind and class must be known before an object can be made, so a first pass reads them;
    // if either repeats, the last one counts.
    std::string kind, object_class;
    for (int32_t i = 0; i < count; ++i) {
        if (attrs[i].id == kAttrKind) kind = attr_text(attrs[i]);
        if (attrs[i].id == kAttrClass) object_class = attr_text(attrs[i]);
    }
    OutObject* made = nullptr;
    // The manager can only make the output object, and only for kind "manager". An output object
    // asked for "manager" falls through to the error, as does any unrecognised kind.
    if (receiver.kind == kManagerObject) {
        if (kind == "manager") made = make_object(kOutputObject, "output");
    } else if (kind == "data") {
        made = make_object(kTableObject, {});
        made->table = new_table("data");
    } else if (kind == "matrix") {
        made = make_object(kMatrixObject, {});
    } else if (kind == "template" || kind == "title" || object_class == "template") {
        made = make_object(kBlockObject, {});
    }
    if (made == nullptr) {
        host_message("ERROR", "The output system cannot make an object of kind \"" + kind + "\" here.");
        return kOutputBadRequest;
    }
    for (int32_t i = 0; i < count; ++i) {
        const ObjAttr& a = attrs[i];
        switch (a.id) {
            case kAttrName: made->name = attr_text(a); break;
            case kAttrLabel: made->label = attr_text(a); break;
            case kAttrLabel2: made->label2 = attr_text(a); break;
            // The alignment is the raw integer narrowed to a char.
            case kAttrAlignment: made->alignment = static_cast<char>(a.value.i); break;
            case kAttrTextBody:
                made->text = attr_text(a);
                // Wrap width and hang come only from a text body sent as a handle that resolves;
                // plain text keeps 0 for both.
                if (const HostText* text = a.type == kAttrHandle ? texts_.resolve(static_cast<TextHandle>(a.value.p))
                                                                  : nullptr) {
                    made->wrap_width = text->wrap_width;
                    made->hang = text->hang;
                }
                break;
            default: break;
        }
    }
    made->table.name = made->name;
    made->table.label = made->label;
    made->table.label2 = made->label2;
    // The out slot is written only when the created attribute has the object type; the module
    // receives the address of head, not of the OutObject.
    if (ObjAttr* out = const_cast<ObjAttr*>(find_attr(count, attrs, kAttrCreated));
        out != nullptr && out->type == kAttrObject) {
        out->value.p = &made->head;
    }
    return 0;
}

// ---- data tables ----

int32_t OutputSystem::define_column(OutObject& table, int32_t count, ObjAttr* attrs) {
    // columns_ended is set by the first add_row or by end_rows, so every column must be defined
    // before the first row.
    if (table.columns_ended) {
        host_message("ERROR", "A column was defined for the table \"" + table.name + "\" after its last column.");
        return kOutputBadRequest;
    }
    Column column;
    ColumnSource source;
    bool kind_given = false, char_buffer = false;
    std::string template_column;
    for (int32_t i = 0; i < count; ++i) {
        const ObjAttr& a = attrs[i];
        switch (a.id) {
            case kAttrColumnKind:
                kind_given = true;
                column.kind = a.value.i;
                break;
            case kAttrName: column.name = attr_text(a); break;
            case kAttrLabel: column.label = attr_text(a); break;
            case kAttrTemplate: template_column = attr_text(a); break;
            // Both buffer attributes write the same field, so the later one in the array wins;
            // only the character buffer marks char_buffer for the default kind.
            case kAttrCellBuffer: source.buffer = a.value.p; break;
            case kAttrCharBuffer:
                source.buffer = a.value.p;
                char_buffer = true;
                break;
            // For example, a width of -5 becomes 0 and 40000 becomes 32767.
            case kAttrFieldWidth: source.field_width = std::clamp(a.value.i, 0, kMaxFieldWidth); break;
            case kAttrWidth: column.width = a.value.i; break;
            case kAttrDecimals: column.decimals = a.value.i; break;
            case kAttrFormat: column.format = attr_text(a); break;
            default: break;
        }
    }
    if (!kind_given) column.kind = char_buffer ? kColumnChar : kColumnDouble;
    // Kind 4 is folded into the integer kind, so it reads its buffer as int32.
    if (column.kind == 4) column.kind = kColumnInt;
    // An unknown kind still adds the column, with no buffer, so that columns and sources keep the
    // same count; every cell of that column is blank and the call returns 0.
    if (column.kind != kColumnInt && column.kind != kColumnDouble && column.kind != kColumnChar &&
        column.kind != kColumnHandle) {
        host_message("ERROR", "Column kind " + std::to_string(column.kind) + " of the table \"" + table.name +
                                  "\" is not known; the column is shown blank.");
        source.buffer = nullptr;
        column.kind = kColumnDouble;
    }
    // Without a name, the template column becomes the name; with a name, it is kept separately as
    // template_column.
    if (column.name.empty()) {
        column.name = template_column;
    } else {
        column.template_column = template_column;
    }
    // A character column without a field width reads as many bytes as its display width; for
    // example, width 8 reads 8 bytes per row.
    if (column.kind == kColumnChar && source.field_width == 0)
        source.field_width = std::clamp(column.width, 0, kMaxFieldWidth);
    column.properties = properties(count, attrs);
    // Columns and sources are pushed in pairs, and add_row indexes both with the same c.
    table.table.columns.push_back(std::move(column));
    table.sources.push_back(source);
    return 0;
}

// Each buffer is read when this call runs, so the module must have stored the row's values first.
// A column without a buffer gets a default, blank Cell.
int32_t OutputSystem::add_row(OutObject& table) {
    if (table.rows_ended) {
        host_message("ERROR", "A row was added to the table \"" + table.name + "\" after the end of its rows.");
        return kOutputBadRequest;
    }
    table.columns_ended = true;
    std::vector<Cell> row;
    for (size_t c = 0; c < table.sources.size(); ++c) {
        const ColumnSource& source = table.sources[c];
        const Column& column = table.table.columns[c];
        Cell cell;
        if (source.buffer != nullptr) {
            switch (column.kind) {
                case kColumnInt: cell = Cell::of_number(*static_cast<const int32_t*>(source.buffer)); break;
                case kColumnDouble: cell = Cell::of_number(*static_cast<const double*>(source.buffer)); break;
                case kColumnChar:
                    cell = Cell::of_text(field_text(static_cast<const char*>(source.buffer),
                                                    static_cast<size_t>(source.field_width)));
                    break;
                case kColumnHandle: cell = Cell::of_text(handle_text(*static_cast<const TextHandle*>(source.buffer))); break;
                default: break;
            }
        }
        row.push_back(std::move(cell));
    }
    // Rows collect here until output_table moves them out.
    table.table.rows.push_back(std::move(row));
    return 0;
}

int32_t OutputSystem::end_rows(OutObject& table, int32_t count, ObjAttr* attrs) {
    table.columns_ended = true;
    const ObjAttr* keep_open = find_attr(count, attrs, kAttrKeepOpen);
    // Without attribute 300, or with 300 equal to 0, the rows end and any further add_row fails;
    // 300 = 1 leaves the table open. Columns close either way.
    table.rows_ended = keep_open == nullptr || attr_cell(*keep_open).number == 0;
    return 0;
}

int32_t OutputSystem::bind_template(int32_t count, ObjAttr* attrs) {
    // The out slot is the first id-0 object attribute and the table is the second; 504 is used
    // only when there is no second one.
    ObjAttr* out = unnamed_object(count, attrs, 0);
    const ObjAttr* table_attr = unnamed_object(count, attrs, 1);
    if (table_attr == nullptr) table_attr = find_attr(count, attrs, kAttrBoundTable);
    OutObject* table = table_attr != nullptr ? find_object(table_attr->value.p, kTableObject) : nullptr;
    if (table == nullptr) {
        host_message("ERROR", "A template was bound to an object that is not a table of the output system.");
        return kOutputBadObject;
    }
    // Every call makes a new binding that points at the table and carries the table's name, so
    // several bindings can share one table.
    OutObject* binding = make_object(kBindingObject, table->name);
    binding->bound = table;
    if (const ObjAttr* path = find_attr(count, attrs, kAttrTemplate)) binding->template_path = attr_text(*path);
    binding->properties = properties(count, attrs);
    if (out != nullptr) out->value.p = &binding->head;
    return 0;
}

int32_t OutputSystem::output_table(int32_t count, ObjAttr* attrs) {
    const ObjAttr* handle = unnamed_object(count, attrs, 0);
    OutObject* binding = handle != nullptr ? find_object(handle->value.p, kBindingObject) : nullptr;
    // The bound table is looked up again as a known table object before it is used.
    if (binding == nullptr || find_object(&binding->bound->head, kTableObject) == nullptr) {
        host_message("ERROR", "A table was output through a template handle the output system does not know.");
        return kOutputBadObject;
    }
    OutObject& source = *binding->bound;
    Table table = new_table("data");
    table.name = source.name;
    table.label = source.label;
    table.label2 = source.label2;
    table.template_path = binding->template_path;
    table.properties = binding->properties;
    // Columns are copied but rows are moved and then cleared, so the next output of any binding of
    // this table shows only the rows added after this one.
    table.columns = source.table.columns;
    table.rows = std::move(source.table.rows);
    source.table.rows.clear();
    if (const ObjAttr* note = find_attr(count, attrs, kAttrAfterTable)) {
        // A known text block is attached and marked printed; an unknown non-null object gives a
        // host message, but the table still prints. A null object adds nothing.
        if (note->type == kAttrObject) {
            if (OutObject* block = find_object(note->value.p, kBlockObject)) {
                table.notes.push_back(TableNote{block->text, block->wrap_width, block->hang});
                block->printed = true;
            } else if (note->value.p != nullptr) {
                host_message("ERROR", "The text block under the table \"" + table.name + "\" is not known.");
            }
        } else if (note->type == kAttrHandle) {
            std::string text = handle_text(static_cast<TextHandle>(note->value.p));
            const HostText* layout = texts_.resolve(static_cast<TextHandle>(note->value.p));
            // A handle whose text is empty adds no note.
            if (!text.empty())
                table.notes.push_back(TableNote{std::move(text), layout->wrap_width, layout->hang});
        }
    }
    print_table(std::move(table));
    return 0;
}

// ---- matrix tables ----

std::vector<std::string> OutputSystem::label_array(const ObjAttr* array, const ObjAttr* width, const ObjAttr* stride,
                                                   int32_t count) {
    std::vector<std::string> labels;
    // A null array or a count of zero or less gives no labels. Otherwise exactly count labels are
    // returned, one for each row or column.
    if (array == nullptr || array->value.p == nullptr || count <= 0) return labels;
    if (array->type == kAttrHandleArray) {
        const auto* handles = static_cast<const TextHandle*>(array->value.p);
        for (int32_t i = 0; i < count; ++i) labels.push_back(handle_text(handles[i]));
        return labels;
    }
    // The stride is at least the width and defaults to it. For example, width 8 with stride 16
    // reads label 2 from bytes 32 to 39. With no width, every label is empty.
    int32_t w = width != nullptr ? std::clamp(width->value.i, 0, kMaxFieldWidth) : 0;
    int32_t step = stride != nullptr ? std::clamp(stride->value.i, w, kMaxFieldWidth) : w;
    const char* fields = static_cast<const char*>(array->value.p);
    for (int32_t i = 0; i < count; ++i)
        labels.push_back(field_text(fields + static_cast<size_t>(i) * static_cast<size_t>(step), static_cast<size_t>(w)));
    return labels;
}

namespace {

// Reads the matrix attributes of a fill (method 462) or of a method 388 on the output object.
MatrixFill read_fill(int32_t count, const ObjAttr* attrs) {
    MatrixFill fill;
    for (int32_t i = 0; i < count; ++i) {
        const ObjAttr& a = attrs[i];
        switch (a.id) {
            case kAttrMatrixData: fill.data = static_cast<const double*>(a.value.p); break;
            case kAttrMatrixRows: fill.rows = a.value.i; break;
            case kAttrMatrixCols: fill.cols = a.value.i; break;
            case kAttrMatrixLd: fill.ld = a.value.i; break;
            case kAttrShape:
                // Only the first letter of a text shape is kept.
                if (a.type == kAttrText && a.ext.text != nullptr && a.text_len > 0) fill.storage = a.ext.text[0];
                break;
            case kAttrCellRoutine: fill.cell = reinterpret_cast<CellRoutine>(a.value.p); break;
            case kAttrCellContext: fill.context = a.value.p; break;
            case kAttrMatrixDecimals:
                if (a.type == kAttrInt) fill.decimals = a.value.i;
                break;
            default: break;
        }
    }
    return fill;
}

// The header of the row-label column: the class variable (as "From <name>" when the template
// asks for it and the columns are classes too), else "Variable".
std::string row_header(const Table& table, const MatrixFill& fill) {
    // The header is "Variable" unless the row names came as handles. With handles and column
    // labels present, PrintIt nonzero plus FromVarName gives that text, while PrintIt 0 gives an
    // empty header. Otherwise the header is ClassVarName, or empty.
    if (!fill.rows_are_handles) return "Variable";
    const Property* print_it = table.property("PrintIt");
    const Property* from = table.property("FromVarName");
    const Property* name = table.property("ClassVarName");
    bool cross = !fill.col_labels.empty();
    if (cross && print_it != nullptr && print_it->integer() != 0 && from != nullptr) return from->value.text;
    if (print_it != nullptr && print_it->integer() == 0 && cross) return {};
    return name != nullptr ? name->value.text : std::string();
}

Cell matrix_cell(const MatrixFill& fill, int32_t i, int32_t j) {
    double value = 0;
    // A cell whose value cannot be read (unknown storage, or no data or routine) is blank rather
    // than zero.
    return fill.value(i, j, value) ? Cell::of_number(value) : Cell{};
}

// Turns a matrix (and its second fill) into columns and rows: the row labels first.
void build_matrix_table(Table& table, const MatrixFill& first, const MatrixFill* second) {
    // The Label column appears only if some row label is non-empty. In that case row_labels holds
    // one entry per row, because label_array returned rows entries.
    bool labels = std::any_of(first.row_labels.begin(), first.row_labels.end(),
                              [](const std::string& l) { return !l.empty(); });
    auto label_column = [](std::string name, std::string header) {
        Column column;
        column.name = std::move(name);
        column.label = std::move(header);
        column.kind = kColumnLabel;
        return column;
    };
    table.columns.push_back(label_column("Row", row_header(table, first)));
    if (labels) table.columns.push_back(label_column("Label", "Label"));
    for (int32_t j = 0; j < first.cols; ++j) {
        Column column;
        size_t k = static_cast<size_t>(j);
        column.label = k < first.col_labels.size() ? first.col_labels[k] : "";
        // The column name comes from col_names if that entry is non-empty, else from the label,
        // else "Col" plus j+1. An empty label then takes the name; with neither, column 0 is
        // "Col1" with label "Col1".
        column.name = k < first.col_names.size() && !first.col_names[k].empty() ? first.col_names[k]
                      : !column.label.empty()                                   ? column.label
                                                                                : "Col" + std::to_string(j + 1);
        if (column.label.empty()) column.label = column.name;
        table.columns.push_back(std::move(column));
    }
    for (int32_t i = 0; i < first.rows; ++i) {
        size_t k = static_cast<size_t>(i);
        // Without a row name, the row shows its 1-based number as text.
        std::vector<Cell> row{Cell::of_text(k < first.row_names.size() ? first.row_names[k] : std::to_string(i + 1))};
        if (labels) row.push_back(Cell::of_text(first.row_labels[k]));
        // The second row starts with one blank per label cell, so each second value lies under its
        // first value. Cells outside the second fill's shape are blank, and every first row gets
        // one second row.
        std::vector<Cell> under(row.size(), Cell{});
        for (int32_t j = 0; j < first.cols; ++j) {
            row.push_back(matrix_cell(first, i, j));
            if (second != nullptr)
                under.push_back(i < second->rows && j < second->cols ? matrix_cell(*second, i, j) : Cell{});
        }
        table.rows.push_back(std::move(row));
        if (second != nullptr) table.second_rows.push_back(std::move(under));
    }
}

}  // namespace

int32_t OutputSystem::read_matrix(MatrixFill& fill, int32_t count, ObjAttr* attrs) {
    fill = read_fill(count, attrs);
    // The product is taken in 64 bits, so 2000 by 2000 passes and 2000 by 2001 (4,002,000 cells)
    // is rejected. A negative count is rejected too.
    if (fill.rows < 0 || fill.cols < 0 || static_cast<int64_t>(fill.rows) * fill.cols > kMaxMatrixCells) {
        host_message("ERROR", "A matrix of " + std::to_string(fill.rows) + " by " + std::to_string(fill.cols) +
                                  " cells cannot be shown.");
        return kOutputBadRequest;
    }
    // A bad shape, or a missing routine or data for the shape, gives a message but returns 0.
    // Storage is set to 0, so every cell of the table is blank.
    if (std::strchr("scrdluf", fill.storage == 0 ? '?' : fill.storage) == nullptr ||
        (fill.storage == 'f' ? fill.cell == nullptr : fill.data == nullptr)) {
        host_message("ERROR", std::string("A matrix with shape code \"") + (fill.storage ? fill.storage : '?') +
                                  "\" and no values to match was sent; its cells are shown blank.");
        fill.storage = 0;
    }
    const ObjAttr* row_names = find_attr(count, attrs, kAttrRowNames);
    fill.row_names = label_array(row_names, find_attr(count, attrs, kAttrRowNameWidth), nullptr, fill.rows);
    // Row names sent as handles mark the rows as class values, which row_header uses.
    fill.rows_are_handles = row_names != nullptr && row_names->type == kAttrHandleArray;
    fill.row_labels = label_array(find_attr(count, attrs, kAttrRowLabels), find_attr(count, attrs, kAttrRowLabelWidth),
                                  nullptr, fill.rows);
    const ObjAttr* columns = find_attr(count, attrs, kAttrColNames);
    // Column names sent as handles become labels. Fixed-width names use their width and stride.
    // Attribute 404, when present, then replaces col_names.
    if (columns != nullptr && columns->type == kAttrHandleArray) {
        fill.col_labels = label_array(columns, nullptr, nullptr, fill.cols);
    } else {
        fill.col_names = label_array(columns, find_attr(count, attrs, kAttrColNameWidth),
                                     find_attr(count, attrs, kAttrColNameStride), fill.cols);
    }
    if (const ObjAttr* names = find_attr(count, attrs, kAttrColHandles)) {
        fill.col_names = label_array(names, nullptr, nullptr, fill.cols);
    }
    if (const ObjAttr* name = find_attr(count, attrs, kAttrFillName)) fill.name = attr_text(*name);
    return 0;
}

int32_t OutputSystem::fill_matrix(OutObject& matrix, int32_t count, ObjAttr* attrs) {
    // Only two fills are kept; a third is refused and not stored. A fill that fails read_matrix is
    // not stored either, so fills[0] is always the first fill that was read successfully.
    if (matrix.fills.size() >= 2) {
        host_message("WARNING", "A matrix object shows two fills; a third was ignored.");
        return kOutputBadRequest;
    }
    MatrixFill fill;
    if (int32_t status = read_matrix(fill, count, attrs); status != 0) return status;
    matrix.fills.push_back(std::move(fill));
    return 0;
}

int32_t OutputSystem::matrix_table(OutObject* matrix, int32_t count, ObjAttr* attrs) {
    MatrixFill own;
    const MatrixFill* first = nullptr;
    const MatrixFill* second = nullptr;
    if (matrix != nullptr) {
        if (matrix->fills.empty()) {
            host_message("ERROR", "A matrix object was output before it was filled.");
            return kOutputBadRequest;
        }
        first = &matrix->fills[0];
        if (matrix->fills.size() > 1) second = &matrix->fills[1];
    } else {
        // On the output object, the matrix comes from this call's own attributes; first points at
        // own, which lives only for this call.
        if (int32_t status = read_matrix(own, count, attrs); status != 0) return status;
        first = &own;
    }
    Table table = new_table(matrix != nullptr ? "matrix object" : "matrix");
    for (int32_t i = 0; i < count; ++i) {
        const ObjAttr& a = attrs[i];
        switch (a.id) {
            case kAttrTemplate: table.template_path = attr_text(a); break;
            case kAttrName: table.name = attr_text(a); break;
            case kAttrLabel: table.label = attr_text(a); break;
            case kAttrLabel2: table.label2 = attr_text(a); break;
            case kAttrHeading: table.heading = attr_text(a); break;
            case kAttrMatrixDecimals:
                if (a.type == kAttrInt) table.decimals = a.value.i;
                break;
            default: break;
        }
    }
    table.properties = properties(count, attrs);
    // A fill's decimals of 0 or more override the decimals of this call; for example, a call value
    // of 2 with a fill value of 4 gives 4.
    if (first->decimals >= 0) table.decimals = first->decimals;
    if (second != nullptr) {
        table.second_decimals = second->decimals;
        table.second_name = second->name;
    }
    // The matrix object takes this call's name, which is empty when no name was sent.
    if (matrix != nullptr) matrix->name = table.name;
    build_matrix_table(table, *first, second);
    print_table(std::move(table));
    return 0;
}

}  // namespace zol
