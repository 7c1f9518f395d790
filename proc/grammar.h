// The procedure's two statement grammars and the bit map of the option bytes they fill.
//
// txm_grammar_taxomap and txm_grammar_vicinous build the StatementGrammar that the host's
// parser reads (format 19, host/abi_parse.h): the keyword tables and the parse tables that
// say which statements and options each procedure name accepts and where their values go.
// The statement phases after the parse read the option bytes of the ParsedStatement through
// the OptionBit constants below, and its values through StatementValues.
//
// Choices the grammars make (they are data of the tables in proc/grammar.cpp):
// - Aliases: CAN = CANONICAL; MAHALANOBIS and MAH = DISTANCE; S = SIMPLE; SING = SINGULAR=;
//   PREFIX = CANPREFIX=; UNI, NOR, EPA, BIW, TRI = the KERNEL= values UNIFORM, NORMAL,
//   EPANECHNIKOV, BIWEIGHT, TRIWEIGHT; FAPPROX, APPROX and F are the same MSTAT= value;
//   statements CLASSES = CLASS, VARIABLES = VAR, TESTCLASSES = TESTCLASS, PRIOR = PRIORS;
//   PROP = PROPORTIONAL; _CHAR_ = _CHARACTER_ and CHAR = CHARACTER in variable lists.
// - FORMULA (TAXOMAP) sets opt_plain_notes: the formula notes of the tables are written
//   without the monospace style region. Under VICINOUS that bit is the IDENTITY option.
// - PRIORS is accepted under VICINOUS as under TAXOMAP (EQUAL, PROPORTIONAL or pairs): the
//   nearest-neighbour posteriors use the priors like every other method.
// - VICINOUS has the keyword TEST in its table but no option or statement uses it.
// - Variable lists: names, _ALL_, _NUMERIC_, _CHARACTER_ (_CHAR_), numbered ranges x1-x4,
//   ranges in data set order a--b, and typed ranges a-NUMERIC-b, a-CHARACTER-b (a-CHAR-b).
//   BY lists also take DESCENDING (before a variable) and NOTSORTED. CLASS, WEIGHT, FREQ,
//   TESTCLASS and TESTFREQ take one variable.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// One bit of the option bytes of the ParsedStatement.
struct OptionBit {
    uint8_t byte;  // option byte, 0 to 5
    uint8_t bit;   // its mask
};

inline bool option_bit_set(const ParsedStatement* statement, OptionBit option) {
    return (statement->options[option.byte] & option.bit) != 0;
}

// Byte 0
inline constexpr OptionBit kOptTsscp{0, 0x40};
inline constexpr OptionBit kOptWsscp{0, 0x20};
inline constexpr OptionBit kOptPsscp{0, 0x10};
inline constexpr OptionBit kOptBsscp{0, 0x08};
inline constexpr OptionBit kOptTcov{0, 0x04};
inline constexpr OptionBit kOptWcov{0, 0x02};
inline constexpr OptionBit kOptPcov{0, 0x01};
// Byte 1
inline constexpr OptionBit kOptBcov{1, 0x80};
inline constexpr OptionBit kOptTcorr{1, 0x40};
inline constexpr OptionBit kOptWcorr{1, 0x20};
inline constexpr OptionBit kOptPcorr{1, 0x10};
inline constexpr OptionBit kOptBcorr{1, 0x08};
inline constexpr OptionBit kOptSimple{1, 0x04};
inline constexpr OptionBit kOptAnova{1, 0x02};
inline constexpr OptionBit kOptManova{1, 0x01};
// Byte 2
inline constexpr OptionBit kOptStdmean{2, 0x80};
inline constexpr OptionBit kOptAll{2, 0x40};
inline constexpr OptionBit kOptShort{2, 0x20};
inline constexpr OptionBit kOptNoprint{2, 0x10};
inline constexpr OptionBit kOptList{2, 0x08};
inline constexpr OptionBit kOptListerr{2, 0x04};
inline constexpr OptionBit kOptTestlist{2, 0x02};
inline constexpr OptionBit kOptTestlisterr{2, 0x01};
// Byte 3
inline constexpr OptionBit kOptCrossvalidate{3, 0x80};
inline constexpr OptionBit kOptCrosslist{3, 0x40};
inline constexpr OptionBit kOptCrosslisterr{3, 0x20};
inline constexpr OptionBit kOptPosterr{3, 0x10};
inline constexpr OptionBit kOptCanonical{3, 0x08};
inline constexpr OptionBit kOptNoclassify{3, 0x04};
inline constexpr OptionBit kOptPriorsEqual{3, 0x02};
inline constexpr OptionBit kOptPriorsProp{3, 0x01};
// Byte 4
inline constexpr OptionBit kOptDistance{4, 0x80};
inline constexpr OptionBit kOptNosummary{4, 0x40};
inline constexpr OptionBit kOptPlainNotes{4, 0x20};  // TAXOMAP: FORMULA
inline constexpr OptionBit kOptIdentity{4, 0x20};    // VICINOUS: IDENTITY
inline constexpr OptionBit kOptKernelUniform{4, 0x10};
inline constexpr OptionBit kOptKernelNormal{4, 0x08};
inline constexpr OptionBit kOptKernelEpanechnikov{4, 0x04};
inline constexpr OptionBit kOptKernelBiweight{4, 0x02};
inline constexpr OptionBit kOptKernelTriweight{4, 0x01};
// Byte 5
inline constexpr OptionBit kOptMstatExact{5, 0x80};

// Sizes of the two keyword tables.
inline constexpr int32_t kTaxomapKeywordCount = 132;
inline constexpr int32_t kTaxomapKeywordBytes = 915;
inline constexpr int32_t kVicinousKeywordCount = 59;
inline constexpr int32_t kVicinousKeywordBytes = 416;

// The completed grammar record from the instance allocator, or null after host_step_rc(1016)
// when it could not be allocated.
StatementGrammar* txm_grammar_taxomap();
StatementGrammar* txm_grammar_vicinous();
