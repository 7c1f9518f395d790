// Numbered-method dispatch on host objects: a bucket lookup per class, walking up to the
// root class. Each table builder sends a few methods per column and row, so the lookup is
// a short chain walk and nothing is cached.
#include "host/objcall.h"

namespace {

// The bucket node of `method_id` in `cls` itself, or null.
const ObjBucketNode* find_method(const ObjClass* cls, uint32_t method_id) {
    if (cls->buckets == nullptr) return nullptr;
    for (const ObjBucketNode* node = cls->buckets[method_id & cls->bucket_mask]; node != nullptr;
         node = node->next) {
        if (node->id == method_id) return node;
    }
    return nullptr;
}

}  // namespace

int32_t host_obj_call(void* object, ObjClass* cls, uint32_t method_id, int32_t count, ObjAttr* attrs) {
    if (cls == nullptr) cls = static_cast<HostObject*>(object)->cls;
    for (; cls != nullptr; cls = cls->parent) {
        const ObjBucketNode* node = find_method(cls, method_id);
        if (node != nullptr) return node->method->routine(object, node->value, node->method->data, count, attrs);
    }
    return kObjNoMethod;
}

int32_t host_obj_end(void* object) {
    const ObjClass* cls = static_cast<HostObject*>(object)->cls;
    if (cls->end_method == nullptr || cls->end_method->routine == nullptr) return kObjNoMethod;
    return cls->end_method->routine(object, cls->end_data, 4, 0, nullptr);
}
