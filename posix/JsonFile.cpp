// SPDX-License-Identifier: GPL-3.0-or-later
#include "posix/JsonFile.h"

#include <cstring>
#include <new>

#include "posix/JsonCheck.h"
#include "posix/RegularFile.h"

namespace tarvo::posix {

// Reads a file through ReadRegularFile, turns each way that can fail into one line starting with
// `named`, and passes the text on only after CheckJsonText has accepted it. Each failure returns
// with the text still empty, so a caller can test the error alone.
JsonFileText ReadJsonFile(const std::string& path, std::uint64_t maxBytes, const std::string& named,
                          const std::string& kind) {
    JsonFileText result;
    try {
        FileRead read = ReadRegularFile(path, maxBytes);
        switch (read.result) {
            case FileRead::Result::kMissing:
                result.error = named + " does not exist";
                return result;
            case FileRead::Result::kRefused:
                result.error = named + " " + read.problem;
                return result;
            case FileRead::Result::kTooLarge:
                result.error = named + " holds " + std::to_string(read.size) +
                               " bytes, more than " + kind + " may (" + std::to_string(maxBytes) +
                               " bytes)";
                return result;
            case FileRead::Result::kGrew:
                result.error = named + " grew past the " + std::to_string(maxBytes) + " bytes " +
                               kind + " may hold while it was read";
                return result;
            case FileRead::Result::kReadFailed:
                result.error = named + " cannot be read: " + std::strerror(read.error);
                return result;
            case FileRead::Result::kRead:
                break;
        }
        // The check returns a clause without a subject, which `named` completes: "profile
        // /etc/x.json is not valid JSON: ...". Passing true refuses repeated keys.
        if (const std::optional<std::string> error = CheckJsonText(read.text, true)) {
            result.error = named + " " + *error;
            return result;
        }
        result.text = std::move(read.text);
    } catch (const std::bad_alloc&) {
        // Running out of memory while reading or checking becomes an ordinary error, so the caller
        // need not catch bad_alloc for it.
        result.error = named + " cannot be read: not enough memory";
    }
    return result;
}

}  // namespace tarvo::posix
