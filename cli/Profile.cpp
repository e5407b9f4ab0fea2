#include "cli/Profile.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarvo::cli {

ProfileArguments ReadProfile(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return {{}, path + ": cannot be read"};
    }
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(file);
    } catch (const nlohmann::json::exception& e) {
        return {{}, path + ": not valid JSON: " + e.what()};
    }
    if (!doc.is_object()) {
        return {{}, path + ": expected a JSON object of settings, e.g. {\"fan\": \"low\"}"};
    }
    ProfileArguments result;
    for (const auto& [key, value] : doc.items()) {
        if (value.is_string()) {
            result.keyValues.push_back(key + "=" + value.get<std::string>());
        } else if (value.is_number_integer()) {
            result.keyValues.push_back(key + "=" + std::to_string(value.get<long long>()));
        } else {
            return {{}, path + ": " + key + ": the value must be a string or a whole number"};
        }
    }
    return result;
}

}  // namespace tarvo::cli
