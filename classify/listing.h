// The classification listing: the heading of a pass's table group, the method notes and the
// Posteriors table of the posterior listing. The per-observation pass begins the listing with
// txm_posterior_listing(d, code, 1) before its first listed line and adds one row (method 329
// on ProcState::table_object) per listed observation; txm_classify_end closes it.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// The two heading lines of a pass's table group; kind 'R' for the posterior listing and the
// posterior-error tables, 'S' for the summary tables. Returns the first line's handle.
TextHandle txm_classify_heading(HostDataSet* data_set, char pass_code, char kind);

// The method notes and, with flag 1, the heading and the Posteriors table (its object kept in
// ProcState::table_object, its template handle in ProcState::template_handle and returned).
TextHandle txm_posterior_listing(HostDataSet* data_set, char pass_code, int32_t flag);
