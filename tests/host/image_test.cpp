// The module image as the host sees it: the entry, the image information and the module
// descriptor (byte layout of their texts included), and the math-error hooks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_host.h"
#include "driver/main.h"
#include "host/image.h"
#include "zol/loader.h"

namespace test_host {
namespace {

struct Image : testing::Test {
    FakeHost host;
    uint32_t start_word = 0x51a27;
    HostStartRecord start{&start_word};
    HostRuntime runtime{};
    void SetUp() override {
        host.context.start_record = &start;
        host.context.runtime = &runtime;
    }
};

TEST_F(Image, EntryStoresTheContextAndReturnsTheSameRecordEachCall) {
    host_start_word = 0;
    const ImageInformation* first = vov_main(&host.context, 0xabcd1234u);
    EXPECT_EQ(first, &image_information);
    EXPECT_EQ(host_context, &host.context);
    EXPECT_EQ(module_handle, 0xabcd1234u);
    EXPECT_EQ(host_runtime, &runtime);
    EXPECT_EQ(host_start_word, 0x51a27u);

    // A later call overwrites the globals and answers with the same record.
    start_word = 99;
    EXPECT_EQ(vov_main(&host.context, 7), first);
    EXPECT_EQ(module_handle, 7u);
    EXPECT_EQ(host_start_word, 99u);
}

TEST_F(Image, HostWithoutStartRecordLeavesTheStartWord) {
    host.context.start_record = nullptr;
    host_start_word = 0;
    vov_main(&host.context, 1);
    EXPECT_EQ(host_start_word, 0u);
    EXPECT_EQ(host_runtime, &runtime);
}

TEST_F(Image, ImageInformationLayout) {
    const ImageInformation* info = vov_main(&host.context, 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(info);
    EXPECT_EQ(std::memcmp(bytes, "ZOL_Image_Information=\0\0", 24), 0);
    uint32_t word;
    std::memcpy(&word, bytes + 24, 4);
    EXPECT_EQ(word, 0xb0bdebedu);
    std::memcpy(&word, bytes + 28, 4);
    EXPECT_EQ(word, 8u);
    // Version, release and build date are NUL-padded texts in their fields.
    EXPECT_GT(std::strlen(info->text.version), 0u);
    EXPECT_LT(strnlen(info->text.version, 6), 6u);
    EXPECT_GT(std::strlen(info->text.release), 0u);
    EXPECT_LT(strnlen(info->text.release, 20), 20u);
    EXPECT_GT(std::strlen(info->text.build_date), 0u);
    EXPECT_LT(strnlen(info->text.build_date, 26), 26u);
    EXPECT_EQ(std::memcmp(info->level, "001", 4), 0);
    ASSERT_NE(info->notice, nullptr);
    EXPECT_GT(std::strlen(info->notice), 0u);

    // Exactly one descriptor, then a null pointer.
    ASSERT_NE(info->descriptors, nullptr);
    EXPECT_EQ(info->descriptors[0], &module_descriptor);
    EXPECT_EQ(info->descriptors[1], nullptr);
}

// The descriptor as the host reads it: zol's loader takes it from the list the entry answers
// with, and the words around the main routine's address are read by their byte positions
// (little-endian; the address is native, so the four words after it follow at 24 + 8).
void expect_descriptor_bytes(const ModuleDescriptor* d) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(d);
    static const unsigned char kHead[24] = {0x00, 0x00, 0xff, 0xff, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                                            'z',  'o',  'l',  't',  'a',  'x',  'o',  'm',  0,    0,    0,    0};
    EXPECT_EQ(std::memcmp(bytes, kHead, sizeof kHead), 0);
    uint32_t words[4];
    std::memcpy(words, bytes + 24 + sizeof(void*), sizeof words);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[1], 0x25d3u);
    EXPECT_EQ(words[2], 0x119193u);
    EXPECT_EQ(words[3], 0xfu);
}

TEST_F(Image, TheHostsLoaderFindsTheDescriptorAndItsMainRoutine) {
    // The entry linked into this program: its descriptor leads to this program's txm_main.
    zol::Module linked;
    linked.use_entry(&vov_main);
    ASSERT_EQ(linked.start(&host.context), "");
    EXPECT_EQ(linked.main_routine(), &txm_main);
    expect_descriptor_bytes(linked.image()->descriptors[0]);

    // The built module, opened as the runner opens it: its main routine lies in the module.
    zol::Module shared;
    ASSERT_EQ(shared.load(ZOL_BINARY_DIR "/libzoltaxom.so"), "");
    ASSERT_EQ(shared.start(&host.context), "");
    ASSERT_NE(shared.main_routine(), nullptr);
    Dl_info where{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(shared.main_routine()), &where), 0);
    EXPECT_NE(std::string(where.dli_fname).find("libzoltaxom.so"), std::string::npos) << where.dli_fname;
    EXPECT_NE(shared.main_routine(), &txm_main);
    expect_descriptor_bytes(shared.image()->descriptors[0]);
}

MathErrorRecord* seen_record = nullptr;
int32_t host_handler(MathErrorRecord* record) {
    seen_record = record;
    return 5;
}

TEST_F(Image, MathErrorHooks) {
    EXPECT_EQ(math_error_hooks.version, 3u);
    MathErrorRecord record{1, "POW", -2.0, 0.5, 1.797693e308};
    EXPECT_EQ(math_error_hooks.single_hook(&record), 1);
    EXPECT_EQ(math_error_hooks.long_hook(&record), 1);
    EXPECT_EQ(host.used_count(), 0);

    // The double-precision hook is the bridge to table 1, slot 2.
    EXPECT_EQ(math_error_hooks.double_hook, &host_math_error);
    host.set(1, 2, &host_handler);
    EXPECT_EQ(math_error_hooks.double_hook(&record), 5);
    EXPECT_EQ(seen_record, &record);
    EXPECT_EQ(host.used_count(), 1);
    EXPECT_EQ(host.used[1], 1);
}

// The built module exports exactly one symbol, the entry.
TEST_F(Image, SharedModuleExportsOnlyTheEntry) {
    ASSERT_EQ(access(ZOL_BINARY_DIR "/libzoltaxom.so", R_OK), 0) << "the module is not built";
    FILE* pipe = popen("nm -D --defined-only " ZOL_BINARY_DIR "/libzoltaxom.so 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) symbols += line;
    if (pclose(pipe) != 0) GTEST_SKIP() << "nm is not available";
    ASSERT_EQ(std::count(symbols.begin(), symbols.end(), '\n'), 1) << symbols;
    EXPECT_NE(symbols.find(" T vov_main\n"), std::string::npos) << symbols;
}

// The built module, loaded the way the host loads it.
TEST_F(Image, SharedModuleAnswersThroughItsEntry) {
    void* module = dlopen(ZOL_BINARY_DIR "/libzoltaxom.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<VovMainRoutine>(dlsym(module, "vov_main"));
    ASSERT_NE(entry, nullptr);
    const ImageInformation* info = entry(&host.context, 3);
    EXPECT_EQ(std::memcmp(info->text.marker, kImageMarker, sizeof kImageMarker), 0);
    EXPECT_EQ(entry(&host.context, 4), info);
    ASSERT_NE(info->descriptors[0], nullptr);
    EXPECT_EQ(std::string(info->descriptors[0]->name), "zoltaxom");
    EXPECT_NE(info->descriptors[0]->main, nullptr);
    EXPECT_EQ(info->descriptors[1], nullptr);
    dlclose(module);
}

}  // namespace
}  // namespace test_host
