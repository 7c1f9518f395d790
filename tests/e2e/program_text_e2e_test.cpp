// Whole programs whose text the program reader cannot read to its end: a quote or a comment
// left open, or a last statement with no ';'. Whatever statement of the step it falls in, the
// step stops as for a syntax error (return code 3000) and an earlier OUT= stays as it was; a
// last RUN that lacks only its ';' still ends its step, which runs.
#include "e2e_util.h"

namespace {

// Every statement a TAXOMAP step may hold, each ended by its ';'.
const std::vector<std::string> kStatements = {
    "proc taxomap data=d out=o noprint", "class g", "var x y", "by s", "weight w", "freq f", "id i",
    "priors 'A'=0.5 'B'=0.5",
};

void write_data(const e2e::Workspace& w) {
    w.data("d", "g$,x,y,s,w,f,i$",
           {"A,1,2,1,1,1,a", "A,2,1,1,1,1,b", "A,2,3,1,1,1,c", "B,5,6,1,1,1,d", "B,6,5,1,1,1,e", "B,7,7,1,1,1,f"});
}

// The step with `broken` (an index of kStatements) ended by `ending` in place of its ';'; an
// ending that opens a quote or a comment keeps the text after it, which it swallows.
std::string program(size_t broken, const std::string& ending, bool rest) {
    std::string text;
    for (size_t i = 0; i < kStatements.size(); ++i) {
        if (i != broken) {
            text += kStatements[i] + ";\n";
            continue;
        }
        text += kStatements[i] + ending;
        if (!rest) return text;
        text += ";\n";
    }
    return text + "run;\n";
}

TEST(ProgramText, AStatementTheReaderCannotReadStopsItsStep) {
    e2e::Workspace w;
    write_data(w);
    {
        const e2e::Run whole = w.run(program(kStatements.size(), "", false));
        ASSERT_EQ(whole.step_return_code(1), 0) << whole.log;
    }
    struct Ending {
        const char* text;
        bool rest;    // the text after the statement stays in the program
        int message;  // of catalogue 601
    };
    const Ending endings[] = {{" 'oops", true, 12}, {" /* oops", true, 11}, {"", false, 10}};
    for (const Ending& ending : endings) {
        for (size_t s = 0; s < kStatements.size(); ++s) {
            const std::string text = program(s, ending.text, ending.rest);
            w.write("o.csv", "Earlier\n1\n");
            const e2e::Run r = w.run(text);
            EXPECT_EQ(r.messages(601), std::vector<int>{ending.message}) << text << r.log;
            EXPECT_EQ(r.step_return_code(1), 3000) << text << r.log;
            EXPECT_EQ(r.exit_status, 2) << text;
            EXPECT_EQ(e2e::read_text(w.dir() + "/o.csv"), "Earlier\n1\n") << text << r.log;
            // The rest of the step is not parsed: no error of catalogue 129 follows from what is missing.
            EXPECT_TRUE(r.messages(129).empty()) << text << r.log;
        }
    }
}

TEST(ProgramText, OnlyTheStepTheTextEndsInStops) {
    e2e::Workspace w;
    write_data(w);
    w.write("o.csv", "Earlier\n1\n");
    w.write("o2.csv", "Earlier\n1\n");
    const e2e::Run r = w.run(program(kStatements.size(), "", false) +
                             "proc taxomap data=d out=o2 noprint; class g; var x 'y; run;");
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    EXPECT_EQ(r.step_return_code(2), 3000) << r.log;
    EXPECT_NE(e2e::read_text(w.dir() + "/o.csv"), "Earlier\n1\n");
    EXPECT_EQ(e2e::read_text(w.dir() + "/o2.csv"), "Earlier\n1\n");
}

TEST(ProgramText, ALastRunWithoutItsSemicolonStillEndsTheStep) {
    e2e::Workspace w;
    write_data(w);
    for (const char* end : {"run", "quit", "RUN"}) {
        std::string text = program(kStatements.size(), "", false);
        text.replace(text.rfind("run;"), 4, end);
        const e2e::Run r = w.run(text);
        EXPECT_EQ(r.messages(601), std::vector<int>{80}) << text << r.log;
        EXPECT_EQ(r.step_return_code(1), 0) << text << r.log;
        EXPECT_EQ(r.exit_status, 1) << text << r.log;
        EXPECT_TRUE(w.has_data_set("o"));
    }
}

TEST(ProgramText, AProgramSavedWithAByteOrderMarkRuns) {
    e2e::Workspace w;
    write_data(w);
    const e2e::Run r = w.run("\xEF\xBB\xBF" + program(kStatements.size(), "", false));
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0) << r.log;
    EXPECT_TRUE(w.has_data_set("o"));
}

}  // namespace
