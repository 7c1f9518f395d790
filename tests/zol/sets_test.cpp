// Ordered sets through the module's bridges: keys at an offset compared as unsigned bytes,
// the node already holding a key returned instead of the candidate, the list in key order,
// and class levels ordered by their formatted values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/bridges_data.h"
#include "support/test_host.h"
#include "zol/formats.h"
#include "zol/sets.h"

namespace zol::test {
namespace {

// A node as the module lays out a level node: three host words, a name, then the key.
struct Node {
    Node* next;
    int32_t host_a;
    int32_t host_b;
    char name[32];
    char key[12];
};
constexpr int32_t kKeyOffset = offsetof(Node, key);

std::vector<std::string> keys_in_list(HostSet* set, int32_t length) {
    std::vector<std::string> keys;
    for (Node* n = reinterpret_cast<Node*>(set); n != nullptr; n = n->next) keys.emplace_back(n->key, length);
    return keys;
}

class SetsTest : public ::testing::Test {
protected:
    SetsTest() { t_.load_module(); }
    TestHost t_;
};

TEST_F(SetsTest, KeysOrderAsUnsignedBytes) {
    std::vector<Node> nodes(6);
    const char* keys[] = {"b", "a", "\xe9", "B", "a", "\x01"};
    HostSet* set = nullptr;
    t_.run([&] {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].key[0] = keys[i][0];
            std::memcpy(nodes[i].name, "untouched", 9);
            void* got = host_set_insert(&set, &nodes[i], 1, kKeyOffset);
            EXPECT_EQ(got, i == 4 ? static_cast<void*>(&nodes[1]) : static_cast<void*>(&nodes[i])) << i;
        }
        host_set_to_list(&set);
        EXPECT_EQ(keys_in_list(set, 1), (std::vector<std::string>{"\x01", "B", "a", "b", "\xe9"}));
        EXPECT_EQ(std::string(nodes[0].name, 9), "untouched");
        EXPECT_EQ(t_.host().find<OrderedSets>()->live_sets(), 0u);
    });
}

TEST_F(SetsTest, EmptySetGivesAnEmptyList) {
    HostSet* set = nullptr;
    t_.run([&] { host_set_to_list(&set); });
    EXPECT_EQ(set, nullptr);
}

TEST_F(SetsTest, SetsNotTurnedIntoListsAreFreedAtTheEndOfTheStep) {
    Node node{};
    HostSet* set = nullptr;
    t_.run([&] {
        host_set_insert(&set, &node, 12, kKeyOffset);
        EXPECT_EQ(t_.host().find<OrderedSets>()->live_sets(), 1u);
    });
    EXPECT_EQ(t_.host().find<OrderedSets>()->live_sets(), 0u);
}

TEST_F(SetsTest, ClassLevelsInTheOrderOfTheirFormattedValues) {
    const double values[] = {10, -1, 2, 2, 9.5, missing_value('.')};
    std::vector<Node> nodes(std::size(values));
    HostSet* set = nullptr;
    t_.run([&] {
        for (size_t i = 0; i < nodes.size(); ++i) {
            format_class_value(values[i], Format{}, 12, nodes[i].key, 12);
            host_set_insert(&set, &nodes[i], 12, kKeyOffset);
        }
        host_set_to_list(&set);
    });
    std::vector<std::string> levels;
    for (const std::string& k : keys_in_list(set, 12)) levels.push_back(k.substr(k.find_first_not_of(' ')));
    EXPECT_EQ(levels, (std::vector<std::string>{".", "2", "-1", "10", "9.5"}));
}

}  // namespace
}  // namespace zol::test
