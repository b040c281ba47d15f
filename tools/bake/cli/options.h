// Command line of orsk-bake.
#pragma once

#include <string>
#include <vector>

#include "pipeline/bake_options.h"

namespace orsk::bake {

struct ParsedArgs {
    bool ok = false;
    bool help = false;
    bool version = false;
    std::string error;  // one line, when !ok
    BakeOptions options;
};

// args excludes the program name.
ParsedArgs parseArgs(const std::vector<std::string>& args);

std::string usageText();

}  // namespace orsk::bake
