// The loader's checks of the image information, on fake images, and the real module's image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/test_host.h"
#include "zol/loader.h"

namespace {

// The body is empty: only its address matters, and the good cases check that found->main equals
// it.
void fake_main() {}

ModuleDescriptor descriptor_named(const char* name, ModuleMainRoutine main) {
    // Every field except the name is the same for all descriptors. strncpy zero-pads the rest of
    // the name array.
    ModuleDescriptor d{0, 0xffff, 0x400, 0x400, {}, main, 3, 0x25d3, 0x119193, 0xf};
    std::strncpy(d.name, name, sizeof d.name);
    return d;
}

// This image information passes check_image: the marker bytes, the magic word, the eight field set
// to 8, and a list whose first entry is the descriptor. The array is zero-initialized, so the
// remaining 19 slots are null and end the list.
struct FakeImage {
    ModuleDescriptor descriptor = descriptor_named("zoltaxom", &fake_main);
    ImageInformation image{};
    const ModuleDescriptor* list[20] = {};
    FakeImage() {
        std::memcpy(image.text.marker, kImageMarker, sizeof kImageMarker);
        image.text.magic = kImageMagic;
        image.text.eight = 8;
        list[0] = &descriptor;
        image.descriptors = list;
    }
};

TEST(Loader, ChecksOfTheImageInformation) {
    struct Case {
        const char* what;
        std::function<void(FakeImage&)> damage;
        const char* problem;  // "" when the image is good
    };
    ModuleDescriptor other = descriptor_named("zolother", &fake_main);
    // "no end" fills all 20 slots, so no null pointer ends the list. "longer name" shows the whole
    // name must match. "second entry" shows the search goes on past a descriptor with another
    // name.
    const Case cases[] = {
        {"good", [](FakeImage&) {}, ""},
        {"marker", [](FakeImage& f) { f.image.text.marker[3] = 'X'; }, "does not begin with the marker"},
        {"marker end", [](FakeImage& f) { f.image.text.marker[22] = '!'; }, "does not begin with the marker"},
        {"magic", [](FakeImage& f) { f.image.text.magic = 0xb0bdebee; }, "wrong marker word"},
        {"no list", [](FakeImage& f) { f.image.descriptors = nullptr; }, "no module descriptor list"},
        {"no end", [](FakeImage& f) { for (auto& d : f.list) d = &f.descriptor; }, "does not end with a null pointer"},
        {"other name", [&](FakeImage& f) { f.list[0] = &other; }, "no descriptor named zoltaxom"},
        {"longer name", [](FakeImage& f) { std::strcpy(f.descriptor.name, "zoltaxomx"); }, "no descriptor named zoltaxom"},
        {"second entry", [&](FakeImage& f) { f.list[1] = f.list[0]; f.list[0] = &other; }, ""},
        {"no main", [](FakeImage& f) { f.descriptor.main = nullptr; }, "has no main routine"},
    };
    // Each case gets a fresh FakeImage, because the damage changes it in place. Whenever a problem
    // is reported, found must stay null.
    for (const Case& c : cases) {
        FakeImage fake;
        c.damage(fake);
        const ModuleDescriptor* found = nullptr;
        std::string problem = zol::check_image(&fake.image, &found);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.what;
            ASSERT_NE(found, nullptr) << c.what;
            EXPECT_EQ(found->main, &fake_main) << c.what;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
            EXPECT_EQ(found, nullptr) << c.what;
        }
    }
    const ModuleDescriptor* found = nullptr;
    EXPECT_NE(zol::check_image(nullptr, &found), "");
}

TEST(Loader, TheLinkedModulePassesTheChecks) {
    zol::test::TestHost t;
    zol::Module module;
    // The module is given the vov_main linked into the test rather than a loaded library. It must
    // start and expose a main routine.
    module.use_entry(&vov_main);
    EXPECT_EQ(module.start(t.context()), "");
    EXPECT_TRUE(module.started());
    EXPECT_NE(module.main_routine(), nullptr);
}

TEST(Loader, MissingLibraryOrEntryIsReportedWithThePath) {
    zol::Module module;
    // Both failures name what was asked for: a path that cannot be loaded, and a library that
    // loads but has no vov_main. After these failed loads, start reports that no module is loaded.
    std::string problem = module.load("/nonexistent/libzoltaxom.so");
    EXPECT_NE(problem.find("/nonexistent/libzoltaxom.so cannot be loaded"), std::string::npos) << problem;
    problem = module.load("libm.so.6");  // a library without vov_main
    EXPECT_NE(problem.find("has no entry vov_main"), std::string::npos) << problem;
    zol::test::TestHost t;
    EXPECT_EQ(module.start(t.context()), "No procedure module is loaded.");
}

TEST(Loader, TheBuiltSharedModuleLoadsAndStarts) {
    zol::test::TestHost t;
    zol::Module module;
    // ZOL_BINARY_DIR is a compile-time path to the built library. Its image must report level
    // "001".
    ASSERT_EQ(module.load(ZOL_BINARY_DIR "/libzoltaxom.so"), "");
    EXPECT_EQ(module.start(t.context()), "");
    ASSERT_NE(module.image(), nullptr);
    EXPECT_STREQ(module.image()->level, "001");
}

}  // namespace
