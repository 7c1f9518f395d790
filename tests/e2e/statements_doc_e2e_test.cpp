// docs/statements.md against the system it describes:
//   - every ```zol example in it runs through the zol command with the exit status its fence
//     gives ("```zol exit=2"; 0 when none), an example that should succeed logs no ERROR, and
//     every one-level output data set it names is written;
//   - every log line the page quotes (`ERROR 190-182: ...`, `NOTE: Step 1 ...`) is given by one
//     of its examples (a quote that ends with "..." by its beginning);
//   - the page's command for running an example writes WORK, and reads the program, in a
//     folder that .gitignore covers, so that running the examples leaves the checkout clean;
//   - every option and statement of each procedure is used by an example of that procedure;
//   - the "Keywords:" list of each procedure's section is exactly the set of words its grammar
//     takes (read from the module's grammar tables, as the parser reads them), and each word of
//     the list is also written elsewhere in that section.
// The examples use library EX for examples/ (the page runs them with --lib ex=examples); a
// LIBNAME of the relative folder 'examples' is pointed at the source tree's.
#include <fnmatch.h>

#include <regex>
#include <set>

#include "e2e_util.h"
#include "proc/grammar.h"
#include "support/test_host.h"
#include "zol/parser_grammar.h"

namespace {

const std::string kSource = ZOL_SOURCE_DIR;

std::string statements_page() { return e2e::read_text(kSource + "/docs/statements.md"); }

struct Example {
    int line;         // of the opening fence
    int exit_status;  // expected
    std::string program;
};

std::vector<Example> examples(const std::string& page) {
    std::vector<Example> found;
    std::istringstream in(page);
    const std::regex fence(R"(^```zol(?: exit=(\d))?\s*$)");
    int number = 0;
    Example* open = nullptr;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (open == nullptr && std::regex_match(line, m, fence)) {
            found.push_back({number, m[1].matched ? std::stoi(m[1]) : 0, ""});
            open = &found.back();
        } else if (open != nullptr && line.rfind("```", 0) == 0) {
            open = nullptr;
        } else if (open != nullptr) {
            open->program += line + "\n";
        }
    }
    EXPECT_EQ(open, nullptr) << "an example is not closed";
    return found;
}

// Runs of blanks and line breaks as one blank, so that a quote wrapped on the page compares
// with the log's line.
std::string one_line(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The log lines the page quotes, each on one line.
std::vector<std::string> quoted_log_lines(const std::string& page) {
    std::vector<std::string> quotes;
    const std::regex quote(R"(`((?:ERROR|WARNING|NOTE)[ :][^`]*)`)");
    for (std::sregex_iterator m(page.begin(), page.end(), quote), end; m != end; ++m) quotes.push_back(one_line((*m)[1]));
    return quotes;
}

TEST(StatementsPage, EveryExampleRunsAsThePageSays) {
    const std::string page = statements_page();
    const std::vector<Example> all = examples(page);
    ASSERT_GE(all.size(), 10u) << "the page's examples were not found";
    std::string logs;
    const std::regex output(R"(\b(?:out|outcross|outd|outstat|testout|testoutd)\s*=\s*([A-Za-z_]\w*)\b(?!\s*\.))",
                            std::regex::icase);
    for (const Example& example : all) {
        SCOPED_TRACE("the example at line " + std::to_string(example.line) + " of docs/statements.md");
        e2e::Workspace w;
        w.library("EX", kSource + "/examples");
        const std::string program =
            std::regex_replace(example.program, std::regex("'examples'"), "'" + kSource + "/examples'");
        const e2e::Run r = w.run(program);
        logs += one_line(r.log) + "\n";
        EXPECT_EQ(r.exit_status, example.exit_status) << program << r.log;
        if (example.exit_status != 0) continue;
        EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
        for (std::sregex_iterator m(program.begin(), program.end(), output), end; m != end; ++m)
            EXPECT_TRUE(w.has_data_set((*m)[1])) << (*m)[1] << " is not written";
    }
    for (std::string quote : quoted_log_lines(page)) {
        if (quote.ends_with("...")) quote.erase(quote.size() - 3);
        EXPECT_NE(logs.find(quote), std::string::npos) << "no example gives the quoted line " << quote;
    }
}

zol::Grammar read_grammar(StatementGrammar* (*build)()) {
    zol::test::TestHost t;
    t.load_module();
    zol::Grammar g;
    t.run([&] { EXPECT_EQ(zol::read_grammar(*build(), g), ""); });
    return g;
}

// The words a user writes that the grammar's tables use.
std::set<std::string> grammar_words(StatementGrammar* (*build)()) {
    const zol::Grammar g = read_grammar(build);
    std::set<std::string> words;
    auto add = [&](uint16_t keyword) { words.insert(g.keywords.at(keyword - 1).written); };
    for (const auto& e : g.statements) add(e.keyword);
    for (const auto& e : g.flags) add(e.keyword);
    for (const auto& e : g.data_sets) add(e.keyword);
    for (const auto& e : g.numbers) add(e.keyword);
    for (const auto& e : g.keyword_options) {
        add(e.keyword);
        for (const auto& v : e.values) add(v.keyword);
    }
    for (const auto& e : g.names) add(e.keyword);
    for (const auto& e : g.list_words) add(e.keyword);
    for (const auto& e : g.value_forms) add(e.keyword);
    return words;
}

// The text of a "## " section, from its heading to the next one.
std::string section(const std::string& page, const std::string& heading) {
    const size_t start = page.find("\n## " + heading + "\n");
    if (start == std::string::npos) return "";
    const size_t end = page.find("\n## ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

const struct {
    const char* heading;
    const char* name;
    StatementGrammar* (*grammar)();
} kProcedures[] = {{"PROC TAXOMAP", "taxomap", txm_grammar_taxomap}, {"PROC VICINOUS", "vicinous", txm_grammar_vicinous}};

// The steps of the page's examples that run procedure `name`, from PROC to RUN.
std::string example_steps(const std::string& page, const std::string& name) {
    std::string steps;
    const std::regex step("\\bproc\\s+" + name + "\\b[^]*?\\brun\\s*;", std::regex::icase);
    for (const Example& example : examples(page)) {
        for (std::sregex_iterator m(example.program.begin(), example.program.end(), step), end; m != end; ++m)
            steps += m->str() + "\n";
    }
    return steps;
}

// Whether a path relative to the top folder lies in a folder that a pattern of .gitignore names
// ("build/", "build-*/").
bool ignored_by_git(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos) return false;  // in the top folder itself
    const std::string top = path.substr(0, slash);
    std::istringstream patterns(e2e::read_text(kSource + "/.gitignore"));
    for (std::string pattern; std::getline(patterns, pattern);) {
        if (pattern.empty() || pattern[0] == '#' || !pattern.ends_with('/')) continue;
        if (pattern[0] == '/') pattern.erase(0, 1);
        pattern.pop_back();
        if (::fnmatch(pattern.c_str(), top.c_str(), 0) == 0) return true;
    }
    return false;
}

TEST(StatementsPage, ItsRunCommandWritesWhereGitIgnores) {
    const std::string page = statements_page();
    std::smatch command;
    ASSERT_TRUE(std::regex_search(page, command, std::regex(R"(\n    scripts/zol ([^\n]*))")))
        << "the page gives no command to run an example";
    std::istringstream in(command[1].str());
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const auto work = std::find(words.begin(), words.end(), "--work");
    ASSERT_TRUE(work != words.end() && work + 1 != words.end())
        << "without --work the outputs go to the current folder, the checkout: " << command[1];
    EXPECT_TRUE(ignored_by_git(*(work + 1))) << *(work + 1);
    EXPECT_TRUE(ignored_by_git(words.back())) << "the program file " << words.back();
}

TEST(StatementsPage, EveryOptionAndStatementHasAnExample) {
    const std::string page = statements_page();
    for (const auto& p : kProcedures) {
        SCOPED_TRACE(p.heading);
        const zol::Grammar g = read_grammar(p.grammar);
        const std::string steps = example_steps(page, p.name);
        std::set<std::string> used;  // the principal spellings of the words the steps write
        const std::regex word("[A-Za-z_]+");
        for (std::sregex_iterator m(steps.begin(), steps.end(), word), end; m != end; ++m) {
            if (const uint16_t k = g.keyword_of(m->str()); k != 0) used.insert(g.spelling(k));
        }
        std::set<std::string> wanted;
        for (std::string option : g.option_words()) {
            if (option.ends_with("=")) option.pop_back();
            wanted.insert(option);
        }
        for (const auto& s : g.statements) wanted.insert(g.spelling(s.keyword));
        for (const std::string& w : wanted) EXPECT_TRUE(used.contains(w)) << w << " is in no example of " << p.heading;
    }
}

TEST(StatementsPage, KeywordListsAreTheGrammarsWords) {
    const std::string page = statements_page();
    for (const auto& p : kProcedures) {
        SCOPED_TRACE(p.heading);
        std::string text = section(page, p.heading);
        ASSERT_FALSE(text.empty()) << "no section";
        const size_t list = text.find("\nKeywords:");
        ASSERT_NE(list, std::string::npos) << "no Keywords: list";
        const size_t list_end = text.find("\n\n", list + 1);
        const std::string listed = text.substr(list, list_end - list);
        std::set<std::string> words;
        const std::regex quoted("`([^`]+)`");
        for (std::sregex_iterator m(listed.begin(), listed.end(), quoted), end; m != end; ++m) words.insert((*m)[1]);
        EXPECT_EQ(words, grammar_words(p.grammar));

        const std::string rest = text.substr(0, list) + text.substr(list_end);
        for (const std::string& word : words) {
            const std::regex written("(^|[^A-Za-z0-9_])" + word + "([^A-Za-z0-9_]|$)");
            EXPECT_TRUE(std::regex_search(rest, written)) << word << " is listed but not described";
        }
    }
}

}  // namespace
