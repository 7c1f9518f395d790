// Data-set records shared by the module and the host: data set handles, readers, binding
// sets, output definitions, the variable descriptor, ordered sets, utility files and the
// statement tokens. Included by host/zol_abi.h; include that header instead.
#pragma once

#include <cstdint>

extern "C" {

struct HostDataSet;    // a data set handle (also the writer of an output data set)
struct HostReader;     // the read request's reader
struct HostBindSet;    // a binding set
struct HostDef;        // an output data set definition
struct HostVarDesc;    // the 156-byte variable descriptor
struct HostSet;        // an ordered set of nodes keyed by bytes
struct HostUfile;      // a utility (scratch) file
struct HostStatement;  // a statement of the program
struct HostIoRequest;  // the request of a fast read or of a row routine

// A token of a statement: next token, its length and its text.
struct HostToken {
    HostToken* next;
    uint16_t length;
    const char* text;
};

}  // extern "C"
