// Data-set records shared by the module and the host: data set handles with their fast
// routines, the I/O request, binding sets, output definitions (layouts), the variable
// descriptor, variable lists, ordered sets, utility files and the statement tokens.
// Included by host/zol_abi.h; include that header instead.
//
// Pointers are native (8 bytes), so the 32-bit offsets of these records move; the fields
// keep their order. The variable descriptor keeps the byte offsets of its non-pointer
// fields (checked below); its name and label are pointers placed after the 156-byte fixed
// part. host/dataio.h holds the module's fast-path sequences over these records.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct HostDataSet;    // a data set handle (reader of an input, writer of an output)
struct HostBindSet;    // a binding set of an input data set
struct HostDef;        // an output data set definition (its layout)
struct HostSet;        // an ordered set of nodes keyed by bytes; defined by the host
struct HostUfile;      // a utility (scratch) file
struct HostStatement;  // a statement of the program
struct HostIoRequest;

// ---- data set handles ---------------------------------------------------------------------

// A fast routine of a data set handle: takes the request, returns a status (0 = done).
using HostIoRoutine = int32_t (*)(HostIoRequest* request);

struct HostDataSetRoutines {
    HostIoRoutine read;       // slot 0, input: the next observation of the group into request->record
    HostIoRoutine unused1;    // slot 1: null, not called by the module
    HostIoRoutine unused2;    // slot 2: null, not called by the module
    HostIoRoutine row_done;   // slot 3, output: writes the record the layout has just filled
};

// Flags word of a data set handle.
inline constexpr uint32_t kDsSlowRead = 0x1;  // read through host_reader_next, not `read`
inline constexpr uint32_t kDsCheck = 0x2;     // hand every routine result to host_io_status

struct HostDataSet {
    void* host;                           // the host's data set object; opaque to the module
    uint32_t role;                        // 1 input, 2 output
    uint32_t number;                      // handle number within the step, from 1
    const HostDataSetRoutines* routines;  // the fast routines
    uint8_t* record;                      // input: current observation, null at the end of the group;
                                          // output: the record buffer the layout fills
    int32_t status;                       // result of the last fast routine
    const uint8_t* held;                  // input: last observation read (or the first of the group
                                          // just begun); kept after the group's end; copy source
    uint32_t flags;                       // kDs* bits
    uint64_t count;                       // observations read (input) or written (output)
};

// Request handed to a fast routine, to host_reader_next and to host_io_status.
inline constexpr int32_t kIoActionRead = 11;   // action word of a read request
inline constexpr uint32_t kIoFlagRead = 0x40;  // flag of a read request

struct HostIoRequest {
    HostDataSet* handle;  // the reader or the output data set handle
    int32_t action;       // kIoActionRead for a read; 0 for a row routine
    uint32_t flags;       // kIoFlagRead for a read
    uint8_t* record;      // read: the observation read, null at the end of the group
};

// Kinds of host_io_status.
inline constexpr int32_t kIoStatusRead = 1;
inline constexpr int32_t kIoStatusWrite = 4;

// ---- binding sets -------------------------------------------------------------------------

// The move of a binding set: the routine is called with the address of this record.
struct HostBindMove {
    int32_t (*routine)(HostBindMove* move);  // moves the bound values out of `record`
    const uint8_t* record;                   // the observation to move from
    int32_t status;                          // 0 before the call
};

inline constexpr uint32_t kBindFastMove = 0x1;  // flags: `move` may be called

struct HostBindSet {
    void* host;            // the host's binding set object
    uint32_t capacity;     // variables given to host_bind_alloc
    HostDataSet* reader;   // the data set read; its record feeds the move
    HostBindMove move;     // the fast move
    uint32_t flags;        // kBindFast* bits
};

// A region of a binding set's bound buffers, for host_bind_fetch_block: a binding whose buffer
// lies in [bound, bound + bytes) has observation r's value moved to to + (buffer - bound) +
// r * stride instead; a binding in no region is not moved.
struct HostBindRegion {
    uint8_t* bound;        // the first byte of the bound buffers
    int64_t bytes;         // the bytes they take
    uint8_t* to;           // observation 0's copy of them
    int64_t stride;        // bytes from one observation's copy to the next's
};

// Binding kinds of host_var_bind.
inline constexpr int32_t kBindRaw = 0;        // numeric: the double (8 bytes); character: the bytes
inline constexpr int32_t kBindFormatted = 4;  // the formatted value (zol/formats.h gives the rules)
inline constexpr int32_t kBindChar = 8;       // a character field: the bytes, or a numeric value
                                              // formatted and left-justified

// ---- output definitions ---------------------------------------------------------------------

// The move of an output layout: the routine is called with the address of this record.
struct HostWriteMove {
    int32_t (*routine)(HostWriteMove* move);  // fills `buffer` from the bound buffers and `source`
    int32_t status;                           // 0 before the call
    uint8_t* buffer;                          // the output record
    const uint8_t* source;                    // the held record of the copied input, or null
};

inline constexpr uint32_t kDefFastMove = 0x2;  // flags: `move` may be called

struct HostDef {
    void* host;            // the host's layout object
    uint32_t capacity;     // variables announced to host_def_begin
    HostDataSet* output;   // the output data set; its record is the buffer of the move
    HostDataSet* input;    // the data set whose variables were copied, or null
    HostWriteMove move;    // the fast move
    uint32_t flags;        // kDefFast* bits
};

// ---- variable descriptor ------------------------------------------------------------------

// The longest name (of a variable, a member, a class level, a _NAME_ value) and the longest
// label, in characters: both sides size their name and label fields with them.
inline constexpr int32_t kNameWidth = 32;
inline constexpr int32_t kMaxLabelLength = 256;

// Numeric values are 8-byte doubles; a format "w.d" has no name, "BESTw." is named "BEST" and
// "$w." is named "$". The format fields are format_name/_len/_width/_decimals, the informat
// fields informat_name/_len/_width/_decimals; clearing a group sets all of its fields to 0.
struct HostVarDesc {
    uint32_t number;               // 0x00 variable number in its data set, 1-based; 0 when new
    char format_name[8];           // 0x04 format name, blank padded
    uint16_t format_name_len;      // 0x0c characters of format_name, 0 to 8
    uint16_t format_width;         // 0x0e format width w, 0 = the default width
    uint16_t format_decimals;      // 0x10 decimals d of "w.d", 0 to 31
    uint8_t reserved_12[18];       // 0x12 zero
    int32_t length;                // 0x24 bytes of a value: 8 numeric, 1 to 32767 character
    uint32_t record_offset;        // 0x28 value offset in the data set's record; host's, may be cleared
    uint16_t name_len;             // 0x2c characters of the name, 1 to 32
    uint16_t label_len;            // 0x2e characters of the label, 0 to 256
    uint8_t type;                  // 0x30 1 numeric, 2 character
    uint8_t reserved_31[2];        // 0x31 zero
    uint8_t right_just;            // 0x33 1 when formatted values are right-justified, else 0
    uint8_t reserved_34[16];       // 0x34 zero
    uint32_t name_slot;            // 0x44 zero: the name is the pointer `name` below
    uint32_t label_slot;           // 0x48 zero: the label is the pointer `label` below
    uint8_t reserved_4c[4];        // 0x4c zero
    uint16_t formatted_width;      // 0x50 bytes of a formatted value (the host sets it)
    uint8_t reserved_52[22];       // 0x52 zero
    char informat_name[8];         // 0x68 informat name, blank padded
    uint16_t informat_name_len;    // 0x70 characters of informat_name, 0 to 8
    uint16_t informat_width;       // 0x72 informat width
    uint16_t informat_decimals;    // 0x74 informat decimals
    uint8_t reserved_76[38];       // 0x76 zero, up to the end of the fixed part (156 bytes)
    const char* name;              // name_len characters, not NUL-terminated
    const char* label;             // label_len characters, not NUL-terminated
};
inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;
inline constexpr size_t kVarDescFixedBytes = 156;

static_assert(offsetof(HostVarDesc, format_name_len) == 0x0c);
static_assert(offsetof(HostVarDesc, length) == 0x24);
static_assert(offsetof(HostVarDesc, name_len) == 0x2c);
static_assert(offsetof(HostVarDesc, label_len) == 0x2e);
static_assert(offsetof(HostVarDesc, type) == 0x30);
static_assert(offsetof(HostVarDesc, right_just) == 0x33);
static_assert(offsetof(HostVarDesc, name_slot) == 0x44);
static_assert(offsetof(HostVarDesc, label_slot) == 0x48);
static_assert(offsetof(HostVarDesc, formatted_width) == 0x50);
static_assert(offsetof(HostVarDesc, informat_name_len) == 0x70);
static_assert(offsetof(HostVarDesc, name) >= kVarDescFixedBytes);

// ---- variable lists of the parsed statement -----------------------------------------------

inline constexpr uint32_t kVarListNotSorted = 0x1;  // BY list: NOTSORTED was given

struct HostVarList {
    uint32_t flags;              // kVarList* bits
    int32_t count;               // number of variables
    const uint8_t* descending;   // BY list: one byte per variable, non-zero for DESCENDING; or null
    int32_t* numbers;            // `count` 1-based variable numbers
};

// host_varnum_check modes: the variables exist; they exist and are numeric (a refusal of a
// character variable names the value that made it character, when its values typed it).
inline constexpr int32_t kVarCheckExists = 'F';
inline constexpr int32_t kVarCheckNumeric = 'N';

// host_var_find: (status & kVarFindMask) == kVarNotFound means the variable was not found.
inline constexpr uint32_t kVarFindMask = 0x803fffffu;
inline constexpr uint32_t kVarNotFound = 0x8001f82du;

// ---- data set attributes (host_ds_attr codes) ---------------------------------------------

inline constexpr int32_t kDsAttrObsCount = 3;     // out int64_t: number of observations
inline constexpr int32_t kDsAttrLibName = 11;     // out char[8]: library name, first 8, blank padded
inline constexpr int32_t kDsAttrMemName = 12;     // out char[8]: member name, first 8, blank padded
inline constexpr int32_t kDsAttrTypeGet = 13;     // out char[8]: TYPE, blank padded
inline constexpr int32_t kDsAttrMemNameWhole = 14; // out char[kDsMemberNameWidth]: member name, whole
inline constexpr int32_t kDsAttrTypeSet = 21;     // in char[8]: TYPE of an output data set
inline constexpr int32_t kDsAttrLabelSet = 22;    // in HostDsLabel: label of an output data set
inline constexpr int32_t kDsAttrReadable = 23;    // out int32_t: 1 when the observations can be read
inline constexpr int32_t kDsAttrNameLimit = 65;   // out int32_t: longest variable name, 32
inline constexpr int32_t kDsAttrVarCount = 95;    // out int32_t: number of variables

// Width of attribute 14: a member name has at most 32 characters.
inline constexpr int32_t kDsMemberNameWidth = kNameWidth;

// Value of attribute 22: a 16-bit length followed by the text.
struct HostDsLabel {
    uint16_t length;  // characters of text, 0 to 256
    char text[1];     // `length` characters
};

// A token of a statement: next token, its length and its text.
struct HostToken {
    HostToken* next;
    uint16_t length;
    const char* text;
};

}  // extern "C"
