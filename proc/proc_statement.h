// Helpers of the statement phases that set the procedure up: the PROC statement and DATA=
// (proc/proc_statement.cpp) and option resolution (driver/options.cpp). They read the parsed PROC
// statement the parser left in ProcState::parsed_statement and allocate from the main pool,
// which lives for the whole step.
#pragma once

#include <cstdint>
#include <span>

#include "host/codes.h"
#include "host/sizes.h"
#include "host/zol_abi.h"
#include "proc/grammar.h"

// TYPE codes of DATA= (ProcState::type_code). They are ordered: kTypeRaw and above are training
// data (observations or their statistics), below it calibration data; from kTypeCorr up, matrices.
inline constexpr int32_t kTypeSscp = 4;
inline constexpr int32_t kTypeCsscp = 3;
inline constexpr int32_t kTypeCov = 2;
inline constexpr int32_t kTypeCorr = 1;
inline constexpr int32_t kTypeRaw = 0;
inline constexpr int32_t kTypeLinear = -1;
inline constexpr int32_t kTypeQuad = -2;
inline constexpr int32_t kTypeMixed = -3;
inline constexpr int32_t kTypeDiscal = -4;

// The longest CLASS value, raw (the variable's length) or formatted: longer ones are cut to it.
inline constexpr int32_t kMaxClassWidth = 256;

// The PROC statement phase: DATA=, its variables and TYPE, the matrix workspace; 0 to go on.
int32_t txm_interpret_proc_statement();

// POOL= codes (ProcState::pool_code).
inline constexpr int32_t kPoolYes = 1;
inline constexpr int32_t kPoolTest = 0;
inline constexpr int32_t kPoolNo = -1;

// The statement values of the parsed PROC statement.
StatementValues* txm_statement_values();
// Whether the parsed statement has the option bit set.
bool txm_option_bit(OptionBit bit);

struct ProcState;
// An option bit of the parsed statement and the ProcState flag it sets.
struct OptionFlag {
    OptionBit bit;
    uint8_t ProcState::*flag;
};
// Sets each flag of `flags` to 1 when its bit is set in the parsed statement, to 0 otherwise.
void txm_take_option_flags(ProcState* ps, std::span<const OptionFlag> flags);

// A zero-filled block of `bytes` from the main pool (a shortage stops the step in the host).
void* txm_main_alloc(int64_t bytes);
template <typename T>
T* txm_main_array(int64_t count) {
    return static_cast<T*>(txm_main_alloc(size_of_array<T>(count)));
}

// Raises the return code to `code` and returns 1: the phase result that ends the run.
int32_t txm_fail(int32_t code);

// Opens a utility file of the procedure (the raw data, the nonparametric store) into *file;
// false after message 170 when the host cannot make one.
bool txm_open_utility_file(HostUfile** file);

// Length of a blank-padded field without its trailing blanks: the counted insert of a message.
int32_t txm_field_len(const char* field, int32_t width);

// The whole member name of `data_set`, blank padded into member[kDsMemberNameWidth]: attribute 14,
// or its first 8 characters (attribute 12) when the host does not give the whole name.
void txm_member_name(HostDataSet* data_set, char* member);

