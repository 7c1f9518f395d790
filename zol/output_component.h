// The output component of zol::Host: joins the output system (output.h) to the host. It puts
// the text, output-manager and listing services into the tables, takes LINESIZE, PAGESIZE and
// FORMCHAR from the settings at the start of each step, writes the listing lines to the host's
// listing, issues its own messages to the log, and takes catalogue texts from the host's
// message catalogues.
//
// Other components reach it through the host:
//     if (auto* output = host.find<zol::Output>()) output->set_by_line("Species=setosa");
#pragma once

#include <string>

#include "zol/host.h"
#include "zol/output.h"

namespace zol {

class Output : public Component {
public:
    explicit Output(Host& host);
    const char* name() const override { return "output"; }
    void install(ServiceTables& tables) override;
    void begin_step(const StepBegin& begin) override;
    void end_step(const StepEnd& end) override;

    OutputSystem& system() { return system_; }
    Recorder& recorder() { return system_.recorder(); }
    // The BY line of the current group ("" when there is none); shown after the title lines.
    void set_by_line(std::string text) { system_.set_by_line(std::move(text)); }

private:
    Host& host_;
    OutputSystem system_;
};

// The listing settings as the host's settings give them (defaults where a value is unusable).
ListingSettings listing_settings(const Settings& settings);

}  // namespace zol
