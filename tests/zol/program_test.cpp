// The program reader: tokens, comments and texts, step boundaries, global statements, errors.
#include <gtest/gtest.h>

#include "zol/program.h"

namespace {

// Collects each token's source text in order, so a test can compare a statement's whole token list
// at once.
std::vector<std::string> texts(const zol::Statement& s) {
    std::vector<std::string> out;
    for (const auto& t : s.tokens) out.push_back(t.text);
    return out;
}

// The comment is dropped even though it holds a semicolon, and the semicolon inside the
// double-quoted text does not end the first statement, so two lines give three statements.
TEST(Program, TokensCommentsAndQuotedTexts) {
    std::vector<zol::ProgramError> errors;
    auto statements = zol::read_statements(
        "/* a ; comment */ proc taxomap data=lib.a_1 k=3 r=.5 singular=1e-8 testout=\"it's;\";\n"
        "priors 'a b'=0.25 'x''y'=0.75; options memsize=512M;",
        &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(statements.size(), 3u);
    // ".5" and "1e-8" each stay one number token, while "lib.a_1" splits into name, symbol and
    // name.
    EXPECT_EQ(texts(statements[0]),
              (std::vector<std::string>{"proc", "taxomap", "data", "=", "lib", ".", "a_1", "k", "=", "3", "r", "=",
                                        ".5", "singular", "=", "1e-8", "testout", "=", "\"it's;\""}));
    // Token 12 is ".5" and token 18 is the quoted text; its text keeps the quotes and its value
    // drops them.
    const auto& t = statements[0].tokens;
    EXPECT_EQ(t[0].kind, zol::TokenKind::name);
    EXPECT_EQ(t[3].kind, zol::TokenKind::symbol);
    EXPECT_EQ(t[12].kind, zol::TokenKind::number);
    EXPECT_EQ(t[18].kind, zol::TokenKind::text);
    EXPECT_EQ(t[18].value, "it's;");
    EXPECT_EQ(statements[1].tokens[1].value, "a b");
    EXPECT_EQ(statements[1].tokens[4].value, "x'y") << "a doubled quote is one quote";
    // Lines and columns count from 1: in "priors 'a b'", the 'p' is column 1 and the opening quote
    // is column 8.
    EXPECT_EQ(statements[1].line, 2);
    EXPECT_EQ(statements[1].tokens[1].column, 8);
    // The tokens are options, memsize, "=" and then "512M", which stays one token.
    EXPECT_EQ(statements[2].tokens[3].text, "512M");
    // keyword() gives the first token upper-cased, so "proc" gives "PROC".
    EXPECT_EQ(statements[0].keyword(), "PROC");

    // The chain holds a text pointer and a length per token, so each string is built with its
    // length; its 19 links match the 19 tokens above.
    HostToken* chain = statements[0].host_tokens();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(std::string(chain->text, chain->length), "proc");
    EXPECT_EQ(std::string(chain->next->text, chain->next->length), "taxomap");
    int n = 0;
    for (HostToken* k = chain; k; k = k->next) ++n;
    EXPECT_EQ(n, 19);
}

// The first step ends at run, the second at the next PROC, the third at quit and the fourth at the
// end of the text. The counts leave out run and quit: proc, class and var give 3, and proc alone
// gives 1. Procedure names are upper-cased however they were written.
TEST(Program, StepsEndAtRunQuitTheNextProcOrTheEnd) {
    zol::Program p = zol::read_program(
        "PROC TAXOMAP data=a; class c; var x y; run;\n"
        "proc vicinous data=b; class c;\n"
        "proc Taxomap data=c; quit;\n"
        "proc taxomap data=d; var z;");
    EXPECT_TRUE(p.errors.empty());
    ASSERT_EQ(p.items.size(), 4u);
    const char* names[] = {"TAXOMAP", "VICINOUS", "TAXOMAP", "TAXOMAP"};
    size_t counts[] = {3, 2, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(p.items[i].kind, zol::ProgramItem::Kind::step);
        EXPECT_EQ(p.items[i].step.procedure, names[i]);
        EXPECT_EQ(p.items[i].step.statements.size(), counts[i]) << i;
        EXPECT_EQ(p.items[i].step.statements[0].keyword(), "PROC");
    }
    // A step's line is the line of its PROC statement.
    EXPECT_EQ(p.items[1].line, 2);
    EXPECT_EQ(p.items[0].step.statements[2].keyword(), "VAR");
}

// Library and option names are upper-cased. A quoted value loses its quotes but keeps its inner
// spaces and "=", and an unquoted value such as "any" keeps its case.
TEST(Program, LibnameAndOptionsTakeEffectWhereTheyStand) {
    zol::Program p = zol::read_program(
        "libname in '/data/in';\n"
        "options linesize=80 debugopt='zmainit zmaprint=3' validvarname=any;\n"
        "proc taxomap data=in.a; options memsize=1G; class c; run;\n");
    EXPECT_TRUE(p.errors.empty()) << p.errors[0].error.number;
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].kind, zol::ProgramItem::Kind::libname);
    EXPECT_EQ(p.items[0].library.name, "IN");
    EXPECT_EQ(p.items[0].library.directory, "/data/in");
    ASSERT_EQ(p.items[1].kind, zol::ProgramItem::Kind::options);
    ASSERT_EQ(p.items[1].options.size(), 3u);
    EXPECT_EQ(p.items[1].options[0].name, "LINESIZE");
    EXPECT_EQ(p.items[1].options[0].value, "80");
    EXPECT_EQ(p.items[1].options[1].value, "zmainit zmaprint=3");
    EXPECT_EQ(p.items[1].options[2].value, "any");
    // The OPTIONS statement inside the step comes before the step, which runs at its end.
    EXPECT_EQ(p.items[2].kind, zol::ProgramItem::Kind::options);
    EXPECT_EQ(p.items[2].options[0].value, "1G");
    EXPECT_EQ(p.items[3].kind, zol::ProgramItem::Kind::step);
    // These are PROC and CLASS; the OPTIONS statement became item 2, and run is not counted.
    EXPECT_EQ(p.items[3].step.statements.size(), 2u);
}

TEST(Program, ErrorsNameTheLineAndSkipTheStatement) {
    struct Case {
        const char* text;
        zol::HostError error;  // the first error
        size_t items;
    };
    const Case cases[] = {
        {"class c; proc taxomap; run;", {zol::kHostOutsideStep, {"CLASS"}}, 1},
        {"proc taxomap; run; /* no end", {zol::kHostCommentEnd, {"1"}}, 1},
        {"proc taxomap data='abc; run;", {zol::kHostQuoteEnd, {"1", "'"}}, 1},
        {"proc taxomap; var a", {zol::kHostStatementEnd, {"var"}}, 1},
        {"proc taxomap; run", {zol::kHostLastRunEnd, {"run"}}, 1},
        {"libname x;", {zol::kHostLibnameForm, {}}, 0},
        {"libname toolongname '/x';", {zol::kHostLibraryName, {"toolongname"}}, 0},
        {"options linesize;", {zol::kHostOptionsForm, {}}, 0},
        {"options a=1 b;", {zol::kHostOptionsForm, {}}, 0},
        {"proc = x; class c; run; proc taxomap; run;", {zol::kHostProcName, {}}, 1},
        // statements of a DATA step: one error for the step, whose statements go with it
        {"data x; set ex.iris; keep a; run; proc taxomap; run;", {zol::kHostNoDataStep, {"DATA"}}, 1},
        {"set ex.iris; keep a; run; proc taxomap; run;", {zol::kHostNoDataStep, {"SET"}}, 1},
        {"title 'Iris'; proc taxomap; run;", {zol::kHostNoTitle, {}}, 1},
    };
    // A malformed LIBNAME or OPTIONS statement makes no item at all: "options a=1 b;" keeps
    // nothing, not even a=1.
    for (const Case& c : cases) {
        zol::Program p = zol::read_program(c.text);
        ASSERT_FALSE(p.errors.empty()) << c.text;
        EXPECT_EQ(p.errors[0].error.number, c.error.number) << c.text;
        EXPECT_EQ(p.errors[0].error.inserts, c.error.inserts) << c.text;
        EXPECT_EQ(p.errors[0].line, 1);
        EXPECT_EQ(p.items.size(), c.items) << c.text;
        EXPECT_EQ(p.errors.size(), 1u) << c.text;
    }
}

// The step the text ends in is marked when the end could not be read; the statement the text
// ended inside is never run, whatever it is.
TEST(Program, AStepTheTextCannotBeReadToTheEndOfIsMarked) {
    struct Case {
        const char* text;
        std::vector<bool> unread;  // per step, in order
        size_t items;              // steps, LIBNAME and OPTIONS items
    };
    const Case cases[] = {
        {"proc taxomap; var a 'b; run; proc taxomap; run;", {true}, 1},
        {"proc taxomap; class c; run; proc taxomap data='x; run;", {false, true}, 2},
        {"proc taxomap; var a; /* open; run;", {true}, 1},
        {"proc taxomap; var a /* open; run;", {true}, 1},
        {"proc taxomap; var a", {true}, 1},
        {"proc taxomap; var a; run", {false}, 1},
        {"proc taxomap; var a; quit", {false}, 1},
        {"proc taxomap; var a; run /* open", {true}, 1},
        {"proc taxomap; run; libname x 'abc", {false}, 1},
        {"proc taxomap; options linesize='80", {true}, 1},
        {"proc taxomap; run; /* open", {false}, 1},
    };
    // Every case has exactly one error, and the unread flags are gathered from step items only.
    for (const Case& c : cases) {
        zol::Program p = zol::read_program(c.text);
        EXPECT_EQ(p.errors.size(), 1u) << c.text;
        EXPECT_EQ(p.items.size(), c.items) << c.text;
        std::vector<bool> unread;
        for (const zol::ProgramItem& item : p.items)
            if (item.kind == zol::ProgramItem::Kind::step) unread.push_back(item.step.unread);
        EXPECT_EQ(unread, c.unread) << c.text;
    }
    // The statement the text ended inside goes with its step, marked; the PROC statement opens
    // its step.
    zol::Program p = zol::read_program("proc taxomap data=a out='b");
    ASSERT_EQ(p.items.size(), 1u);
    ASSERT_EQ(p.items[0].step.statements.size(), 1u);
    // The unfinished statement is kept in its step with complete set to false.
    EXPECT_FALSE(p.items[0].step.statements[0].complete);
    EXPECT_EQ(p.items[0].step.procedure, "TAXOMAP");
}

// The three bytes are the UTF-8 byte order mark. The first token is "proc", so none of the mark's
// bytes stay in it.
TEST(Program, ALeadingByteOrderMarkIsSkipped) {
    zol::Program p = zol::read_program("\xEF\xBB\xBF" "proc taxomap; class c; run;");
    EXPECT_TRUE(p.errors.empty());
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].step.procedure, "TAXOMAP");
    EXPECT_EQ(p.items[0].step.statements[0].tokens[0].text, "proc");
    // Only a mark that opens the text: anywhere else its bytes stay in the statement.
    zol::Program inside = zol::read_program("proc taxomap; \xEF\xBB\xBF" "class c; run;");
    ASSERT_EQ(inside.items.size(), 1u);
    ASSERT_EQ(inside.items[0].step.statements.size(), 2u);
    // The mark's bytes stay in the second statement, which still counts as a statement but whose
    // keyword is no longer CLASS.
    EXPECT_NE(inside.items[0].step.statements[1].keyword(), "CLASS");
}

TEST(Program, EmptyAndCommentOnlyProgramsHaveNothing) {
    // Whitespace, a comment and empty statements (";;") give neither items nor errors.
    for (const char* text : {"", "   \n\t", "/* only */ ;;"}) {
        zol::Program p = zol::read_program(text);
        EXPECT_TRUE(p.items.empty()) << text;
        EXPECT_TRUE(p.errors.empty()) << text;
    }
}

}  // namespace
