// The binary interface between the procedure module and the ZOL host.
//
// Both sides are compiled from this one header: the module reads these records through
// the context it is given, and our host layer (zol/) builds them. Every record keeps the
// fields, field order and integer widths of the host's interface; pointers and handles are
// native, so nothing may compute an address from a 32-bit offset. Records that carry no
// pointers keep their exact byte layout, checked with static_assert.
//
// The data-set, output and parser records live in their own headers, and the shared numbers
// (host/codes.h) and output ids (host/object_ids.h) in theirs, all included at the end; this
// header is the only one zol/ includes from the module.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct HostPool;
struct HostStep;
struct HostInvocation;
struct HostRuntime;
struct ParseGlobals;
struct ZpmTitleLines;

// ---- service tables -----------------------------------------------------------------------

// A service table is an array of routine slots; table t holds at least its highest slot.
using HostSlot = void*;

// Highest table number the module uses (tables 0, 1, 4, 10, 30, 31, 39, 155, 197, 203, 280,
// 320, 326).
inline constexpr int kHostTableCount = 327;

// ---- allocators and pools -------------------------------------------------------------------

// Allocation flags the module passes to xmalloc. Their meaning is the host's (zero-filled
// blocks are expected under all of them); the module names them by what it asks for.
inline constexpr uint32_t XM_NOSIG = 0x20;               // return 0 instead of signalling a shortage
inline constexpr uint32_t kXmBlock = 0x2000;             // a block from a pool or the heap allocator
inline constexpr uint32_t kXmBlockZeroed = 0x2002;       // the same, where the module relies on zeros
inline constexpr uint32_t kXmInstanceBlock = 0x2004;     // work arrays and buffers of the instance allocator
inline constexpr uint32_t kXmTableBlock = 0x2006;        // the matrix workspace's table
inline constexpr uint32_t kXmRecord = 0x3002;            // the procedure's four records
inline constexpr uint32_t kXmInstanceRecord = 0x3006;    // records kept for the invocation
// The last argument of xfree.
inline constexpr int32_t kXmFreeFlags = 4;
// Flags of host_pool_create.
inline constexpr uint32_t kPoolCreateWork = 2;           // pools of a pass, a tree, a store or a search
inline constexpr uint32_t kPoolCreateSearch = 6;         // the neighbour searches' node pools
inline constexpr uint32_t kPoolCreateMain = 0x1002;      // the main, per-group and class-level pools
inline constexpr uint32_t kPoolCreateNodes = 0x1006;     // the class-node pool
// First size and extension of host_pool_create for the module's pools: the host's default
// pool shape (its ISA and OSA), no first block and growth by at least 1024 bytes at a time.
inline constexpr int32_t kPoolFirstSize = 0;
inline constexpr int32_t kPoolExtension = 1024;

struct HostPoolOps {
    // Slot 0: a block of `bytes` bytes, or 0 when `flags` holds XM_NOSIG and memory is short.
    void* (*xmalloc)(HostPool* pool, size_t bytes, uint32_t flags);
    // Slot 1: frees one block (the module passes 0, 4 as the last two arguments).
    void (*xfree)(HostPool* pool, void* block, int32_t a3, int32_t a4);
};

struct HostPool {
    const HostPoolOps* ops;  // routine table
};

// ---- the context record and its chain ---------------------------------------------------------

// The record that holds the host's numeric missing value.
struct HostValues {
    double missing;  // the numeric missing value (a NaN)
};

// National-language object; the module only tests whether a collating sequence is active.
struct HostNlsRecord {
    uint8_t collating_active;  // non-zero: compare names by the national collating sequence
};
struct HostNls {
    HostNlsRecord* record;  // null: no national rules
};

// The record chain that leads to the word that `mod_start` copies.
struct HostStartRecord {
    const uint32_t* start_word;
};

struct HostContext {
    HostSlot** tables;              // vector of service tables, indexed by table number
    uint8_t* service_used;          // byte t is set to 1 before table t is called
    int32_t service_table;          // table number of the bridge call in progress
    int32_t service_slot;           // slot number of the bridge call in progress
    HostStep* step;                 // the current step
    HostPool* instance_pool;        // instance allocator
    const uint8_t* upcase;          // 256-byte upper-case translation table
    const uint8_t* char_class;      // 256-byte character classes (see kCharClass*)
    const HostValues* values;       // holds the numeric missing value
    HostNls* nls;                   // national-language object; null here
    HostPool* heap_pool;            // heap allocator
    void* alt_session;              // null, or a word that is 1 or a session record
    HostStartRecord* start_record;  // leads to the word `mod_start` copies
    HostRuntime* runtime;           // the host runtime object
};

// Character-class bits of HostContext::char_class.
inline constexpr uint8_t kCharClassNameMask = 0x07;  // letters, digits and '_' of a name
inline constexpr uint8_t kCharClassSkip = 0x08;      // skipped before a debug-option token
inline constexpr uint8_t kCharClassBlank = 0x10;     // a blank or separator

struct HostStepLink {
    HostInvocation* invocation;  // the procedure invocation of this step
};

struct HostStep {
    void* parent;        // 1, or a pointer to a parent session record
    HostStepLink* link;  // leads to the HostInvocation
    void* session;       // session handle for the option, print-state and step services
};

// One per procedure invocation: the module's slots.
struct HostInvocation {
    void* work_area;              // the procedure's ProcWorkArea
    ParseGlobals* parse_globals;  // the parse-global record
    ZpmTitleLines* title_lines;   // title lines of the matrix listing printer
};

// ---- settings the module asks for --------------------------------------------------------------

// The largest THREADS setting: the host caps the setting at it, and so do the module's
// parallel loops.
inline constexpr int32_t kMaxThreads = 1024;
// The number of the debugging-option text (the DEBUGOPT setting) in host_option_get, which
// the module asks for by number with a null name.
inline constexpr int32_t kDebugOptionNumber = 4163;

// ---- runtime object -----------------------------------------------------------------------

struct RuntimePool {
    void (*destroy)(RuntimePool* pool);
    void* (*allocate)(RuntimePool* pool, size_t bytes, uint32_t flags);  // flags 0x80000000
    void (*free)(RuntimePool* pool, void* block);
};

struct HostFpServices {
    // Raises a floating-point exception: (code, flags, argument count, arguments).
    void (*raise)(uint32_t code, uint32_t flags, uint32_t argc, const uintptr_t* args);
};

struct HostRuntime {
    // Creates a named memory pool: (runtime, attribute record, 0, name).
    RuntimePool* (*create_pool)(HostRuntime* runtime, void* attrs, int32_t zero, const char* name);
    HostFpServices* fp;  // floating-point services
};

// ---- module image ---------------------------------------------------------------------------

using ModuleMainRoutine = void (*)();

struct ModuleDescriptor {
    uint16_t zero;              // 0
    uint16_t ffff;              // 0xffff
    uint32_t w400a;             // 0x400
    uint32_t w400b;             // 0x400
    char name[12];              // "zoltaxom", NUL-padded
    ModuleMainRoutine main;     // the procedure's main routine
    uint32_t w3;                // 3
    uint32_t w25d3;             // 0x25d3
    uint32_t w119193;           // 0x119193
    uint32_t wf;                // 0xf
};
static_assert(offsetof(ModuleDescriptor, name) == 12 && sizeof(ModuleDescriptor::name) == 12);

// The text part of the image information keeps its byte layout (offsets 0 to 84).
struct ImageInformationText {
    char marker[23];     // "ZOL_Image_Information=" and a NUL
    uint8_t pad;         // 0
    uint32_t magic;      // 0xb0bdebed
    uint32_t eight;      // 8
    char version[6];     // NUL-padded
    char release[20];    // NUL-padded
    char build_date[26]; // month abbreviation, day, year; NUL-padded
};
static_assert(sizeof(ImageInformationText) == 84);
static_assert(offsetof(ImageInformationText, magic) == 24);
static_assert(offsetof(ImageInformationText, version) == 32);
static_assert(offsetof(ImageInformationText, release) == 38);
static_assert(offsetof(ImageInformationText, build_date) == 58);

struct ImageInformation {
    ImageInformationText text;
    const ModuleDescriptor* const* descriptors;  // list ending in a null pointer
    const char* notice;                          // NUL-terminated notice text
    char level[4];                               // "001" and a NUL
    const ModuleDescriptor* list[2];             // the descriptor list itself
};

inline constexpr uint32_t kImageMagic = 0xb0bdebed;
inline constexpr char kImageMarker[] = "ZOL_Image_Information=";

// The module's only export: stores the context and returns the image information.
using VovMainRoutine = const ImageInformation* (*)(HostContext* context, uint32_t module_handle);

// ---- listing --------------------------------------------------------------------------------

// The listing state. host_print_state hands out the host's live record: the caller may set
// `column`, `margin` and `line_class`, which the next print uses; the host keeps `line_size`,
// `centre` and `lines_left` current.
struct HostPrintState {
    int32_t line_size;   // characters per line (LINESIZE)
    int32_t centre;      // non-zero: output is centred
    int32_t lines_left;  // lines left on the page
    int32_t column;      // 0-based position after the left margin where the next field goes
    int32_t margin;      // left margin, 1-based
    int32_t line_class;  // class letter of the current line ('h' heading, 'd' data)
};

// Request block of the number-formatting services. The field written is `out_width` characters
// (`width` when `out_width` is 0), right-justified, not NUL-terminated. Decimals: 0 to 32 fixed;
// 99 the best form; 98 the best form without E notation; -99 E notation with as many digits as
// fit; -1 to -32 E notation with that many decimals. A missing value shows as "." (blank for the
// no-test value 0xFFFFD20000000000, "Infty" for 0xFFFFB60000000000). Result 0, or 1 when the
// value does not fit (the field is then all '*').
struct HostFormatRequest {
    int32_t width;        // field width
    int32_t decimals;     // decimals or a code (above)
    const double* value;  // the value
    int32_t value_size;   // 8
    char* out;            // where the field goes
    int32_t out_width;    // its width
    void* session;        // session handle, where given
};

// ---- host objects -----------------------------------------------------------------------------

// One attribute of a method call.
struct ObjAttr {
    uint16_t id;    // attribute id
    uint16_t type;  // value type (kAttr*)
    union {
        int32_t i;  // types 1 (a character), 3
        void* p;    // types 7, 9, 11, 12, 14, 17, 66
    } value;
    uint16_t text_len;  // type 20: the text length
    union {
        const char* text;  // type 20: the text
        int32_t i13;       // type 13: the value
    } ext;
};

// Value types of an attribute (ObjAttr::type); the ids are in host/object_ids.h.
inline constexpr uint16_t kAttrChar = 1;
inline constexpr uint16_t kAttrInt = 3;
inline constexpr uint16_t kAttrNameArray = 6;     // fixed-width names, with a width attribute
inline constexpr uint16_t kAttrAddress = 7;       // an address the host hands back (a context, a descriptor)
inline constexpr uint16_t kAttrUnset = 9;         // host-defined; the module sends it empty
inline constexpr uint16_t kAttrMatrix = 11;       // the values of a matrix
inline constexpr uint16_t kAttrObject = 12;
inline constexpr uint16_t kAttrInt13 = 13;
inline constexpr uint16_t kAttrCallback = 14;
inline constexpr uint16_t kAttrBuffer = 17;
inline constexpr uint16_t kAttrText = 20;
inline constexpr uint16_t kAttrHandle = 66;
inline constexpr uint16_t kAttrHandleArray = 67;  // an array of text handles

inline constexpr int32_t kObjNoMethod = static_cast<int32_t>(0x80008001u);

struct ObjClass;

// Method routine: (object, the node's value, the method record's data word, count, attributes).
using ObjMethodFn = int32_t (*)(void* object, void* value, void* data, int32_t count, ObjAttr* attrs);

struct ObjMethod {
    ObjMethodFn routine;
    void* data;  // data word handed to the routine
};

struct ObjBucketNode {
    ObjBucketNode* next;
    void* value;        // handed to the method
    ObjMethod* method;
    uint32_t id;        // method id
};

// Direct end routine of group and title objects: (object, the class's data word, 4, 0, 0).
using ObjEndFn = int32_t (*)(void* object, void* data, int32_t code, int32_t a4, void* a5);

struct ObjEndMethod {
    ObjEndFn routine;
};

struct ObjClass {
    ObjClass* parent;          // null at the root
    ObjBucketNode** buckets;   // indexed by (id AND bucket_mask)
    ObjEndMethod* end_method;  // group and title objects: the direct end routine
    void* end_data;            // that routine's data word
    uint32_t bucket_mask;
};

// A host object: its first word is its class.
struct HostObject {
    ObjClass* cls;
};

// Text handles are host text objects.
struct HostText;
using TextHandle = HostText*;

// The record of a math routine's error that the module hands to the host's math-error
// service (table 1, slot 2).
struct MathErrorRecord {
    int32_t type;        // 1 domain, 2 singularity, 3 overflow
    const char* name;    // the routine's name
    double arg1, arg2;   // its arguments
    double result;       // the default result
};

}  // extern "C"

#include "host/abi_data.h"
#include "host/abi_parse.h"
#include "host/codes.h"
#include "host/object_ids.h"
