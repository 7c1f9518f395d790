// A host with two small data sets in WORK (train, test) that parses a program's first step the
// way the procedure does: txm_parse_globals_init, then txm_parse_statements with a ProcState of
// its own. A check runs inside the step, while the parsed statement still lives.
//
//   train: species(c) x1 x2 x3 x4 wt fq idv(c) grp      -> variables 1 to 9
//   test:  tid(c) x1 x2 x3 x4 tclass(c) tfreq            -> variables 1 to 7
#pragma once

#include <functional>
#include <string>

#include "driver/phases.h"
#include "proc/procstate.h"
#include "zol/data_fixture.h"
#include "zol/parser.h"

namespace zol::test {

struct ParseRun {
    int32_t result = -1;       // of txm_parse_statements
    int16_t errors = 0;        // counted in the parse globals
    int32_t return_code = 0;   // the procedure's return code
    bool invoked_vicinous = false;
    bool has_globals = false;
    ParseGlobals globals{};    // a copy taken at the end of the parse
    zol::StepResult step{};
};

class ParserFixture : public DataFixture {
protected:
    ParserFixture() {
        write_file("train.csv",
                   "species,x1,x2,x3,x4,wt,fq,idv,grp\n"
                   "setosa,5.1,3.5,1.4,0.2,1,1,a,1\n"
                   "versicolor,7.0,3.2,4.7,1.4,1,2,b,1\n"
                   "virginica,6.3,3.3,6.0,2.5,2,1,c,2\n");
        write_file("test.csv",
                   "tid,x1,x2,x3,x4,tclass,tfreq\n"
                   "t1,5.0,3.4,1.5,0.2,setosa,1\n");
    }

    using Check = std::function<void(const ParsedStatement& parsed)>;

    ParseRun parse(const std::string& program, const Check& check = {}) {
        ParseRun run;
        t_.set_program(program);
        run.step = t_.run([&] {
            txm_parse_globals_init();
            ProcWorkArea area{};
            ProcState ps{};
            area.proc_state = &ps;
            proc_attach_work_area(&area);
            run.result = txm_parse_statements();
            const ParseGlobals* globals = t_.invocation()->parse_globals;
            run.errors = globals != nullptr ? globals->errors : -1;
            run.has_globals = globals != nullptr;
            if (globals != nullptr) run.globals = *globals;
            run.return_code = ps.return_code;
            run.invoked_vicinous = ps.invoked_vicinous != 0;
            if (check && ps.parsed_statement != nullptr) check(*ps.parsed_statement);
            t_.invocation()->work_area = nullptr;
        });
        return run;
    }

    // The log line that holds `text`, or "".
    std::string log_line(const std::string& text) const {
        for (const std::string& line : t_.log())
            if (line.find(text) != std::string::npos) return line;
        return "";
    }
};

}  // namespace zol::test
