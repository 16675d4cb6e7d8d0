// Stand-in for the LSP side: calls the engine's LSP session (heartbeat 1, log lines 1008,
// speed-log entries 1009, domain resolution 1014, or any other id) from a script.
//
// usage: lsp_caller [--engine E] [--session S] [--retry-ms N] [--script FILE] [--step "STEP"]...
// Steps and answer lines: see rpcscript.h. Exit code 0 when every call got through.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standins/quilora_client/rpcscript.h"

int main(int argc, char** argv) {
    rpcscript::Target target{"24E256FE-03ED-45B6-8A59-5104D438F53B", "515BC7D0-1F2C-4146-82D8-29A8251F72B7", 20000};
    std::vector<std::string> steps;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i], v = argv[i + 1];
        if (a == "--engine") target.endpoint = v;
        else if (a == "--session") target.session = v;
        else if (a == "--retry-ms") target.retry_ms = std::atoi(v.c_str());
        else if (a == "--step") steps.push_back(v);
        else if (a == "--script") {
            if (!rpcscript::ReadScript(v, steps)) {
                std::printf("cannot read %s\n", v.c_str());
                return 2;
            }
        } else {
            std::printf("unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::printf("option %s needs a value\n", argv[argc - 1]);
        return 2;
    }
    rpcscript::Runner runner(target);
    bool ok = runner.RunSteps(steps);
    std::printf("script_done %d\n", ok ? 1 : 0);
    std::fflush(stdout);
    return ok ? 0 : 1;
}
