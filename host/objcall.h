// Numbered-method dispatch on host objects. Every table, note, title and group of the
// procedure's printed output is driven through these two calls: `host_obj_call` finds a
// method by id in the object's class or one of its parents, `host_obj_end` runs the direct
// end routine of a group or text-block object.
#pragma once

#include "host/zol_abi.h"

// Sends method `method_id` with `count` attributes to `object`, looking it up from `cls`
// (or from the object's own class when `cls` is null) through the parent classes. Returns
// the method's result, or kObjNoMethod when no class holds the method.
int32_t host_obj_call(void* object, ObjClass* cls, uint32_t method_id, int32_t count, ObjAttr* attrs);

// Closes a group or text-block object through its class's direct end routine, called with
// (object, the class's end data word, 4, 0, 0). Returns its result, or kObjNoMethod when the
// class has no end routine.
int32_t host_obj_end(void* object);
