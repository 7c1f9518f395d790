// Attribute arrays of host object methods (see attr_list.h).
#include "host/attr_list.h"

#include <cstring>

#include "host/bridges.h"
#include "host/objcall.h"

// Takes slot count_ while below kCapacity; once 48 are used, every further call reuses and
// overwrites slot 47 and count_ stays 48. The slot is reset to a zeroed ObjAttr first, so no field
// of an earlier attribute survives.
ObjAttr& AttrList::next(uint16_t id, uint16_t type) {
    // Every builder sends a known, fixed number of attributes below the capacity.
    ObjAttr& a = attrs_[count_ < kCapacity ? count_++ : kCapacity - 1];
    a = ObjAttr{};
    a.id = id;
    a.type = type;
    return a;
}

AttrList& AttrList::num(uint16_t id, int32_t value) {
    next(id, kAttrInt).value.i = value;
    return *this;
}

AttrList& AttrList::chr(uint16_t id, int32_t character) {
    next(id, kAttrChar).value.i = character;
    return *this;
}

AttrList& AttrList::int13(uint16_t id, int32_t value) {
    next(id, kAttrInt13).ext.i13 = value;
    return *this;
}

AttrList& AttrList::text(uint16_t id, const char* text, int32_t length) {
    ObjAttr& a = next(id, kAttrText);
    // A negative length measures `text` with strlen, so it must then be NUL-terminated. Only the
    // pointer is stored, so the text must outlive send.
    a.text_len = static_cast<uint16_t>(length < 0 ? std::strlen(text) : static_cast<size_t>(length));
    a.ext.text = text;
    return *this;
}

AttrList& AttrList::handle(uint16_t id, TextHandle text) {
    next(id, kAttrHandle).value.p = text;
    return *this;
}

AttrList& AttrList::lit(uint16_t id, const char* text, int32_t length) {
    return handle(id, host_text_lit(text, length));
}

AttrList& AttrList::msg(uint16_t id, int32_t number) { return handle(id, host_text_msg(0, number)); }

AttrList& AttrList::object(uint16_t id, void* object) {
    next(id, kAttrObject).value.p = object;
    return *this;
}

AttrList& AttrList::pointer(uint16_t id, uint16_t type, const void* address) {
    next(id, type).value.p = const_cast<void*>(address);
    return *this;
}

// Adds an attribute whose id, type and value are all zero.
AttrList& AttrList::unfilled() {
    next(0, 0);
    return *this;
}

// Each dyn_* call adds two attributes: the name literal under kAttrPropertyName, then the value
// under kAttrPropertyValue.
AttrList& AttrList::dyn_handle(const char* name, TextHandle value) {
    lit(kAttrPropertyName, name);
    return handle(kAttrPropertyValue, value);
}

AttrList& AttrList::dyn_num(const char* name, int32_t value) {
    lit(kAttrPropertyName, name);
    return num(kAttrPropertyValue, value);
}

AttrList& AttrList::dyn_chr(const char* name, int32_t character) {
    lit(kAttrPropertyName, name);
    return chr(kAttrPropertyValue, character);
}

AttrList& AttrList::dyn_int13(const char* name, int32_t value) {
    lit(kAttrPropertyName, name);
    return int13(kAttrPropertyValue, value);
}

AttrList& AttrList::append(const AttrList& other) {
    // next resets the slot and sets id and type, then the whole attribute of `other` is copied
    // over it. Past capacity the copies land on the last slot.
    for (int32_t i = 0; i < other.count_; ++i) next(other.attrs_[i].id, other.attrs_[i].type) = other.attrs_[i];
    return *this;
}

int32_t AttrList::send(void* object, uint32_t method) {
    // An empty list passes a null array with a count of 0; the host's result is returned
    // unchanged.
    return host_obj_call(object, nullptr, method, count_, count_ > 0 ? attrs_ : nullptr);
}
