#pragma once

#include <string>
#include <vector>

namespace tarvo::cli {

struct ProfileArguments {
    std::vector<std::string> keyValues;  // "key=value", in the file's order
    std::string error;                   // non-empty: the file is unusable; names it and why
};

// A profile is a JSON object with the keys of `set`; each value a string or a whole number,
// e.g. {"fan": "low", "cpu-voltage": 1350, "memory-voltage": "+40", "cpu-clock": 240}.
ProfileArguments ReadProfile(const std::string& path);

}  // namespace tarvo::cli
