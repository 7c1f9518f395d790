// Method dispatch on host objects: lookup through bucket chains and parent classes, the
// not-found status, and the direct end routine of group objects.
#include <gtest/gtest.h>

#include "host/objcall.h"

namespace {

// What the last method routine call received.
struct Received {
    int calls = 0;
    void* object = nullptr;
    void* value = nullptr;
    void* data = nullptr;
    int32_t count = 0;
    ObjAttr* attrs = nullptr;
};
Received received;

int32_t method_a(void* object, void* value, void* data, int32_t count, ObjAttr* attrs) {
    received = {received.calls + 1, object, value, data, count, attrs};
    return 0x0a;
}
int32_t method_b(void* object, void* value, void* data, int32_t count, ObjAttr* attrs) {
    received = {received.calls + 1, object, value, data, count, attrs};
    return 0x0b;
}

struct EndCall {
    int calls = 0;
    void* object = nullptr;
    void* data = nullptr;
    int32_t code = 0, a4 = -1;
    void* a5 = &received;
};
EndCall end_call;

int32_t end_routine(void* object, void* data, int32_t code, int32_t a4, void* a5) {
    end_call = {end_call.calls + 1, object, data, code, a4, a5};
    return 77;
}

int tag[8];  // distinct addresses for node values and data words

// A root class holding methods 147 and 151 in one bucket (mask 3: both land in bucket 3, so
// the chain is walked) and 338; a child class holding its own 338 and 422; an object of the
// child class.
struct Classes : testing::Test {
    ObjMethod root_147{&method_a, &tag[0]};
    ObjMethod root_151{&method_b, &tag[1]};
    ObjMethod root_338{&method_a, &tag[2]};
    ObjMethod child_338{&method_b, &tag[3]};
    ObjMethod child_422{&method_a, &tag[4]};

    ObjBucketNode n147{nullptr, &tag[5], &root_147, 147};
    ObjBucketNode n151{&n147, &tag[6], &root_151, 151};
    ObjBucketNode n338{nullptr, &tag[7], &root_338, 338};
    ObjBucketNode* root_buckets[4] = {nullptr, nullptr, &n338, &n151};

    ObjBucketNode c338{nullptr, &tag[0], &child_338, 338};
    ObjBucketNode c422{&c338, &tag[1], &child_422, 422};
    ObjBucketNode* child_buckets[4] = {nullptr, nullptr, &c422, nullptr};

    ObjEndMethod end{&end_routine};
    ObjClass root{nullptr, root_buckets, nullptr, nullptr, 3};
    ObjClass child{&root, child_buckets, &end, &tag[2], 3};
    HostObject object{&child};
    ObjAttr attrs[2]{};

    void SetUp() override {
        received = {};
        end_call = {};
    }
};

TEST_F(Classes, MethodOfParentReceivesTheChildObject) {
    EXPECT_EQ(host_obj_call(&object, nullptr, 147, 2, attrs), 0x0a);
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.object, &object);
    EXPECT_EQ(received.value, &tag[5]);  // the node's value
    EXPECT_EQ(received.data, &tag[0]);   // the method record's data word
    EXPECT_EQ(received.count, 2);
    EXPECT_EQ(received.attrs, attrs);

    // Second in its bucket chain.
    EXPECT_EQ(host_obj_call(&object, nullptr, 151, 0, nullptr), 0x0b);
    EXPECT_EQ(received.value, &tag[6]);
    EXPECT_EQ(received.data, &tag[1]);
}

TEST_F(Classes, OwnClassComesBeforeItsParent) {
    EXPECT_EQ(host_obj_call(&object, nullptr, 338, 1, attrs), 0x0b);
    EXPECT_EQ(received.value, &tag[0]);
    EXPECT_EQ(received.data, &tag[3]);
}

TEST_F(Classes, GivenClassIsWhereTheLookupStarts) {
    // From the root, the child's 338 and 422 are out of reach.
    EXPECT_EQ(host_obj_call(&object, &root, 338, 1, attrs), 0x0a);
    EXPECT_EQ(received.object, &object);
    EXPECT_EQ(received.data, &tag[2]);
    received = {};
    EXPECT_EQ(host_obj_call(&object, &root, 422, 0, nullptr), kObjNoMethod);
    EXPECT_EQ(received.calls, 0);
}

TEST_F(Classes, UnknownMethodReturnsNotFoundAndCallsNothing) {
    // 143 and 146 share buckets with methods of both classes; 0 lands in empty buckets.
    for (uint32_t id : {143u, 146u, 0u, 0xffffffffu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(host_obj_call(&object, nullptr, id, 0, nullptr), static_cast<int32_t>(0x80008001u));
    }
    EXPECT_EQ(received.calls, 0);
}

TEST_F(Classes, EndRoutineGetsObjectDataWordAndCode4) {
    EXPECT_EQ(host_obj_end(&object), 77);
    EXPECT_EQ(end_call.calls, 1);
    EXPECT_EQ(end_call.object, &object);
    EXPECT_EQ(end_call.data, &tag[2]);
    EXPECT_EQ(end_call.code, 4);
    EXPECT_EQ(end_call.a4, 0);
    EXPECT_EQ(end_call.a5, nullptr);
}

TEST_F(Classes, ObjectWithoutEndRoutineIsNotCalled) {
    HostObject plain{&root};
    EXPECT_EQ(host_obj_end(&plain), kObjNoMethod);
    EXPECT_EQ(end_call.calls, 0);
}

}  // namespace
