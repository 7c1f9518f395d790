// The names of the temporary files this run has made and not yet removed or put in place, kept
// where a signal handler can reach them: a run ended by a signal removes them all on its way
// out (remove_registered_files), with no call a handler may not make.
//
// Each name sits in a slot of a fixed table, whose state tells the handler what it may do:
//   free -> filling (the name is being made, by create_registered) -> held (the handler
//   removes it) -> free (forget: removed or renamed), or held -> kept (claim: a placement has
//   decided to rename it; the handler leaves it, for the next run to complete the placement
//   from its record, zol/placement.h) -> free.
// The handler takes a held slot by moving it to removing, so no slot is reused while it
// removes that name. A name asked for once the handler has begun is refused; a slot still
// filling when the handler looks at it is waited for (the thread that fills it has SIGINT and
// SIGTERM blocked meanwhile, so the handler never waits on its own thread).
//
// A run makes a few temporary files at a time (two per output data set while it is placed,
// one per output data set being written, a record); when every slot is taken, a file is made
// without one, and a run killed then leaves it for the next run to remove (zol/placement.h).
#pragma once

#include <string>

namespace zol {

inline constexpr int kUnregistered = -1;  // the slot of a name not in the registry

// mkostemp on `path_template` (its XXXXXX replaced) with `flags`, the name registered: the
// descriptor, or -1 with errno set (EINTR when the run is being ended). *slot is the name's
// slot, or kUnregistered when none was free.
int create_registered(std::string& path_template, int flags, int* slot);

// The name of `slot` is removed or renamed: the handler forgets it. kUnregistered does nothing.
void forget(int slot);

// A placement will rename the file of `slot`: the handler must leave it. False when the run
// is being ended and the handler has taken it (the placement must then not go on).
// kUnregistered claims nothing and is true.
bool claim(int slot);

// Removes every held name and refuses new ones from then on. Only calls that a signal handler
// may make.
void remove_registered_files();

}  // namespace zol
