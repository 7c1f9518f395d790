// Text handles (table 320): literals, catalogue texts with and without inserts, formats with
// their directives, and how long a handle stays valid.
#include <gtest/gtest.h>

#include "output_fixture.h"

namespace output_test {
namespace {

std::string text_of(OutputFixture& f, TextHandle h) { return f.output().texts().text(h).value_or("<unknown>"); }

TEST(TextHandles, FormatDirectives) {
    OutputFixture f;
    f.step([&] {
        TextHandle name = host_text_lit("Species", 7);
        TextHandle other = host_text_lit("Other", -1);
        const char class_name[] = "SpeciesXYZ";
        struct Case {
            TextHandle made;
            const char* expected;
        } cases[] = {
            {host_text_fmt("From%k", 6, name), "FromSpecies"},
            {host_text_fmt("From%*s", 7, 7, class_name), "FromSpecies"},
            {host_text_fmt("%k%n%k%n%k", 10, name, other, name), "Species\nOther\nSpecies"},
            // A format length shorter than the text uses only its first characters.
            {host_text_fmt("%k%n%k%n%k", 6, name, other), "Species\nOther"},
            {host_text_fmt("%k%8s%n%k", 9, name, "      12", other), "Species      12\nOther"},
            {host_text_fmt("%k%8s", 5, name, "abcdefghijkl"), "Speciesabcdefgh"},
            {host_text_fmt("%k %k", 5, name, nullptr), "Species "},
            {host_text_fmt("%d%%", -1, 42), "42%"},
            {host_text_fmt("%g|%g|%g|%g", -1, 0.25, kMissing, kNoTest, kInfinite), "0.25|.||Infty"},
            {host_text_fmt("%q and %", -1), "%q and %"},
        };
        for (const Case& c : cases) EXPECT_EQ(text_of(f, c.made), c.expected);
    });
}

TEST(TextHandles, AlignmentDirectiveSetsTheWrapOfTheText) {
    OutputFixture f;
    f.step([&] {
        TextHandle h = host_text_fmt("%3.64a%k%n%k", 12, host_text_lit("first", 5), host_text_lit("second", 6));
        const HostText* text = f.output().texts().resolve(h);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text, "first\nsecond");
        EXPECT_EQ(text->wrap_width, 64);
        EXPECT_EQ(text->hang, 3);
    });
}

TEST(TextHandles, CatalogueTextsWithAndWithoutInserts) {
    OutputFixture f;
    f.host().messages().load_catalogue(190, "93 TEXT Pooled\n127 TEXT Classified into %*s\n128 TEXT Two%nlines\n",
                                       "test catalogue");
    f.host().messages().load_catalogue(193, "15 TEXT S=%g    M=%g    N=%g\n", "test catalogue");
    f.step([&] {
        EXPECT_EQ(text_of(f, host_text_msg(0, 93)), "Pooled");  // catalogue 0 is the procedure's own
        EXPECT_EQ(text_of(f, host_text_msg(190, 93)), "Pooled");
        EXPECT_EQ(text_of(f, host_text_msg(0, 128)), "Two\nlines");
        EXPECT_EQ(text_of(f, host_text_msg_arg(0, 127, 7, "SpeciesXYZ")), "Classified into Species");
        EXPECT_EQ(text_of(f, host_text_msg_arg(193, 15, 2.0, 0.5, 71.0)), "S=2    M=0.5    N=71");
        // Without inserts a directive stays as it stands; nothing is read that was not passed.
        EXPECT_EQ(text_of(f, host_text_msg(0, 127)), "Classified into %*s");
        EXPECT_EQ(text_of(f, host_text_msg(0, 4242)), "[text 190-4242]");
    });
}

// A handle stays valid and unchanged for the whole step, however many texts follow it; after
// the step it is unknown for good, and no later handle takes its value.
TEST(TextHandles, ValidUntilTheStepEndsAndNeverReused) {
    OutputFixture f;
    TextHandle first = nullptr;
    std::vector<TextHandle> old;
    f.step([&] {
        first = host_text_lit("kept", 4);
        for (int i = 0; i < 20000; ++i) old.push_back(host_text_fmt("%d", 2, i));
        EXPECT_EQ(text_of(f, first), "kept");
        EXPECT_EQ(text_of(f, old[12345]), "12345");
    });
    EXPECT_FALSE(f.output().texts().text(first).has_value());
    f.step([&] {
        std::set<TextHandle> stale(old.begin(), old.end());
        stale.insert(first);
        for (int i = 0; i < 20000; ++i) EXPECT_EQ(stale.count(host_text_lit("new", 3)), 0u);
        // A stale handle inserted by a format is left out, with a host message.
        EXPECT_EQ(text_of(f, host_text_fmt("a%kb", 4, first)), "ab");
    });
    EXPECT_TRUE(f.host().log_contains("inserted a text handle that is not known"));
}

}  // namespace
}  // namespace output_test
