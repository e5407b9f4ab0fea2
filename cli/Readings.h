#pragma once

#include <string_view>
#include <vector>

#include "hw/PortIo.h"
#include "settings/TreeModel.h"

namespace tarvo::cli {

// How the command line names and shows one reading of the hardware monitor.
struct ReadingField {
    settings::TreeItem item;
    std::string_view label;  // for people
    std::string_view name;   // short, in monitor's text lines
    std::string_view key;    // JSON and CSV, with the unit in it
    std::string_view unit;
};

struct ReadingValue {
    const ReadingField* field;
    int value;
};

// The seven readings, in the window's order, computed with the window's formulas.
std::vector<ReadingValue> TakeReadings(hw::PortIo& io);

// Every field, in the same order.
const std::vector<ReadingField>& ReadingFields();

}  // namespace tarvo::cli
