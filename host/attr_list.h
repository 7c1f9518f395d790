// Attribute arrays of the numbered methods of host objects (host_obj_call), and the column
// kinds that the table builders of the statistics and the multivariate tests send. A builder
// fills an AttrList on its own stack and sends it:
//     AttrList a;
//     a.text(kAttrClass, "vrn").text(kAttrKind, "data").object(kAttrCreated).num(kAttrTitleMode, -1);
//     a.send(output_object, kObjCreate);      // a[2].value.p: the table the host made
// Nothing here allocates: the array is a fixed array, texts are host text handles.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"  // with the method and attribute ids of host/object_ids.h

// Column kinds of method 338 (attribute 103).
inline constexpr int32_t kCellInteger = 4;
inline constexpr int32_t kCellDouble = 5;
inline constexpr int32_t kCellChars = 6;
inline constexpr int32_t kCellHandle = 66;

// An attribute array for one method call, with room for the largest the tables send.
class AttrList {
public:
    static constexpr int32_t kCapacity = 48;

    AttrList& num(uint16_t id, int32_t value);                 // type 3
    AttrList& chr(uint16_t id, int32_t character);             // type 1
    AttrList& int13(uint16_t id, int32_t value);               // type 13
    AttrList& text(uint16_t id, const char* text, int32_t length = -1);  // type 20 (-1: NUL-ended)
    AttrList& handle(uint16_t id, TextHandle text);            // type 66
    AttrList& lit(uint16_t id, const char* text, int32_t length = -1);  // type 66, a literal
    AttrList& msg(uint16_t id, int32_t number);                // type 66, text of the procedure's catalogue
    AttrList& object(uint16_t id, void* object = nullptr);     // type 12 (an out slot when null)
    AttrList& pointer(uint16_t id, uint16_t type, const void* address);  // types 6, 7, 9, 11, 17
    AttrList& unfilled();                                      // the unfilled first slot of method 439
    // A dynamic variable of a template or column: 311 its name, 287 its value.
    AttrList& dyn_handle(const char* name, TextHandle value);
    AttrList& dyn_num(const char* name, int32_t value);
    AttrList& dyn_chr(const char* name, int32_t character);
    AttrList& dyn_int13(const char* name, int32_t value);
    // The attributes of `other`, in their order, after these.
    AttrList& append(const AttrList& other);

    ObjAttr& operator[](int32_t i) { return attrs_[i]; }
    const ObjAttr& operator[](int32_t i) const { return attrs_[i]; }
    int32_t count() const { return count_; }
    // host_obj_call on `object` with these attributes.
    int32_t send(void* object, uint32_t method);

private:
    ObjAttr& next(uint16_t id, uint16_t type);

    ObjAttr attrs_[kCapacity] = {};
    int32_t count_ = 0;
};
